#pragma once

#include <string>
#include <string_view>

// The user's own copy of the index, in ${XDG_CACHE_HOME:-$HOME/.cache}/vek-tessavor:
// a folder of mode 700 that only the user can write, so nobody else can
// plant an answer in it.
class IndexCache {
public:
    IndexCache();
    ~IndexCache();
    IndexCache(const IndexCache &) = delete;
    IndexCache &operator=(const IndexCache &) = delete;

    bool isUsable() const
    {
        return m_dirFd >= 0;
    }
    // The stored image, mapped; empty when there is none.
    std::string_view image() const
    {
        return m_image;
    }
    // Replaces the stored image whole: a new file renamed over the old one,
    // so a lookup never reads half an index.
    bool store(const std::string &image);

private:
    int m_dirFd = -1;
    void *m_map = nullptr;
    size_t m_mapSize = 0;
    std::string_view m_image;
};
