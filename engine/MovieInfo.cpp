/*
 * Walks a torrent's files in order and records the first with a movie suffix. The handle
 * constructor only fetches metadata and save folder, then passes both to the metadata constructor.
 */
#include "engine/MovieInfo.h"

#include "util/FileHelpers.h"

#include <QDir>

#include <libtorrent/torrent_handle.hpp>
#include <libtorrent/torrent_info.hpp>
#include <libtorrent/torrent_status.hpp>

MovieInfo::MovieInfo(const lt::torrent_handle &handle, const QStringList &movieExts)
{
    if (!handle.is_valid())
        return;
    const lt::torrent_status status =
        handle.status(lt::torrent_handle::query_torrent_file | lt::torrent_handle::query_save_path);
    // The status holds the metadata weakly: lock() keeps it alive during the search, or gives null
    // and the defaults stay.
    if (const std::shared_ptr<const lt::torrent_info> info = status.torrent_file.lock())
        *this = MovieInfo(*info, QString::fromStdString(status.save_path), movieExts);
}

MovieInfo::MovieInfo(const lt::torrent_info &info, const QString &saveFolder, const QStringList &movieExts)
{
    if (!info.is_valid())
        return;
    const lt::file_storage &files = info.files();
    for (const lt::file_index_t file : files.file_range()) {
        const std::string inside = files.file_path(file);
        const QString native = QDir::toNativeSeparators(
            saveFolder + QLatin1Char('/') + QString::fromStdString(inside));
        if (!movieExts.contains(fileSuffix(fileNamePart(native))))
            continue;
        // Members are written only on a match, so a search without one leaves index -1 and the
        // default path together.
        index = static_cast<int>(file);
        fileEntry = {inside, files.file_offset(file), files.file_size(file)};
        pieceLength = info.piece_length();
        path = native;
        return;
    }
}
