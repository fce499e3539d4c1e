#include "own_options.h"

#include <cstring>
#include <string>

namespace OwnOptions {

std::optional<int> answer(int argc, char *argv[], std::ostream &out)
{
    if (argc < 2)
        return std::nullopt;
    std::string called = argv[0] ? argv[0] : "";
    called.erase(0, called.rfind('/') + 1);
    if (called.empty())
        called = "warning_dialog";
    const char *option = argv[1];
    if (std::strcmp(option, "--help") == 0 || std::strcmp(option, "-h") == 0) {
        out << "Usage: " << called
            << " [--blocked-entry=NAME]\n"
               "Tells the user that the administrator has blocked the application just\n"
               "started; a blacklisted desktop entry runs it instead of its program.\n\n"
               "  --blocked-entry=NAME  the entry, by its file name in /usr/share/applications\n"
               "  -h, --help            show this help and exit\n"
               "  --version             show the version and exit\n";
        return 0;
    }
    if (std::strcmp(option, "--version") == 0) {
        out << called << " " VEK_VERSION "\n";
        return 0;
    }
    return std::nullopt;
}

}
