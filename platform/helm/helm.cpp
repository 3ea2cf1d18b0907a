#include "helm.h"

#include "log_config.h"
#include "log_file.h"
#include "noderoot.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <unistd.h>

namespace {

const char kDefaultLogger[] = "default";
const char kOtherLogger[] = "other";
const char kFileSinkId[] = "helm-file-sink";

// Asks for the pid at each record rather than keeping it, so a forked child logs its own.
std::string process_id(const el::LogMessage *)
{
    return std::to_string(getpid());
}

// Writes the records of the loggers INITIALIZE_LOG set up to their files. easylogging++'s own
// file streams cannot be made close-on-exec and its roll-out truncates, so the files are ours.
class FileSink : public el::LogDispatchCallback {
public:
    void attach(const std::string &logger, const std::string &path)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Attaching a logger again destroys its previous LogFile, which closes the old descriptor.
        files_[logger] = std::make_unique<LogFile>(path, helm::max_log_file_size);
    }

protected:
    void handle(const el::LogDispatchData *data) override
    {
        if (data->dispatchAction() != el::base::DispatchAction::NormalLog)
            return;
        const el::LogMessage *message = data->logMessage();
        // Held through the write as well as the lookup: attach could otherwise destroy the file in
        // use, and LogFile has no lock between threads.
        std::lock_guard<std::mutex> lock(mutex_);
        auto file = files_.find(message->logger()->id());
        if (file == files_.end())
            return;
        file->second->write(message->logger()->logBuilder()->build(message, true));
    }

private:
    std::mutex mutex_;
    std::map<std::string, std::unique_ptr<LogFile>> files_;
};

// One sink serves both loggers: the first call installs it, later calls find it by its id.
FileSink &file_sink()
{
    if (FileSink *sink = el::Helpers::logDispatchCallback<FileSink>(kFileSinkId))
        return *sink;
    el::Helpers::installLogDispatchCallback<FileSink>(kFileSinkId);
    return *el::Helpers::logDispatchCallback<FileSink>(kFileSinkId);
}

void configure_logger(const char *id, const std::string &file)
{
    el::Configurations conf;
    conf.setToDefault();  // its file name is easylogging++'s /dev/null, which it already holds open
    conf.setGlobally(el::ConfigurationType::Enabled, "true");
    conf.setGlobally(el::ConfigurationType::ToFile, "false");
    conf.setGlobally(el::ConfigurationType::ToStandardOutput, "false");
    conf.setGlobally(el::ConfigurationType::Format, helm::record_format);
    el::Loggers::reconfigureLogger(el::Loggers::getLogger(id), conf);
    file_sink().attach(id, file);
}

}  // namespace

void INITIALIZE_LOG(const std::string &log_id)
{
    if (!el::Helpers::hasCustomFormatSpecifier("%pid"))
        el::Helpers::installCustomFormatSpecifier(el::CustomFormatSpecifier("%pid", process_id));
    // Must come before the loggers are configured, since LogFile creates a missing file but not
    // its directory.
    el::base::utils::File::createPath(node_path("/var/log"));
    configure_logger(kDefaultLogger, node_path("/var/log/" + log_id + ".log"));
    configure_logger(kOtherLogger, node_path("/var/log/" + log_id + ".other.log"));
}

void split_into_vector(const std::string &text, char separator, std::vector<std::string> &parts)
{
    parts.clear();
    if (text.empty())
        return;
    std::string::size_type start = 0;
    for (;;) {
        // "a//b" with '/' gives "a" (0 to 1), "" (2 to 2) and "b" (from 3); a trailing separator
        // leaves start at the text's end and yields a last empty part.
        std::string::size_type end = text.find(separator, start);
        if (end == std::string::npos) {
            parts.push_back(text.substr(start));
            return;
        }
        parts.push_back(text.substr(start, end - start));
        start = end + 1;
    }
}
