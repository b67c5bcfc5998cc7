/*
 * Turns a magnet link or the path of a .torrent into torrent metadata in memory. The scheme
 * decides the way: a magnet is parsed and its web seed is cut from the raw link text, and any
 * other text goes to the file reader. Parse errors arrive in an error code and end as a null
 * pointer.
 */
#include "engine/LinkMetadata.h"

#include "engine/EngineLog.h"
#include "engine/ResumeDataStore.h"
#include "util/FileHelpers.h"

#include <QDebug>

#include <libtorrent/add_torrent_params.hpp>
#include <libtorrent/error_code.hpp>
#include <libtorrent/magnet_uri.hpp>
#include <libtorrent/torrent_info.hpp>

std::unique_ptr<lt::torrent_info> metadataOfLink(const QString &link)
{
    lt::error_code ec;
    const QLatin1String scheme("magnet:");
    if (link.startsWith(scheme, Qt::CaseInsensitive)) {
        // The library's parser knows the scheme in lower case only.
        const QString normalized = scheme + link.mid(scheme.size());
        const lt::add_torrent_params magnet = lt::parse_magnet_uri(normalized.toStdString(), ec);
        if (ec)
            return nullptr;
        // Built from the info-hashes alone, so is_valid() is false, and downloadParams then copies
        // the trackers and web seeds one by one.
        auto metadata = std::make_unique<lt::torrent_info>(magnet.info_hashes);
        for (const std::string &tracker : magnet.trackers)
            metadata->add_tracker(tracker, 0);
        const QString seed = parseHttpSeed(link);
        if (!seed.isEmpty())
            metadata->add_url_seed(seed.toStdString());
        return metadata;
    }
    return metadataOfFile(link);
}

std::unique_ptr<lt::torrent_info> metadataOfFile(const QString &path)
{
    // Read as every small file is: a FIFO at the path must not stop the caller.
    const std::optional<SmallFile> file = readSmallFile(path, ResumeDataStore::kReadLimit);
    if (!file)
        return nullptr;
    lt::error_code ec;
    auto metadata = std::make_unique<lt::torrent_info>(lt::span<const char>(file->data.constData(), file->data.size()),
                                                       ec, lt::from_span);
    if (ec)
        return nullptr;
    return metadata;
}

QString parseHttpSeed(const QString &link)
{
    const QString key = QStringLiteral("&http_seed=");
    const qsizetype at = link.indexOf(key);
    // Nothing ends the seed but the end of the link: "&http_seed=u&tr=t" gives "u&tr=t", still
    // percent-encoded if it was.
    const QString seed = at < 0 ? QString() : link.mid(at + key.size());
    qCDebug(zrimEngine) << Q_FUNC_INFO << seed;
    return seed;
}
