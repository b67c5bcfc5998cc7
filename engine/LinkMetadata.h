#pragma once

#include <QString>

#include <libtorrent/fwd.hpp>

#include <memory>

// The torrent a link names: a magnet link (any letter case of "magnet:") knows only the
// info-hash, its trackers (all in tier 0) and its web seed (parseHttpSeed); anything else
// is the path of a .torrent file. nullptr when the link does not parse or the file does not
// load.
std::unique_ptr<lt::torrent_info> metadataOfLink(const QString &link);

// The .torrent file at path, read as every small file is and up to the engine's limit
// (ResumeDataStore::kReadLimit); nullptr when it cannot be read or does not parse.
std::unique_ptr<lt::torrent_info> metadataOfFile(const QString &path);

// The web seed a link carries after "&http_seed=" (taken as is, up to the end of the
// link), or a null text.
QString parseHttpSeed(const QString &link);
