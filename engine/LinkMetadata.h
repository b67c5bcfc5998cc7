#pragma once

#include <QString>

#include <libtorrent/fwd.hpp>

#include <memory>

// The torrent a link names: a magnet link (any letter case of "magnet:") knows only the
// info-hash, its trackers (all in tier 0) and its web seed (parseHttpSeed); anything else
// is the path of a .torrent file. nullptr when the link does not parse or the file does not
// load.
std::unique_ptr<lt::torrent_info> metadataOfLink(const QString &link);

// The web seed a link carries after "&http_seed=" (taken as is, up to the end of the
// link), or a null text.
QString parseHttpSeed(const QString &link);
