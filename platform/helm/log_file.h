// One log file: records are appended with one write each (O_APPEND, so records of forked
// processes sharing the file stay whole), the descriptor is close-on-exec, and the file is kept
// under a size limit with one older copy.
#pragma once

#include "unique_fd.h"

#include <cstddef>
#include <string>

class LogFile {
public:
    // Creates the file at once when it is missing.
    LogFile(std::string path, std::size_t max_size);
    LogFile(const LogFile &) = delete;
    LogFile &operator=(const LogFile &) = delete;

    // Appends `record`. When the file already holds something and the record would take it past
    // the limit, the file first becomes "<path>.1" and a new file is started.
    void write(const std::string &record);

    const std::string &path() const { return path_; }

private:
    void open_file();
    bool moved_away() const;
    void rotate(std::size_t incoming);

    std::string path_;
    std::size_t max_size_;
    unique_fd fd_;
    bool open_failure_told_ = false;
};
