#include "icon_rank.h"

#include <tuple>

namespace {

constexpr uint64_t wantedSize = 32;
// Far beyond any icon; keeps the arithmetic from overflowing.
constexpr uint64_t sizeCap = 1000000000;

// Reads digits at pos; false when there are none.
bool readNumber(std::string_view text, size_t &pos, uint64_t &value)
{
    const size_t start = pos;
    value = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
        value = value * 10 + uint64_t(text[pos] - '0');
        if (value > sizeCap)
            value = sizeCap;
        ++pos;
    }
    return pos > start;
}

// A size folder: 32, 32x32, 16x16@2, 16x16@2x. Its size is the width times
// the scale, the pixels it really has.
bool parseSizeFolder(std::string_view name, uint64_t &size, uint64_t &scale)
{
    size_t pos = 0;
    uint64_t width = 0;
    uint64_t height = 0;
    if (!readNumber(name, pos, width))
        return false;
    if (pos < name.size() && name[pos] == 'x') {
        ++pos;
        if (!readNumber(name, pos, height))
            return false;
    }
    scale = 1;
    if (pos < name.size() && name[pos] == '@') {
        ++pos;
        if (!readNumber(name, pos, scale))
            return false;
        if (pos < name.size() && name[pos] == 'x')
            ++pos;
    }
    if (pos != name.size())
        return false;
    size = width * scale;
    if (size > sizeCap)
        size = sizeCap;
    return true;
}

}

FolderRank FolderRank::child(std::string_view name, bool parentIsIconsRoot) const
{
    FolderRank rank = *this;
    if (parentIsIconsRoot) {
        rank.theme = std::string(name);
        rank.group = name == "hicolor" ? Hicolor : OtherTheme;
        return rank;
    }
    if (kindDecided)
        return rank;
    // The first size or scalable folder on the way down decides.
    if (parseSizeFolder(name, rank.size, rank.scale)) {
        rank.kindDecided = true;
        rank.kind = Sized;
        rank.distance = rank.size > wantedSize ? rank.size - wantedSize : wantedSize - rank.size;
    } else if (name == "scalable") {
        rank.kindDecided = true;
        rank.kind = Scalable;
    }
    return rank;
}

int compareRanks(const FolderRank &a, const FolderRank &b)
{
    // The larger of two sizes equally close, a plain size before a scaled one.
    const auto key
        = [](const FolderRank &r) { return std::tie(r.group, r.theme, r.kind, r.distance); };
    if (key(a) != key(b))
        return key(a) < key(b) ? -1 : 1;
    if (a.size != b.size)
        return a.size > b.size ? -1 : 1;
    if (a.scale != b.scale)
        return a.scale < b.scale ? -1 : 1;
    return 0;
}

FolderRank bestReachable(const FolderRank &rank)
{
    if (rank.kindDecided)
        return rank;
    FolderRank best = rank;
    best.kindDecided = true;
    best.kind = FolderRank::Sized;
    best.distance = 0;
    best.size = wantedSize;
    best.scale = 1;
    return best;
}

bool prefer(
    const FolderRank &a, const std::string &pathA, const FolderRank &b, const std::string &pathB)
{
    if (const int cmp = compareRanks(a, b))
        return cmp < 0;
    // The files' paths in byte order: the folder's path followed by "/".
    const size_t common = pathA.size() < pathB.size() ? pathA.size() : pathB.size();
    const int cmp = pathA.compare(0, common, pathB, 0, common);
    if (cmp != 0)
        return cmp < 0;
    const auto next = [common](const std::string &p) {
        return common < p.size() ? static_cast<unsigned char>(p[common]) : '/';
    };
    return next(pathA) < next(pathB);
}
