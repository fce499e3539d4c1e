#pragma once

#include <array>
#include <chrono>
#include <vector>

#include <sys/types.h>

// SHA-256 of a file in chunks, so that a comparison stops at the first chunk
// that differs: a same-size file that is not a copy costs one or two chunks
// as a rule, not its whole size.
namespace file_digest {

using Digest = std::array<unsigned char, 32>;
using Clock = std::chrono::steady_clock;

constexpr off_t chunkSize = 1 << 20;

// The order chunks are read in: the first, the last, then the rest, so a
// changed head or tail is seen at once.
std::vector<size_t> chunkOrder(off_t size);

// Every chunk's digest of the open file fd of the given size, read with
// pread; false when a read fails, comes short or deadline passes.
bool digests(int fd, off_t size, Clock::time_point deadline, std::vector<Digest> &out);

enum class Match { Copy, Different, TimedOut };

// Whether the file fd of the given size holds the content that one of
// candidates (each a full chunk list of that size) describes; which one in
// index.
Match compare(int fd, off_t size, const std::vector<const std::vector<Digest> *> &candidates,
    Clock::time_point deadline, size_t &index);

}
