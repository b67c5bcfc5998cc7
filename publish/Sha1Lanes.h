#pragma once

#include <libtorrent/sha1_hash.hpp>

#include <array>
#include <cstddef>
#include <cstdint>

// The SHA-1 of sixteen messages of equal length at once, each in its own 32-bit lane of
// the processor's 512-bit vector registers (AVX-512). Only for processors that have them:
// check available() before anything else. Messages are fed in whole blocks of 64 bytes.
class Sha1Lanes
{
public:
    static constexpr int lanes = 16;
    static constexpr std::size_t blockSize = 64;
    using Blocks = std::array<const unsigned char *, lanes>;

    // True when this processor runs the vector instructions the lanes need.
    static bool available();

    Sha1Lanes() { reset(); }
    // Starts sixteen new, empty messages.
    void reset();
    // Adds count blocks of 64 bytes to every message, lane i taking them from data[i].
    // Lanes may share their data.
    void update(const Blocks &data, std::size_t count);
    // Ends every message as messageBytes long in all (a multiple of 64: the bytes given to
    // update()) and returns the digest of each lane. reset() before the next use.
    std::array<lt::sha1_hash, lanes> finish(std::uint64_t messageBytes);

private:
    // The five 32-bit words of the running state, word by word, lane by lane.
    alignas(64) std::uint32_t state[5][lanes];
};
