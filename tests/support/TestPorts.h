#pragma once

// Ports for servers that a test names before they listen: the program's HTTP and BitTorrent
// ports, trackers, BitTorrent clients. The tests of a run share one network namespace, and a
// port that was merely free when one test looked may be taken by another before its server
// listens. So each test process takes blocks of 100 ports of its own, locked in a folder of
// the build tree that every test shares (the lock goes with the process, even a killed one),
// and the blocks lie outside the system's ephemeral range, from which the kernel picks the
// ports of outgoing connections and of servers that listen on port 0.
namespace TestPorts {

// The first of count consecutive ports (at most 100), free now for TCP and UDP and handed
// out to no other test running now, nor before by this one; 0, with a warning, when there
// is none.
int take(int count = 1);

} // namespace TestPorts
