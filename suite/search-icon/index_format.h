#pragma once

#include <cstdint>

// The index file, one per user, read with a single mmap. It belongs to the
// machine it was built on, so it is laid out in the machine's own byte order;
// the magic changes with the layout or with the preference order.
//
//   IndexHeader | IndexDir[dirCount] | IndexName[nameCount] | strings
//
// Paths and names are NUL-terminated in the strings area. The names are
// sorted by their bytes, one entry for every file, a name's files in
// preference order.
//
// The folders are sorted by the best rank a file in them or below them could
// get (the two roots first, then parents before children of the same best
// rank), so the folders that could hold a file as good as a name's answer are
// a prefix of the table, whose length the name carries.

constexpr char indexMagic[8] = { 'V', 'E', 'K', 'I', 'C', 'O', 'N', '5' };

struct IndexHeader {
    char magic[8];
    uint64_t imageSize;
    uint64_t dirCount;
    uint64_t nameCount;
    uint64_t stringsOffset;
    uint64_t stringsSize;
};

enum IndexDirFlags : uint32_t {
    // One of the two roots: looked at through a symbolic link, as it is walked.
    DirIsRoot = 1,
    // The root did not exist when the index was built.
    DirAbsent = 2,
    // Held folders: the check opens it to look at those relative to it.
    DirHasSubfolders = 4,
};

// A folder as it was when read, before its names were listed. A parent comes
// before its folders, so a check can look at each relative to its parent, one
// path component at a time.
struct IndexDir {
    uint64_t device;
    uint64_t inode;
    int64_t mtimeSec;
    // changedRecently: too close to the build to tell a later change apart.
    int64_t mtimeNsec;
    // The change time as well: touch, cp -a or tar can set an mtime back,
    // never a ctime, and a folder made anew may get a freed inode number.
    int64_t ctimeSec;
    int64_t ctimeNsec;
    uint32_t mode;
    uint32_t flags;
    uint32_t pathOffset;
    uint32_t pathLength;
    uint32_t parent;
    // Where the folder's own name starts in its path.
    uint32_t nameStart;
};

constexpr uint32_t noParent = UINT32_MAX;
constexpr int64_t changedRecently = -1;

struct IndexName {
    uint32_t nameOffset;
    uint32_t nameLength;
    uint32_t dir;
    // The leading folders to look at before trusting this answer: all those
    // that could hold a file of this name ranking as well or better (the
    // answer's own folder among them), the roots always.
    uint32_t checkCount;
};
