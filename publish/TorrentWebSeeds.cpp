/*
 * Finds and rewrites the web seed list of a bencoded .torrent. Both entry points first pass the
 * bytes through decodeTorrent(), which gives the root dictionary or nothing. The nodes point into
 * the caller's byte array instead of owning a copy, so that array has to outlive them.
 */
#include "publish/TorrentWebSeeds.h"

#include <libtorrent/bdecode.hpp>
#include <libtorrent/hasher.hpp>

#include <libtorrent/string_view.hpp>

namespace {

const lt::string_view kUrlList = "url-list";

// The top-level dictionary of a .torrent, when it has an info dictionary.
std::optional<lt::bdecode_node> decodeTorrent(const QByteArray &torrent)
{
    lt::error_code ec;
    lt::bdecode_node root = lt::bdecode({torrent.constData(), torrent.size()}, ec);
    if (ec || root.type() != lt::bdecode_node::dict_t || root.dict_find_dict("info").type() != lt::bdecode_node::dict_t)
        return std::nullopt;
    return root;
}

void appendString(QByteArray &out, lt::string_view text)
{
    out += QByteArray::number(qsizetype(text.size()));
    out += ':';
    out.append(text.data(), qsizetype(text.size()));
}

// data_section() spans the value's whole encoding, delimiters included, so the info dictionary is
// copied byte for byte and hashes the same.
void appendRaw(QByteArray &out, const lt::bdecode_node &node)
{
    const lt::span<const char> bytes = node.data_section();
    out.append(bytes.data(), qsizetype(bytes.size()));
}

void appendUrlList(QByteArray &out, const QStringList &urls)
{
    appendString(out, kUrlList);
    if (urls.size() == 1) {
        appendString(out, lt::string_view(urls.first().toStdString()));
        return;
    }
    out += 'l';
    for (const QString &url : urls)
        appendString(out, lt::string_view(url.toStdString()));
    out += 'e';
}

} // namespace

std::optional<TorrentWebSeeds::Contents> TorrentWebSeeds::read(const QByteArray &torrent)
{
    const std::optional<lt::bdecode_node> root = decodeTorrent(torrent);
    if (!root)
        return std::nullopt;
    Contents contents;
    const lt::span<const char> info = root->dict_find_dict("info").data_section();
    contents.infoHash = lt::hasher(info).final();
    // A missing key gives a node of type none, which both the string and the list case pass over,
    // so urls stays empty.
    const lt::bdecode_node seeds = root->dict_find(kUrlList);
    if (seeds.type() == lt::bdecode_node::string_t)
        contents.urls.append(QString::fromStdString(std::string(seeds.string_value())));
    for (int i = 0; seeds.type() == lt::bdecode_node::list_t && i < seeds.list_size(); ++i) {
        const lt::bdecode_node seed = seeds.list_at(i);
        if (seed.type() == lt::bdecode_node::string_t)
            contents.urls.append(QString::fromStdString(std::string(seed.string_value())));
    }
    return contents;
}

std::optional<QByteArray> TorrentWebSeeds::replaced(const QByteArray &torrent, const QStringList &urls)
{
    const std::optional<lt::bdecode_node> root = decodeTorrent(torrent);
    if (!root)
        return std::nullopt;
    QByteArray out;
    out.reserve(torrent.size() + 100 * urls.size());
    out += 'd';
    // With no urls the key counts as placed from the start: the old list is dropped and none is
    // written.
    bool placed = urls.isEmpty();
    for (int i = 0; i < root->dict_size(); ++i) {
        const auto [key, value] = root->dict_at(i);
        if (key == kUrlList)
            continue;
        // Keys are sorted by their bytes; the url-list goes before the first that follows it.
        if (!placed && key > kUrlList) {
            appendUrlList(out, urls);
            placed = true;
        }
        appendString(out, key);
        appendRaw(out, value);
    }
    // Still open when no key sorts after url-list, as with only announce and info.
    if (!placed)
        appendUrlList(out, urls);
    out += 'e';
    return out;
}
