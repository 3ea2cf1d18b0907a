// /usr/sbin/node_flash IMAGE: writes the firmware image at the absolute node path IMAGE to the
// node's flash and reboots. On a simulated node the call is journaled and the image is checked
// to be there (under the node root); flashing itself is left out. Exit status 1 when there is no
// image to flash.
#include "journal.h"
#include "noderoot.h"

#include <cstdio>
#include <string>
#include <sys/stat.h>

int main(int argc, char *argv[])
{
    journal_call(argc, argv);
    if (argc != 2 || argv[1][0] != '/') {
        std::fprintf(stderr, "usage: node_flash /ABSOLUTE/IMAGE\n");
        return 2;
    }
    struct stat st;
    if (stat(node_path(std::string_view(argv[1])).c_str(), &st) < 0 || !S_ISREG(st.st_mode)) {
        std::fprintf(stderr, "node_flash: no image at %s\n", argv[1]);
        return 1;
    }
    return 0;
}
