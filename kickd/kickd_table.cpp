#include "kickd_table.h"

#include "nalog.h"
#include "noderoot.h"

#include <exception>
#include <fstream>
#include <iterator>
#include <sstream>

std::mutex table_mutex;

namespace {

// Loading the table is the work of rescan_config(): its records carry that name.
constexpr char rescan_config_function[] = "int RestartServiceMgt::rescan_config()";

}  // namespace

RestartServiceMgt::RestartServiceMgt()
{
    if (rescan_config() != 0)
        NALOG(ERROR) << "Load configuration failed.";
}

RestartServiceMgt::~RestartServiceMgt() { clear(); }

int load_table(const std::string &text, service_lists &services)
{
    try {
        Json::Value root;
        std::istringstream in(text);
        in >> root;  // a text that is not JSON leaves the table as it is
        services.clear();
        for (const auto &flag : flag_table) {
            for (const auto &entry : root.get(flag.name, Json::Value(Json::arrayValue))) {
                std::string kind = entry.get("Type", "UNKNOWN").asString();
                if (kind == "YSERVICE")
                    services[flag.bit].push_back(std::make_unique<YService>(entry));
                else if (kind == "SHELLSCRIPT")
                    services[flag.bit].push_back(std::make_unique<ShellScript>(entry));
                else
                    NALOG_AS(ERROR, rescan_config_function) << "Not Supported Service Type: " << kind;
            }
        }
    } catch (const std::exception &e) {
        // Entries read before the bad value stay in the table.
        NALOG_AS(ERROR, rescan_config_function) << "Json parsing failed: " << e.what();
        return ERR_JSON_PARSE;
    }
    return 0;
}

Json::Value render_table(const service_lists &services, int flags)
{
    // Stays null until the first append() turns it into an object.
    Json::Value out;
    for (const auto &flag : flag_table) {
        auto list = services.find(flag.bit);
        // A mask of 12 selects the bits 4 and 8, so IFUP and then IPSET; bits outside flag_table
        // select nothing.
        if ((flags & flag.bit) == 0 || list == services.end())
            continue;
        for (const auto &service : list->second)
            out[flag.name].append(service->to_json());
    }
    return out;
}

int RestartServiceMgt::rescan_config()
{
    NALOG(DEBUG) << "Enter";
    int result = 0;
    std::string path = node_path(config_file);
    std::ifstream file(path);
    if (!file) {
        NALOG(ERROR) << "Open " << path << " failed.";
        result = ERR_FILE_OPEN;
    } else {
        std::lock_guard<std::mutex> lock(table_mutex);
        std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        file.close();
        result = load_table(text, services_);
    }
    NALOG(DEBUG) << "Exit " << result;
    return result;
}

void RestartServiceMgt::clear() { services_.clear(); }

int RestartServiceMgt::execute(int flags)
{
    std::lock_guard<std::mutex> lock(table_mutex);
    for (const auto &flag : flag_table) {
        auto list = services_.find(flag.bit);
        if ((flags & flag.bit) == 0 || list == services_.end())
            continue;
        for (const auto &service : list->second)
            service->exec();
    }
    return 0;
}

Json::Value RestartServiceMgt::to_json(int flags) const { return render_table(services_, flags); }
