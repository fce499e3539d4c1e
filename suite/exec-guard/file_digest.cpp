/*
 * Hashes a file in chunks, each with its own SHA-256 digest, so that a comparison can stop at the
 * first chunk that rules out all candidates. digests() makes the lists that compare() can check a
 * file against; both rely on a digest's place in the list being its chunk's place in the file.
 */
#include "file_digest.h"

#include <memory>

#include <openssl/evp.h>
#include <unistd.h>

namespace file_digest {

std::vector<size_t> chunkOrder(off_t size)
{
    // The count is rounded up, and an empty file still has one chunk. Five chunks are visited as
    // 0, 4, 1, 2, 3, so the two ends of the file are compared first.
    const size_t count = size <= 0 ? 1 : static_cast<size_t>((size + chunkSize - 1) / chunkSize);
    std::vector<size_t> order;
    order.reserve(count);
    order.push_back(0);
    if (count > 1)
        order.push_back(count - 1);
    for (size_t i = 1; i + 1 < count; ++i)
        order.push_back(i);
    return order;
}

namespace {

    struct Hasher {
        Hasher()
            : ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free)
        {
        }
        std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX *)> ctx;
        std::vector<unsigned char> buffer = std::vector<unsigned char>(chunkSize);

        bool chunk(int fd, off_t size, size_t index, Digest &out)
        {
            const off_t start = static_cast<off_t>(index) * chunkSize;
            const size_t want
                = static_cast<size_t>(std::min<off_t>(chunkSize, std::max<off_t>(0, size - start)));
            size_t got = 0;
            // pread may return less than asked, so it repeats until the chunk is full. An end of
            // file before that means the file is shorter than size, and the chunk fails.
            while (got < want) {
                const ssize_t n = ::pread(fd, buffer.data() + got, want - got, start + got);
                if (n <= 0)
                    return false;
                got += static_cast<size_t>(n);
            }
            unsigned int len = 0;
            return ctx && EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) == 1
                && EVP_DigestUpdate(ctx.get(), buffer.data(), want) == 1
                && EVP_DigestFinal_ex(ctx.get(), out.data(), &len) == 1 && len == out.size();
        }
    };

}

bool digests(int fd, off_t size, Clock::time_point deadline, std::vector<Digest> &out)
{
    Hasher hasher;
    const std::vector<size_t> order = chunkOrder(size);
    out.assign(order.size(), Digest {});
    // Only the length of the order is used here: chunks are hashed from first to last, so out[i]
    // belongs to chunk i.
    for (size_t i = 0; i < order.size(); ++i) {
        if (!hasher.chunk(fd, size, i, out[i]) || Clock::now() > deadline)
            return false;
    }
    return true;
}

// Candidates drop out as chunks differ, and index is set only for a Copy. If several match to the
// end, the lowest index wins; with no candidates the result is Different after one chunk.
Match compare(int fd, off_t size, const std::vector<const std::vector<Digest> *> &candidates,
    Clock::time_point deadline, size_t &index)
{
    std::vector<size_t> alive;
    for (size_t c = 0; c < candidates.size(); ++c)
        alive.push_back(c);
    Hasher hasher;
    Digest digest {};
    for (size_t chunk : chunkOrder(size)) {
        if (Clock::now() > deadline)
            return Match::TimedOut;
        // A chunk that cannot be read in full counts as a difference, not as a timeout.
        if (!hasher.chunk(fd, size, chunk, digest))
            return Match::Different;
        std::vector<size_t> still;
        for (size_t c : alive) {
            const auto &list = *candidates[c];
            if (chunk < list.size() && list[chunk] == digest)
                still.push_back(c);
        }
        alive.swap(still);
        if (alive.empty())
            return Match::Different;
    }
    index = alive.front();
    return Match::Copy;
}

}
