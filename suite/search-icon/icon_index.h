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

    bool isValid() const { return m_valid; }
    // True when no folder of the trees changed since the index was built:
    // one stat a folder, no listing.
    bool isCurrent() const;
    // The full path of the preferred file called name.
    std::optional<std::string> lookup(std::string_view name) const;

private:
    bool checkFolders(uint64_t begin, uint64_t end) const;
    const char *string(uint32_t offset, uint32_t length) const;

    std::string_view m_image;
    const IndexHeader *m_header = nullptr;
    const IndexDir *m_dirs = nullptr;
    const IndexName *m_names = nullptr;
    const char *m_strings = nullptr;
    bool m_valid = false;
};
