// meshsim loss: the share of frames the simulated air loses, shown or set.
#include "commands.h"

#include "process.h"
#include "watch.h"
#include "files.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace {

const char share_rule[] = "loss is a share from 0 to 100% (0.3, 30 or 30%)";

}  // namespace

int loss_screen(const words &w)
{
    // "-0.1" is a share below 0, not an option.
    for (const auto &word : w)
        if (word.size() > 1 && word[0] == '-' &&
            (std::isdigit(static_cast<unsigned char>(word[1])) || word[1] == '.')) {
            std::fprintf(stderr, "meshsim loss: %s\n%s", share_rule, usage_hint("loss").c_str());
            return 2;
        }
    return -1;
}

int loss_command(command_call &c)
{
    double share = -1;
    if (!c.args.positional().empty()) {
        std::string number = c.args.positional()[0];
        bool percent = !number.empty() && number.back() == '%';
        if (percent)
            number.pop_back();
        char *end = nullptr;
        share = std::strtod(number.c_str(), &end);
        if (number.empty() || end == nullptr || *end != '\0' || !(share >= 0) || share > 100)
            return c.usage(share_rule);
        // A bare number up to 1 is a share (0.3), above 1 a percentage (30).
        if (percent || share > 1)
            share /= 100;
    }
    mesh_state mesh;
    if (!c.load(mesh))
        return 1;
    if (share < 0) {
        std::string text;
        std::ifstream in(mesh.loss_file());
        std::getline(in, text);
        std::printf("frames lost in the air: %g%%\n", text.empty() ? 0 : std::strtod(text.c_str(), nullptr) * 100);
        return 0;
    }
    std::string error;
    if (!set_air_loss(mesh, share, error))
        return fail(error);
    note_event(mesh, "loss " + share_text(share) + (share > 0 ? " (" + std::to_string(static_cast<int>(share * 100 + 0.5)) + "%)" : ""));
    // Each hyd looks at the file again at most a quarter of a second after a change.
    sleep_ms(300);
    std::printf("frames lost in the air: %g%%\n", share * 100);
    return 0;
}

