#pragma once

#include <cstddef>
#include <cstdint>

// One entry point over the request parser, the router and the producers, shared by the
// libFuzzer target and the replay test.
//
// Input: the first byte picks how the rest is split into reads (0: one read, n: n bytes per
// read); the rest is what a client sends. A complete request is routed and its answer
// produced block by block, as a connection would.

// Publishes a small media file and a .torrent file under the fixed info-hash
// 0123456789ABCDEF0123456789ABCDEF01234567 and silences the debug log. Call once.
void fuzzSetUp();

// Runs one input; always returns 0.
int fuzzRequest(const std::uint8_t *data, std::size_t size);
