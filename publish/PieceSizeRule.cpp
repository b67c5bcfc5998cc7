#include "publish/PieceSizeRule.h"

#include <array>

namespace {

constexpr int kSmallestPiece = 16 * 1024;

// The largest file size each piece length takes, from 16 KiB up, doubling.
// These are the choices of libtorrent 2.0.8 for a torrent of version 1, written down here:
// every .torrent this program made with PieceSize=0 before the rule was its own keeps its
// info-hash when its file is hashed again (a new mirror, a torrents folder restored), while
// the library is free to change its own choice in a later version.
constexpr std::array<qint64, 10> kLargestSize{
    2684355LL,    10737418LL,    42949673LL,    171798692LL,    687194767LL,
    2748779069LL, 10995116278LL, 43980465111LL, 175921860444LL, 703687441777LL,
};

} // namespace

int PieceSizeRule::pieceLength(qint64 size)
{
    int length = kSmallestPiece;
    for (const qint64 largest : kLargestSize) {
        if (size <= largest)
            break;
        length *= 2;
    }
    return length;
}
