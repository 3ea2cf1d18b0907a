#include "kickd_services.h"

#include "child_process.h"

#include "nalog.h"
#include "kickd_json.h"
#include "yservice.h"

#include <cstdlib>

RestartService::RestartService(const Json::Value &entry)
    : type(entry.get("Type", "").asString()), parameters(entry.get("Parameters", Json::Value()))
{
    for (const auto &word : entry.get("Cmd", Json::Value(Json::arrayValue)))
        cmd.push_back(word.asString());
}

Json::Value RestartService::to_json() const
{
    Json::Value out(Json::objectValue);
    out["Type"] = type;
    // append() is what creates the array, so an entry without words is listed without "Cmd".
    for (const auto &word : cmd)
        out["Cmd"].append(word);
    out["Parameters"] = parameters;
    return out;
}

YService::YService(const Json::Value &entry) : RestartService(entry)
{
    if (cmd.empty()) {
        NALOG(ERROR) << "No Service Name specified.";
    } else if (cmd.size() == 1) {
        NALOG(ERROR) << "No Service Method specified.";
    } else {
        service_name = cmd[0];
        method_name = cmd[1];
    }
    args = write_json(parameters);
}

int YService::exec()
{
    NALOG(DEBUG) << "Enter";
    NALOG(DEBUG) << "Exec " << service_name << "." << method_name << ", args: " << args;
    std::string reply;
    yservice_call(service_name, method_name, args, reply, true);
    NALOG(DEBUG) << "Exit " << 0;
    return 0;
}

ShellScript::ShellScript(const Json::Value &entry) : RestartService(entry)
{
    for (const auto &word : cmd) {
        if (!command_line.empty())
            command_line += ' ';
        command_line += word;
    }
    // Only string elements of an array count: ["c",5,"d"] behind "true b" gives "true b c d".
    if (parameters.isArray()) {
        for (const auto &extra : parameters)
            if (extra.isString())
                command_line += " " + extra.asString();
    }
    // The shell starts the command in its background, so that exec() returns at once.
    if (!command_line.empty() && command_line.back() != '&')
        command_line += " &";
}

int ShellScript::exec()
{
    NALOG(DEBUG) << "Enter";
    NALOG(DEBUG) << "Exec " << command_line;
    // The shell gets the standard streams only: the daemon's other descriptors (the caller's
    // connection, files its libraries opened) are closed before it runs, whoever opened them.
    int ret = run_shell(command_line, true);
    NALOG(DEBUG) << "Ret: " << ret;
    NALOG(DEBUG) << "Exit " << 0;
    return 0;
}
