#include "kickd_table.h"

#include "helm.h"
#include "noderoot.h"

#include <exception>
#include <fstream>

std::mutex table_mutex;

RestartServiceMgt::RestartServiceMgt()
{
    if (rescan_config() != 0)
        HELM_LOG(ERROR) << "Load configuration failed.";
}

RestartServiceMgt::~RestartServiceMgt() { clear(); }

int RestartServiceMgt::rescan_config()
{
    HELM_LOG(DEBUG) << "Enter";
    int result = 0;
    std::string path = node_path(config_file);
    std::ifstream file(path);
    if (!file) {
        HELM_LOG(ERROR) << "Open " << path << " failed.";
        result = ERR_FILE_OPEN;
    } else {
        std::lock_guard<std::mutex> lock(table_mutex);
        try {
            Json::Value root;
            file >> root;  // a text that is not JSON leaves the table as it is
            file.close();
            clear();
            for (const auto &flag : flag_table) {
                for (const auto &entry : root.get(flag.name, Json::Value(Json::arrayValue))) {
                    std::string kind = entry.get("Type", "UNKNOWN").asString();
                    if (kind == "YSERVICE")
                        services_[flag.bit].push_back(std::make_unique<YService>(entry));
                    else if (kind == "SHELLSCRIPT")
                        services_[flag.bit].push_back(std::make_unique<ShellScript>(entry));
                    else
                        HELM_LOG(ERROR) << "Not Supported Service Type: " << kind;
                }
            }
        } catch (const std::exception &e) {
            // Entries read before the bad value stay in the table.
            HELM_LOG(ERROR) << "Json parsing failed: " << e.what();
            result = ERR_JSON_PARSE;
        }
    }
    HELM_LOG(DEBUG) << "Exit " << result;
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

Json::Value RestartServiceMgt::to_json(int flags) const
{
    Json::Value out;
    for (const auto &flag : flag_table) {
        auto list = services_.find(flag.bit);
        if ((flags & flag.bit) == 0 || list == services_.end())
            continue;
        for (const auto &service : list->second)
            out[flag.name].append(service->to_json());
    }
    return out;
}

// After flag_table (a constant) and table_mutex, so the first load sees both.
RestartServiceMgt service_mgt;
