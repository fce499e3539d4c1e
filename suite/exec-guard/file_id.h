#pragma once

#include <cstddef>
#include <functional>

#include <sys/stat.h>

// A file as the kernel names it, and the same with what tells one content
// from the next: a write changes the change time, which no user can set.
struct FileId {
    dev_t dev = 0;
    ino_t ino = 0;
    bool operator==(const FileId &o) const
    {
        return dev == o.dev && ino == o.ino;
    }
};

struct FileKey {
    FileId id;
    off_t size = 0;
    long ctimeSec = 0;
    long ctimeNsec = 0;
    bool operator==(const FileKey &o) const
    {
        return id == o.id && size == o.size && ctimeSec == o.ctimeSec && ctimeNsec == o.ctimeNsec;
    }
};

inline FileId fileIdOf(const struct stat &st)
{
    return { st.st_dev, st.st_ino };
}

inline FileKey fileKeyOf(const struct stat &st)
{
    return { fileIdOf(st), st.st_size, st.st_ctim.tv_sec, st.st_ctim.tv_nsec };
}

struct FileIdHash {
    size_t operator()(const FileId &f) const
    {
        return std::hash<unsigned long long>()(f.ino * 1000003ULL ^ f.dev);
    }
};

struct FileKeyHash {
    size_t operator()(const FileKey &k) const
    {
        return FileIdHash()(k.id) ^ std::hash<long long>()(k.size * 31 + k.ctimeNsec);
    }
};
