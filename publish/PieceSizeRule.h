#pragma once

#include <QtGlobal>

// The piece length of a published file's torrent when the operator sets none (PieceSize=0).
// It is the program's own rule, so that every server, whatever the version of its torrent
// library, makes the same torrent, and the same info-hash, for the same file:
//
//   file size (bytes)                  piece length
//   up to            2,684,355         16 KiB
//   up to           10,737,418         32 KiB
//   up to           42,949,673         64 KiB
//   up to          171,798,692        128 KiB
//   up to          687,194,767        256 KiB
//   up to        2,748,779,069        512 KiB
//   up to       10,995,116,278          1 MiB
//   up to       43,980,465,111          2 MiB
//   up to      175,921,860,444          4 MiB
//   up to      703,687,441,777          8 MiB
//   larger                             16 MiB
//
// Each limit is (L / 10)² rounded to the nearest byte, L being the piece length in bytes:
// the piece hashes of a file come to about twice the square root of its size.
class PieceSizeRule
{
public:
    // The piece length in bytes for a file of size bytes; 16 KiB for an empty one.
    static int pieceLength(qint64 size);
};
