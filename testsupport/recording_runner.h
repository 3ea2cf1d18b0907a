// A command runner for tests: records every command it is handed, starts nothing, and answers
// each with the output (and exit code) a test gave for it, in the capture rule of the real one.
#pragma once

#include "child_process.h"
#include "command_runner.h"

#include <cstring>
#include <map>
#include <string>
#include <vector>

class recording_runner : public command_runner {
public:
    // One recorded call: a command line is one word.
    std::vector<std::vector<std::string>> calls;
    // Output per command (the line, or the words joined by blanks); none: empty output.
    std::map<std::string, std::string> outputs;
    int status = 0;

    int run_line(const char *command, char *out, unsigned size) override
    {
        calls.push_back({command});
        return answer(command, out, size);
    }
    int run_quiet(const char *command) override
    {
        calls.push_back({command});
        return status;
    }
    int run_argv(const std::vector<std::string> &argv, char *out, unsigned size,
                 bool background) override
    {
        calls.push_back(argv);
        return background ? 0 : answer(joined(argv), out, size);
    }
    std::string output(const std::vector<std::string> &argv, size_t room, int *rc) override
    {
        calls.push_back(argv);
        if (rc != nullptr)
            *rc = status;
        return cut(joined(argv), room);
    }

    static std::string joined(const std::vector<std::string> &argv)
    {
        std::string s;
        for (const auto &w : argv)
            s += (s.empty() ? "" : " ") + w;
        return s;
    }

private:
    // The output as the real runner captures it: at most `room` bytes read, capture_text's rule.
    std::string cut(const std::string &key, size_t room) const
    {
        auto it = outputs.find(key);
        if (it == outputs.end() || room == 0)
            return {};
        return capture_text(it->second.substr(0, room), room);
    }
    int answer(const std::string &key, char *out, unsigned size)
    {
        if (size > 0) {
            std::string text = cut(key, size);
            std::memcpy(out, text.c_str(), text.size() + 1);
        }
        return status;
    }
};
