#include "publish/Sha1Lanes.h"

// The compiler's own vector headers leave the unused upper part of some results
// undefined on purpose, which its warnings then take for a use of an unset value.
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>

#include <utility>

// Sixteen pieces of a file are as many independent messages of one length: hashed side by
// side in vector lanes they go about 2.5 times faster per core than one message at a time
// with the processor's SHA instructions, because SHA-1 itself is a chain of dependent
// steps that leaves most of a core idle. The vector code is compiled for AVX-512 alone and
// reached only after available() said yes; the rest of the program stays portable.

#define ZRIM_LANES_TARGET __attribute__((target("avx512f,avx512bw")))

namespace {

constexpr std::uint32_t initialState[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};

// The round constants of the four stages of twenty rounds.
constexpr std::uint32_t roundConstants[4] = {0x5A827999, 0x6ED9EBA1, 0x8F1BBCDC, 0xCA62C1D6};

// The three bit functions of the rounds, each one ternary-logic instruction (its truth
// table): "choose" (b ? c : d), "parity" (b ^ c ^ d) and "majority".
constexpr int choose = 0xCA;
constexpr int parity = 0x96;
constexpr int majority = 0xE8;

template <int Table>
ZRIM_LANES_TARGET inline __m512i bitFunction(__m512i b, __m512i c, __m512i d)
{
    return _mm512_ternarylogic_epi32(b, c, d, Table);
}

// Round T of eighty. Instead of moving five values along after every round, the roles
// turn: the new first word lands where the last one was, the rotated second stays put.
// Word T of the schedule is made here too, from the sixteen kept in w.
template <int T>
ZRIM_LANES_TARGET inline void round(__m512i v[5], __m512i w[16], const __m512i constants[4])
{
    constexpr int a = (5 - T % 5) % 5, b = (a + 1) % 5, c = (a + 2) % 5, d = (a + 3) % 5, e = (a + 4) % 5;
    constexpr int table = T < 20 ? choose : T < 40 ? parity : T < 60 ? majority : parity;
    if constexpr (T >= 16) {
        const __m512i mixed = _mm512_xor_si512(
            bitFunction<parity>(w[(T - 3) & 15], w[(T - 8) & 15], w[(T - 14) & 15]), w[T & 15]);
        w[T & 15] = _mm512_rol_epi32(mixed, 1);
    }
    // Only the last addition waits on the previous round's result.
    const __m512i wordPlusConstant = _mm512_add_epi32(w[T & 15], constants[T / 20]);
    v[e] = _mm512_add_epi32(_mm512_add_epi32(v[e], wordPlusConstant), bitFunction<table>(v[b], v[c], v[d]));
    v[e] = _mm512_add_epi32(v[e], _mm512_rol_epi32(v[a], 5));
    v[b] = _mm512_rol_epi32(v[b], 30);
}

// All eighty rounds of one block, written out by the compiler.
template <int... T>
ZRIM_LANES_TARGET inline void rounds(__m512i v[5], __m512i w[16], const __m512i constants[4],
                                     std::integer_sequence<int, T...>)
{
    (round<T>(v, w, constants), ...);
}

// Turns sixteen rows of sixteen 32-bit words (row i: the next block of lane i) into
// sixteen vectors that each hold one word of the block for every lane.
ZRIM_LANES_TARGET inline void transpose(__m512i rows[16])
{
    __m512i pairs[16];
    // Words 4k+0..3 of two rows interleaved, within each 128-bit quarter k.
#pragma GCC unroll 8
    for (int i = 0; i < 16; i += 2) {
        pairs[i] = _mm512_unpacklo_epi32(rows[i], rows[i + 1]);
        pairs[i + 1] = _mm512_unpackhi_epi32(rows[i], rows[i + 1]);
    }
    // rows[4g + m], quarter k: word 4k + m of rows 4g .. 4g + 3.
#pragma GCC unroll 4
    for (int i = 0; i < 16; i += 4) {
        rows[i] = _mm512_unpacklo_epi64(pairs[i], pairs[i + 2]);
        rows[i + 1] = _mm512_unpackhi_epi64(pairs[i], pairs[i + 2]);
        rows[i + 2] = _mm512_unpacklo_epi64(pairs[i + 1], pairs[i + 3]);
        rows[i + 3] = _mm512_unpackhi_epi64(pairs[i + 1], pairs[i + 3]);
    }
    // What is left is a 4 x 4 transposition of 128-bit quarters, for each m.
#pragma GCC unroll 4
    for (int m = 0; m < 4; ++m) {
        pairs[m] = _mm512_shuffle_i32x4(rows[m], rows[m + 4], 0x88);
        pairs[m + 4] = _mm512_shuffle_i32x4(rows[m], rows[m + 4], 0xdd);
        pairs[m + 8] = _mm512_shuffle_i32x4(rows[m + 8], rows[m + 12], 0x88);
        pairs[m + 12] = _mm512_shuffle_i32x4(rows[m + 8], rows[m + 12], 0xdd);
    }
#pragma GCC unroll 4
    for (int m = 0; m < 4; ++m) {
        rows[m] = _mm512_shuffle_i32x4(pairs[m], pairs[m + 8], 0x88);
        rows[m + 4] = _mm512_shuffle_i32x4(pairs[m + 4], pairs[m + 12], 0x88);
        rows[m + 8] = _mm512_shuffle_i32x4(pairs[m], pairs[m + 8], 0xdd);
        rows[m + 12] = _mm512_shuffle_i32x4(pairs[m + 4], pairs[m + 12], 0xdd);
    }
}

ZRIM_LANES_TARGET void compress(std::uint32_t state[5][Sha1Lanes::lanes], const Sha1Lanes::Blocks &data,
                                std::size_t count)
{
    // Message words are big-endian.
    const __m512i byteSwap = _mm512_broadcast_i32x4(
        _mm_set_epi8(12, 13, 14, 15, 8, 9, 10, 11, 4, 5, 6, 7, 0, 1, 2, 3));
    __m512i constants[4];
    for (int i = 0; i < 4; ++i)
        constants[i] = _mm512_set1_epi32(static_cast<int>(roundConstants[i]));

    __m512i v[5];
    for (int word = 0; word < 5; ++word)
        v[word] = _mm512_load_si512(state[word]);
    for (std::size_t block = 0; block < count; ++block) {
        const std::size_t offset = block * Sha1Lanes::blockSize;
        __m512i w[16];
#pragma GCC unroll 16
        for (int lane = 0; lane < 16; ++lane)
            w[lane] = _mm512_loadu_si512(data[static_cast<std::size_t>(lane)] + offset);
        transpose(w);
#pragma GCC unroll 16
        for (int t = 0; t < 16; ++t)
            w[t] = _mm512_shuffle_epi8(w[t], byteSwap);

        __m512i start[5];
#pragma GCC unroll 5
        for (int word = 0; word < 5; ++word)
            start[word] = v[word];
        rounds(v, w, constants, std::make_integer_sequence<int, 80>());
#pragma GCC unroll 5
        for (int word = 0; word < 5; ++word)
            v[word] = _mm512_add_epi32(v[word], start[word]);
    }
    for (int word = 0; word < 5; ++word)
        _mm512_store_si512(state[word], v[word]);
}

} // namespace

bool Sha1Lanes::available()
{
    static const bool supported = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
    }();
    return supported;
}

void Sha1Lanes::reset()
{
    for (int word = 0; word < 5; ++word)
        for (int lane = 0; lane < lanes; ++lane)
            state[word][lane] = initialState[word];
}

void Sha1Lanes::update(const Blocks &data, std::size_t count)
{
    compress(state, data, count);
}

std::array<lt::sha1_hash, Sha1Lanes::lanes> Sha1Lanes::finish(std::uint64_t messageBytes)
{
    // Every message ends on a block boundary, so the padding is one block, the same for
    // all lanes: the bit 1, zeros, and the length in bits, big-endian.
    alignas(64) unsigned char padding[blockSize] = {0x80};
    const std::uint64_t bits = messageBytes * 8;
    for (int i = 0; i < 8; ++i)
        padding[blockSize - 1 - static_cast<std::size_t>(i)] = static_cast<unsigned char>(bits >> (8 * i));
    Blocks paddings;
    paddings.fill(padding);
    update(paddings, 1);

    std::array<lt::sha1_hash, lanes> digests;
    for (int lane = 0; lane < lanes; ++lane) {
        char bytes[20];
        for (int word = 0; word < 5; ++word)
            for (int i = 0; i < 4; ++i)
                bytes[4 * word + i] = static_cast<char>(state[word][lane] >> (24 - 8 * i));
        digests[static_cast<std::size_t>(lane)] = lt::sha1_hash(bytes);
    }
    return digests;
}
