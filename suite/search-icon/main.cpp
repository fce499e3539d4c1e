// Finds an icon file by its exact name for the Tessavor panel, which runs it as
// search_icon.sh, a link to this program. See suite/README.md for the order and the index.
#include "icon_index.h"
#include "index_cache.h"
#include "result_file.h"
#include "warn.h"

#include <string_view>

#include <unistd.h>

void warn(const std::string &message)
{
    const std::string line = "search_icon.sh: " + message + '\n';
    (void)!write(STDERR_FILENO, line.data(), line.size());
}

namespace {

// Taken literally: one file name, so a path or an empty name finds nothing,
// and a name with a newline could not be written as one line.
bool isFileName(std::string_view name)
{
    return !name.empty() && name != "." && name != ".."
        && name.find_first_of("/\n") == std::string_view::npos;
}

std::optional<std::string> findIcon(std::string_view name)
{
    IndexCache cache;
    if (cache.isUsable()) {
        const IconIndex stored(cache.image());
        IconIndex::Answer answer = stored.lookupIfCurrent(name);
        if (answer.current)
            return std::move(answer.path);
    }
    const std::string image = buildIndexImage();
    if (!cache.isUsable())
        warn("no usable icon index, searching the folders directly");
    else if (!cache.store(image))
        warn("cannot store the icon index; searching the folders directly");
    return IconIndex(image).lookup(name);
}

}

int main(int argc, char **argv)
{
    if (argc != 2) {
        warn("usage: search_icon.sh NAME");
        return writeResult(std::nullopt);
    }
    const std::string_view name = argv[1];
    return writeResult(isFileName(name) ? findIcon(name) : std::nullopt);
}
