#include "publish/PieceHasher.h"

#include "publish/Sha1Lanes.h"
#include "util/RegularFile.h"

#include <libtorrent/hasher.hpp>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

namespace {

// Every lane reads its piece in runs of this many bytes into its part of the thread's
// buffer, so the sixteen runs (1 MiB) are still in the core's cache when they are hashed.
// Reading into a buffer beats hashing straight from a memory map of the file here: a map
// costs a page fault or a page-table walk per page, more than the copy out of the cache.
constexpr std::int64_t runBytes = 64 * 1024;
constexpr std::int64_t bufferBytes = Sha1Lanes::lanes * runBytes;

// A piece hashed alone is read in blocks of this size, for the same reason.
constexpr std::int64_t singleReadBytes = 256 * 1024;

// A group of fewer pieces than this is hashed one piece at a time: the lanes cost the
// same for one piece as for sixteen, and one piece alone goes about 2.5 times faster
// with the processor's SHA instructions than one lane does.
constexpr int fewestPiecesForLanes = 7;

// Files smaller than this are hashed by the calling thread alone: starting another
// thread would cost more than it saves.
constexpr std::int64_t smallestFileForHelpers = 8 * 1024 * 1024;

// 0 once every byte is read; else the system's error, or ENODATA when the file became
// shorter than described.
int readFully(int fd, unsigned char *buffer, std::int64_t length, std::int64_t offset)
{
    while (length > 0) {
        const ssize_t got = ::pread(fd, buffer, static_cast<size_t>(length), offset);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return errno;
        if (got == 0)
            return ENODATA;
        buffer += got;
        offset += got;
        length -= got;
    }
    return 0;
}

// One call of PieceHasher::hash(): the work is cut into units, a group of pieces for the
// lanes or a single piece, that the threads take in file order.
class HashRun
{
public:
    HashRun(int fd, std::int64_t fileSize, int pieceLength, std::vector<lt::sha1_hash> &hashes,
            const std::atomic<bool> &stop, bool lanes)
        : fd(fd)
        , fileSize(fileSize)
        , pieceLength(pieceLength)
        , pieceCount(static_cast<int>(hashes.size()))
        , hashes(hashes)
        , stop(stop)
    {
        if (lanes && pieceLength % Sha1Lanes::blockSize == 0) {
            // Only whole pieces share a length; a short last one goes alone.
            const int wholePieces = static_cast<int>(fileSize / pieceLength);
            groups = wholePieces / Sha1Lanes::lanes;
            piecesInGroups = groups * Sha1Lanes::lanes;
            if (wholePieces - piecesInGroups >= fewestPiecesForLanes) {
                ++groups;
                piecesInGroups = wholePieces;
            }
        }
        units = groups + (pieceCount - piecesInGroups);
    }

    int unitCount() const { return units; }
    int piecesDone() const { return done.load(); }
    bool failed() const { return readError.load() != 0; }
    // The first read error of any thread.
    int error() const { return readError.load(); }
    bool abandoned() const { return stop.load() || failed(); }

    // Hashes units until none is left or the run is abandoned; false when it was.
    bool work(unsigned char *buffer, const std::function<void()> &afterUnit = {})
    {
        for (;;) {
            const int unit = nextUnit++;
            if (unit >= units)
                return !abandoned();
            const bool finished = unit < groups ? hashGroup(unit, buffer)
                                                : hashPiece(piecesInGroups + (unit - groups), buffer);
            if (!finished)
                return false;
            if (afterUnit)
                afterUnit();
        }
    }

private:
    bool hashGroup(int group, unsigned char *buffer)
    {
        const int first = group * Sha1Lanes::lanes;
        const int count = std::min(Sha1Lanes::lanes, piecesInGroups - first);
        const std::int64_t start = std::int64_t(first) * pieceLength;

        Sha1Lanes lanes;
        for (std::int64_t offset = 0; offset < pieceLength; offset += runBytes) {
            if (abandoned())
                return false;
            const std::int64_t length = std::min<std::int64_t>(runBytes, pieceLength - offset);
            Sha1Lanes::Blocks blocks;
            for (int lane = 0; lane < Sha1Lanes::lanes; ++lane) {
                unsigned char *run = buffer + lane * runBytes;
                // Lanes without a piece of their own repeat the first one's bytes.
                blocks[static_cast<size_t>(lane)] = lane < count ? run : buffer;
                if (lane < count) {
                    if (const int error = readFully(fd, run, length, start + std::int64_t(lane) * pieceLength + offset))
                        return fail(error);
                }
            }
            lanes.update(blocks, static_cast<size_t>(length) / Sha1Lanes::blockSize);
        }
        const auto digests = lanes.finish(static_cast<std::uint64_t>(pieceLength));
        std::copy_n(digests.begin(), count, hashes.begin() + first);
        done += count;
        return true;
    }

    bool hashPiece(int piece, unsigned char *buffer)
    {
        lt::hasher hasher;
        std::int64_t offset = std::int64_t(piece) * pieceLength;
        std::int64_t left = std::min<std::int64_t>(pieceLength, fileSize - offset);
        while (left > 0) {
            if (abandoned())
                return false;
            const std::int64_t length = std::min(left, singleReadBytes);
            if (const int error = readFully(fd, buffer, length, offset))
                return fail(error);
            hasher.update(reinterpret_cast<const char *>(buffer), static_cast<int>(length));
            offset += length;
            left -= length;
        }
        hashes[static_cast<size_t>(piece)] = hasher.final();
        ++done;
        return true;
    }

    bool fail(int error)
    {
        int none = 0;
        readError.compare_exchange_strong(none, error);
        return false;
    }

    const int fd;
    const std::int64_t fileSize;
    const int pieceLength;
    const int pieceCount;
    std::vector<lt::sha1_hash> &hashes;
    const std::atomic<bool> &stop;
    int groups = 0;
    int piecesInGroups = 0;
    int units = 0;
    std::atomic<int> nextUnit = 0;
    std::atomic<int> done = 0;
    std::atomic<int> readError = 0;
};

} // namespace

PieceHasher::PieceHasher(const QString &path, std::int64_t fileSize, int pieceLength)
    : path(path)
    , fileSize(fileSize)
    , pieceLength(pieceLength)
    , pieceHashes(static_cast<size_t>((fileSize + pieceLength - 1) / pieceLength))
{
}

PieceHasher::Result PieceHasher::hash(int threads, const std::atomic<bool> &stop, const Progress &progress,
                                      Method method)
{
    // A symbolic link put in the media file's place is not read (whatever it points to
    // would be published under the file's name), nor is anything but a plain file.
    const RegularFile file = RegularFile::open(path, std::numeric_limits<qint64>::max(), RegularFile::Links::Refuse);
    if (!file.isOpen()) {
        readProblem = file.problem();
        return Result::ReadError;
    }
    opened = FileIdentity::of(file.info());
    openedChangeNs = FileIdentity::lastChangeNs(file.info());
    const int fd = file.fd();
    // A larger read-ahead. It follows each of the sixteen places a group reads at once;
    // asking for a group's whole stretch ahead was slower on a file not in the cache.
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);

    HashRun run(fd, fileSize, pieceLength, pieceHashes, stop,
                method == Method::Fastest && Sha1Lanes::available());
    const int helpers = fileSize < smallestFileForHelpers ? 0 : std::clamp(threads - 1, 0, run.unitCount() - 1);
    // Buffers come first so that running short of memory fails here, not in a thread.
    std::vector<std::unique_ptr<unsigned char[]>> buffers;
    for (int i = 0; i <= helpers; ++i)
        buffers.push_back(std::make_unique_for_overwrite<unsigned char[]>(bufferBytes));

    int reported = -1;
    const auto report = [&] {
        const int done = run.piecesDone();
        if (done != reported && !stop) {
            reported = done;
            progress(done);
        }
    };
    {
        std::vector<std::jthread> workers;
        try {
            for (int i = 1; i <= helpers; ++i)
                workers.emplace_back([&run, buffer = buffers[static_cast<size_t>(i)].get()] { run.work(buffer); });
        } catch (const std::system_error &) {
            // No more threads to be had: those running share the work.
        }
        // The calling thread hashes too, and reports between its own units.
        run.work(buffers.front().get(), report);
    } // the helpers are joined here
    if (run.failed()) {
        readProblem = run.error() == ENODATA ? QStringLiteral("the file ended before its size")
                                             : QString::fromLocal8Bit(std::strerror(run.error()));
        return Result::ReadError;
    }
    if (stop)
        return Result::Stopped;
    report();
    return Result::Done;
}
