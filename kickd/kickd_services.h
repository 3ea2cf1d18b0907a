// The actions of kickd's table: a call of another IPC service, or a shell command line.
#pragma once

#include <json/json.h>

#include <string>
#include <vector>

// One action, as read from one entry of the table file.
class RestartService {
public:
    virtual ~RestartService() = default;
    RestartService(const RestartService &) = delete;
    RestartService &operator=(const RestartService &) = delete;

    // Runs the action; the result is always 0, a failing action is only logged.
    virtual int exec() = 0;

    // The entry as the method "show_services" lists it.
    Json::Value to_json() const;

    std::string type;              // "Type" as text, "" when absent
    std::vector<std::string> cmd;  // "Cmd" elements as text
    Json::Value parameters;        // "Parameters", null when absent

protected:
    // Reads the members every kind has. Throws Json::Exception for a value that cannot be read
    // as text (an array or object) and for an entry that is not an object.
    explicit RestartService(const Json::Value &entry);
};

// Calls a method of another IPC service: Cmd[0] is the service, Cmd[1] the method.
class YService : public RestartService {
public:
    explicit YService(const Json::Value &entry);
    int exec() override;

    std::string service_name;
    std::string method_name;
    std::string args;  // "Parameters" as compact JSON text and a line feed
};

// Runs a command line through the shell, in the shell's background.
class ShellScript : public RestartService {
public:
    explicit ShellScript(const Json::Value &entry);
    int exec() override;

    std::string command_line;
};
