// Finds an icon file by its exact name for the Tessavor panel, which runs it as
// search_icon.sh, a link to this program. See suite/README.md for the order and the index.
#include "icon_search.h"
#include "result_file.h"
#include "warn.h"

#include <unistd.h>

void warn(const std::string &message)
{
    const std::string line = "search_icon.sh: " + message + '\n';
    (void)!write(STDERR_FILENO, line.data(), line.size());
}

int main(int argc, char **argv)
{
    if (argc != 2) {
        warn("usage: search_icon.sh NAME");
        return writeResult(std::nullopt);
    }
    IconSearch::Store store = IconSearch::Store::Kept;
    const std::optional<std::string> found = IconSearch::findOnce(argv[1], store);
    if (store == IconSearch::Store::NoCacheFolder)
        warn("no usable icon index, searching the folders directly");
    else if (store == IconSearch::Store::NotStored)
        warn("cannot store the icon index; searching the folders directly");
    return writeResult(found);
}
