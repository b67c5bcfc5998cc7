#pragma once

#include <libtorrent/torrent_handle.hpp>

#include <string>
#include <vector>

// Gives the torrent exactly these web seeds, in this order. It waits for the session's
// thread, so it runs off the GUI thread; a torrent removed meanwhile is left alone.
void replaceUrlSeeds(const lt::torrent_handle &handle, const std::vector<std::string> &urls);
