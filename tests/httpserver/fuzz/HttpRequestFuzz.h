#pragma once

#include <QByteArray>

#include <cstddef>
#include <cstdint>

// One entry point over the request parser, the router and the producers, shared by the
// libFuzzer target and the replay test.
//
// Input: the first byte picks how the rest is split into reads (low 7 bits; 0: one read,
// n: n bytes per read) and how a body that lies in a file is taken (bit 7 set: straight from
// the file in runs, the way the connection sends it, else block by block); the rest is what
// a client sends. A complete request is routed and its answer produced to the end, as a
// connection would.

// Publishes fixtures under fixed info-hashes and silences the debug log. Call once.
//   0123456789ABCDEF0123456789ABCDEF01234567  a 5000-byte media file, a 300-byte .torrent
//   0123456789ABCDEF0123456789ABCDEF01234568  a FIFO as media file, a 40,000-byte .torrent
//   0123456789ABCDEF0123456789ABCDEF01234569  a device as media file, an 8,000,001-byte .torrent
//   0123456789ABCDEF0123456789ABCDEF0123456A  a directory as media file and as .torrent
void fuzzSetUp();

// What a client would get for one input.
struct FuzzOutcome
{
    enum Kind {
        Answered, // an answer was produced; status holds its code
        Refused,  // the request was rejected: the connection closes without an answer
        Closed,   // the request never completed: its deadline closes the connection
    };
    Kind kind = Closed;
    int status = 0;
    QByteArray answer; // header and body as they would be sent (a body in a file included)
};

FuzzOutcome fuzzExchange(const std::uint8_t *data, std::size_t size);

// Runs one input; always returns 0.
int fuzzRequest(const std::uint8_t *data, std::size_t size);
