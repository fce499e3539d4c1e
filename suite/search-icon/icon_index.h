#pragma once

#include "index_format.h"

#include <optional>
#include <string>
#include <string_view>

inline constexpr const char *iconsRoot = "/usr/share/icons";
inline constexpr const char *pixmapsRoot = "/usr/share/pixmaps";

// Walks both trees and returns the index file's whole content.
std::string buildIndexImage();

// Reads an index image that someone else keeps in memory. Every offset is
// checked before use, so a damaged file reads as not valid, never as an
// answer taken from outside the image.
class IconIndex {
public:
    explicit IconIndex(std::string_view image);

    bool isValid() const
    {
        return m_valid;
    }
    // The full path of the preferred file called name that can be opened.
    std::optional<std::string> lookup(std::string_view name) const;

    struct Answer {
        // False: something changed that could change the answer; build again.
        bool current = false;
        std::optional<std::string> path;
    };
    // lookup(name), and whether it still holds: true when none of the
    // folders that could change it changed since the index was built, one
    // stat a folder, no listing. For a hit those are the folders that could
    // hold a file of that name ranking at least as well (and the file itself
    // is opened); for a miss every folder.
    Answer lookupIfCurrent(std::string_view name) const;
    // Whether no folder of the trees changed since the index was built: what
    // a miss looks at, so every lookup's answer still holds.
    bool isCurrent() const;

private:
    bool checkFolders(uint64_t count) const;
    const IndexName *find(std::string_view name, const char *&text) const;
    const IndexName *next(uint64_t i, std::string_view name, const char *&text) const;
    // The best file called name that can be opened now, and its path.
    const IndexName *firstOpenable(std::string_view name, std::string &path) const;
    std::string pathOf(const IndexName &entry, const char *text) const;
    const char *string(uint32_t offset, uint32_t length) const;

    std::string_view m_image;
    const IndexHeader *m_header = nullptr;
    const IndexDir *m_dirs = nullptr;
    const IndexName *m_names = nullptr;
    const char *m_strings = nullptr;
    // The roots lead the folder table.
    uint64_t m_rootCount = 0;
    bool m_valid = false;
};
