#pragma once

#include <QByteArray>
#include <QStringList>

#include <libtorrent/sha1_hash.hpp>

#include <optional>

// The web seeds (the "url-list" of BEP 19) of a .torrent, read from and put into its bytes
// without touching anything else: every other byte stays as it was, the info dictionary's
// above all, so the info-hash never changes. Any thread.
class TorrentWebSeeds
{
public:
    struct Contents
    {
        lt::sha1_hash infoHash; // the SHA-1 of the info dictionary's bytes
        QStringList urls;       // in the order listed; a lone string is one
    };

    // What the bytes say; nothing when they are no bencoded dictionary with an info dictionary.
    static std::optional<Contents> read(const QByteArray &torrent);
    // The bytes with their url-list made urls: a lone one a string, several a list, none no
    // url-list at all. A url-list that was missing goes where the sorted keys put it. Nothing
    // when the bytes are no bencoded dictionary with an info dictionary.
    static std::optional<QByteArray> replaced(const QByteArray &torrent, const QStringList &urls);
};
