#include "helm.h"

#include "noderoot.h"

#include <cstdlib>
#include <string>
#include <sys/types.h>
#include <unistd.h>

namespace {

const char kDefaultLogger[] = "default";
const char kOtherLogger[] = "other";

// Every record: date and time, level, process id, source file, line, function signature, message.
const char kRecordFormat[] = "%datetime{%Y-%M-%d %H:%m:%s,%g} %level [%pid] %fbase:%line %func: %msg";

std::string process_id(const el::LogMessage *)
{
    return std::to_string(getpid());
}

void configure_logger(const char *id, const std::string &file)
{
    el::Configurations conf;
    conf.setToDefault();
    conf.setGlobally(el::ConfigurationType::Enabled, "true");
    conf.setGlobally(el::ConfigurationType::ToFile, "true");
    conf.setGlobally(el::ConfigurationType::ToStandardOutput, "false");
    conf.setGlobally(el::ConfigurationType::Filename, file);
    conf.setGlobally(el::ConfigurationType::Format, kRecordFormat);
    conf.setGlobally(el::ConfigurationType::MaxLogFileSize, "0");
    conf.setGlobally(el::ConfigurationType::LogFlushThreshold, "0");
    el::Loggers::reconfigureLogger(el::Loggers::getLogger(id), conf);
}

}  // namespace

void INITIALIZE_LOG(const std::string &log_id)
{
    // Every record reaches its file at once: a daemon may be killed or fork at any time.
    el::Loggers::addFlag(el::LoggingFlag::ImmediateFlush);
    if (!el::Helpers::hasCustomFormatSpecifier("%pid"))
        el::Helpers::installCustomFormatSpecifier(el::CustomFormatSpecifier("%pid", process_id));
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
        std::string::size_type end = text.find(separator, start);
        if (end == std::string::npos) {
            parts.push_back(text.substr(start));
            return;
        }
        parts.push_back(text.substr(start, end - start));
        start = end + 1;
    }
}

const char *helm_logger_id()
{
    if (std::getenv("NALOG") == nullptr)
        return kDefaultLogger;
    // Registers "other" (with the default set-up) when INITIALIZE_LOG has not run yet, so the
    // record is written rather than refused.
    el::Loggers::getLogger(kOtherLogger);
    return kOtherLogger;
}
