// The pid file as the single-instance lock: the serving daemon holds a lock on it for its whole
// life, so the check for a running instance and the claim of the file are one step, and a pid
// left in the file by a process that is gone (or by any other process) blocks nothing.
#pragma once

#include "unique_fd.h"

#include <string>
#include <sys/types.h>

class PidFile {
public:
    enum class Claim {
        taken,        // this process holds the lock now
        running,      // another process holds it: see holder()
        open_failed,  // the file cannot be opened (errno tells why)
        lock_failed,  // the lock cannot be taken for another reason (errno tells why)
    };

    explicit PidFile(std::string path) : path_(std::move(path)) {}

    const std::string &path() const { return path_; }

    // Opens (creates) the file and takes its lock without waiting. The file is not changed.
    Claim claim();
    // The process that holds the lock, after claim() gave `running` (0 when unknown).
    pid_t holder() const { return holder_; }
    // Replaces the content with `pid` in decimal, without line end. Needs the lock.
    bool write(pid_t pid);

private:
    std::string path_;
    unique_fd fd_;
    pid_t holder_ = 0;
};
