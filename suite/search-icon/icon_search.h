#pragma once

#include "icon_index.h"
#include "index_cache.h"

#include <optional>
#include <string>
#include <string_view>

// The icon search that the search program and the panel share: one index
// (the user's own, see IndexCache), one order of preference, one rule for
// names.
namespace IconSearch {

// Taken literally: one file name, so a path or an empty name finds nothing,
// and a name with a newline could not be written as one line.
bool isSearchName(std::string_view name);

// What became of the stored index, for a message.
enum class Store {
    Kept, // the stored index answered, or a new one was stored
    NoCacheFolder, // no usable cache folder: the folders were walked directly
    NotStored, // walked again, but the new index could not be stored
};

// One lookup as one run of the program makes it: from the stored index when
// none of the folders that could change this answer changed, else from a
// new walk, which is stored for the next lookup.
std::optional<std::string> findOnce(std::string_view name, Store &store);

// Many lookups against one index that was proven current once, when the
// session began: every folder looked at, and the index built and stored
// again when any changed. Answers as findOnce() would while the trees stay
// as they were; each answer is still a file that opens at the time asked.
class Session {
public:
    Session();
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    std::optional<std::string> find(std::string_view name) const;
    // Whether every folder of the trees is still as the index holds it, so
    // that its answers are those a new session would give.
    bool isCurrent() const
    {
        return m_index->isCurrent();
    }
    Store store() const
    {
        return m_store;
    }

private:
    IndexCache m_cache;
    // The index walked here when the stored one was missing or out of date.
    std::string m_built;
    std::optional<IconIndex> m_index;
    Store m_store = Store::Kept;
};

}
