/*
 * Replaces a file by writing a temporary beside it and renaming that over the target, which is
 * atomic within one file system.
 */
#include "whole_file.h"

#include <cstdio>
#include <fstream>
#include <sys/stat.h>

bool write_whole_file(const std::string &path, const std::string &text, unsigned mode)
{
    std::string tmp = path + ".meshsim-tmp";
    bool written;
    {
        // The inner block closes the stream before the rename.
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out << text;
        written = static_cast<bool>(out.flush());
    }
    if (written) {
        chmod(tmp.c_str(), mode);
        if (std::rename(tmp.c_str(), path.c_str()) == 0)
            return true;
    }
    std::remove(tmp.c_str());
    return false;
}
