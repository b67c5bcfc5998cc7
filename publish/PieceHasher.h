#pragma once

#include "util/FileIdentity.h"

#include <libtorrent/sha1_hash.hpp>

#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

// The SHA-1 of every piece of one file, computed on the calling thread and on helper
// threads at once. Where the processor has wide vector registers, sixteen pieces of the
// same length are hashed together (see Sha1Lanes); otherwise, and for the pieces left
// over, one piece at a time.
class PieceHasher
{
public:
    enum class Result { Done, Stopped, ReadError };
    // Fastest takes the vector lanes when the processor has them; OnePieceAtATime never
    // does, so that both ways can be compared on the same machine.
    enum class Method { Fastest, OnePieceAtATime };

    // Called on the thread of hash(), between its own pieces, with the number of pieces
    // finished so far by all threads.
    using Progress = std::function<void(int piecesDone)>;

    // The file's first fileSize bytes in pieces of pieceLength bytes (the last one
    // shorter); pieceLength > 0, fileSize >= 0.
    PieceHasher(const QString &path, std::int64_t fileSize, int pieceLength);

    // Hashes every piece with at most the given number of threads (the calling one
    // included; small files take only the calling one) and returns Done, Stopped (stop
    // was set: every thread looks at it between reads of at most 1 MiB) or ReadError (the
    // file cannot be opened, or it ends or fails before fileSize bytes). The hashes are
    // complete only after Done. After Done the last report was the piece count.
    Result hash(int threads, const std::atomic<bool> &stop, const Progress &progress,
                Method method = Method::Fastest);

    const std::vector<lt::sha1_hash> &hashes() const { return pieceHashes; }
    // The identity of the file that hash() read, as it was when opened: what a publication
    // of these hashes vouches for. Nothing before hash(), or when it could not open the file.
    const std::optional<FileIdentity> &openedIdentity() const { return opened; }
    // The file's last change when it was opened (FileIdentity::lastChangeNs()); -1 before.
    qint64 openedLastChangeNs() const { return openedChangeNs; }
    // Why the last hash() gave ReadError ("Permission denied", "a symbolic link" ...).
    QString problem() const { return readProblem; }
    int pieceCount() const { return static_cast<int>(pieceHashes.size()); }

private:
    QString path;
    std::int64_t fileSize;
    int pieceLength;
    std::vector<lt::sha1_hash> pieceHashes;
    std::optional<FileIdentity> opened;
    qint64 openedChangeNs = -1;
    QString readProblem;
};
