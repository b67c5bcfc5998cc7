#include "publish/PieceHasher.h"

#include <libtorrent/hasher.hpp>

#include <QFile>
#include <QScopeGuard>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

namespace {

// Large enough that a piece costs few system calls, small enough that the block is
// still in the core's cache when it is hashed right after the read. Hashing straight
// from a memory map instead is about half as fast: every page is a fault and a cold
// read from memory.
constexpr std::int64_t readBlockSize = 256 * 1024;

bool hashRange(int fd, std::int64_t offset, std::int64_t length, std::vector<char> &buffer,
               lt::sha1_hash &result)
{
    lt::hasher hasher;
    while (length > 0) {
        const auto wanted = static_cast<size_t>(std::min<std::int64_t>(length, buffer.size()));
        const ssize_t got = ::pread(fd, buffer.data(), wanted, offset);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false; // a read error, or the file became shorter than described
        hasher.update(buffer.data(), static_cast<int>(got));
        offset += got;
        length -= got;
    }
    result = hasher.final();
    return true;
}

} // namespace

PieceHasher::PieceHasher(const QString &path, std::int64_t fileSize, int pieceLength)
    : path(path)
    , fileSize(fileSize)
    , pieceLength(pieceLength)
    , pieceHashes(static_cast<size_t>((fileSize + pieceLength - 1) / pieceLength))
{
}

PieceHasher::Result PieceHasher::hash(int threads, const Progress &progress)
{
    const int count = pieceCount();
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return Result::ReadError;
    const auto closeFile = qScopeGuard([fd] { ::close(fd); });
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    if (count == 0)
        return Result::Done;

    std::atomic<int> nextPiece = 0;
    std::atomic<bool> abandon = false;
    std::mutex mutex;
    std::condition_variable changed;
    int piecesDone = 0; // guarded by mutex
    bool failed = false; // guarded by mutex

    const auto work = [&](std::vector<char> buffer) {
        while (!abandon) {
            const int piece = nextPiece++;
            if (piece >= count)
                return;
            const std::int64_t offset = std::int64_t(piece) * pieceLength;
            const bool read = hashRange(fd, offset, std::min<std::int64_t>(pieceLength, fileSize - offset),
                                        buffer, pieceHashes[static_cast<size_t>(piece)]);
            const std::lock_guard lock(mutex);
            if (read) {
                ++piecesDone;
            } else {
                failed = true;
                abandon = true;
            }
            changed.notify_one();
        }
    };

    // Buffers come first so that running short of memory fails here, not in a thread.
    std::vector<std::vector<char>> buffers(static_cast<size_t>(std::clamp(threads, 1, count)),
                                           std::vector<char>(readBlockSize));
    std::vector<std::jthread> workers;
    // Declared after the workers, so it runs first: no worker takes another piece
    // while the others are joined, whichever way this function is left.
    const auto stopWorkers = qScopeGuard([&abandon] { abandon = true; });
    for (std::vector<char> &buffer : buffers)
        workers.emplace_back(work, std::move(buffer));

    std::unique_lock lock(mutex);
    int reported = 0;
    for (;;) {
        changed.wait(lock, [&] { return failed || piecesDone > reported; });
        if (failed)
            return Result::ReadError;
        reported = piecesDone;
        lock.unlock();
        const bool goOn = progress(reported);
        lock.lock();
        if (!goOn)
            return Result::Stopped;
        if (reported == count)
            return Result::Done;
    }
}
