#pragma once

#include <libtorrent/sha1_hash.hpp>

#include <QString>

#include <cstdint>
#include <functional>
#include <vector>

// The SHA-1 of every piece of one file, computed on several threads at once.
// Each thread takes the next piece not yet taken, reads it in large blocks and hashes
// it; no thread takes a new piece once the run is abandoned.
class PieceHasher
{
public:
    enum class Result { Done, Stopped, ReadError };

    // Called on the thread of hash() after each finished piece with the number of
    // pieces finished so far; returning false abandons the run at once.
    using Progress = std::function<bool(int piecesDone)>;

    // The file's first fileSize bytes in pieces of pieceLength bytes (the last one
    // shorter); pieceLength > 0, fileSize >= 0.
    PieceHasher(const QString &path, std::int64_t fileSize, int pieceLength);

    // Hashes every piece with the given number of threads (at least one) and returns
    // Done, Stopped (progress said no) or ReadError (the file cannot be opened, or it
    // ends or fails before fileSize bytes). The hashes are complete only after Done.
    Result hash(int threads, const Progress &progress);

    const std::vector<lt::sha1_hash> &hashes() const { return pieceHashes; }
    int pieceCount() const { return static_cast<int>(pieceHashes.size()); }

private:
    QString path;
    std::int64_t fileSize;
    int pieceLength;
    std::vector<lt::sha1_hash> pieceHashes;
};
