/*
 * Answers icon lookups from the cached index when it is still current, and otherwise from a fresh
 * walk of the folders. Both entry points share walkAndStore(), which returns the new image even if
 * storing it fails, so the cache only affects speed and the reported Store value.
 */
#include "icon_search.h"

namespace IconSearch {

bool isSearchName(std::string_view name)
{
    return !name.empty() && name != "." && name != ".."
        && name.find_first_of("/\n") == std::string_view::npos;
}

namespace {

    // A new index, stored for later lookups when there is a cache folder.
    std::string walkAndStore(IndexCache &cache, Store &store)
    {
        std::string image = buildIndexImage();
        if (!cache.isUsable())
            store = Store::NoCacheFolder;
        else if (!cache.store(image))
            store = Store::NotStored;
        else
            store = Store::Kept;
        return image;
    }

}

std::optional<std::string> findOnce(std::string_view name, Store &store)
{
    store = Store::Kept;
    if (!isSearchName(name))
        return std::nullopt;
    IndexCache cache;
    if (cache.isUsable()) {
        const IconIndex stored(cache.image());
        IconIndex::Answer answer = stored.lookupIfCurrent(name);
        if (answer.current)
            return std::move(answer.path);
    }
    const std::string image = walkAndStore(cache, store);
    return IconIndex(image).lookup(name);
}

Session::Session()
{
    if (m_cache.isUsable()) {
        // The index only views its image, so the mapping in m_cache or the string in m_built must
        // outlive it. That is why m_built is filled before the second emplace().
        m_index.emplace(m_cache.image());
        if (m_index->isCurrent())
            return;
    }
    m_built = walkAndStore(m_cache, m_store);
    m_index.emplace(m_built);
}

std::optional<std::string> Session::find(std::string_view name) const
{
    if (!isSearchName(name))
        return std::nullopt;
    return m_index->lookup(name);
}

}
