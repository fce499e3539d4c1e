#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// How much the panel wants a file from a given folder; every file in a folder
// ranks the same, so the rank is worked out once per folder. Smaller wins,
// field by field, and then the path.
struct FolderRank {
    enum Group { Hicolor, OtherTheme, LooseInIcons, Pixmaps };
    enum Kind { Sized, Scalable, Unsized };

    Group group = LooseInIcons;
    std::string theme;
    bool kindDecided = false;
    Kind kind = Unsized;
    uint64_t distance = 0;
    uint64_t size = 0;
    uint64_t scale = 1;

    // The rank of a subfolder called name of a folder of this rank.
    FolderRank child(std::string_view name, bool parentIsIconsRoot) const;
};

// The preference between two folders' ranks alone, without the path that
// breaks a tie: negative when a is preferred, 0 when they rank the same.
int compareRanks(const FolderRank &a, const FolderRank &b);

// The best rank a file in this folder or any folder below it could get: its
// own once a size or scalable folder has decided it, otherwise a size of
// exactly 32 in the same group and theme.
FolderRank bestReachable(const FolderRank &rank);

// The preference between two folders, for files of the same name in them.
bool prefer(
    const FolderRank &a, const std::string &pathA, const FolderRank &b, const std::string &pathB);
