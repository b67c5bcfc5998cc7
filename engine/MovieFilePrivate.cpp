/*
 * Keeps the piece tables of a torrent's movie and steers which piece is fetched first. Both
 * constructors fill the tables through take(). seekToIndex() then looks for a piece that is still
 * absent and passes it to updateToIndex(), which rewrites the priority list and sends it whole to
 * the torrent.
 */
#include "engine/MovieFilePrivate.h"

#include "engine/EngineLog.h"

#include <QDebug>

#include <libtorrent/torrent_info.hpp>
#include <libtorrent/torrent_status.hpp>

namespace {

QBitArray toBitArray(const lt::typed_bitfield<lt::piece_index_t> &bits, int size)
{
    QBitArray result(size);
    // Bits past the end of a shorter bitfield stay false.
    for (int i = 0; i < size && i < bits.size(); ++i)
        result.setBit(i, bits.get_bit(lt::piece_index_t(i)));
    return result;
}

} // namespace

MovieFilePrivate::MovieFilePrivate(const lt::torrent_handle &handle, const QStringList &movieExts)
    : torrent(handle)
{
    if (!handle.is_valid())
        return;
    // One status query answers the movie, the piece count and the present pieces.
    const lt::torrent_status status = handle.status(lt::torrent_handle::query_torrent_file
                                                    | lt::torrent_handle::query_save_path
                                                    | lt::torrent_handle::query_pieces);
    // The status holds only a weak pointer, which is empty while the torrent has no metadata;
    // take() is then skipped.
    const std::shared_ptr<const lt::torrent_info> info = status.torrent_file.lock();
    if (info)
        take(*info, QString::fromStdString(status.save_path), status.pieces, movieExts);
}

MovieFilePrivate::MovieFilePrivate(const lt::torrent_handle &handle, const lt::torrent_info &info,
                                   const QString &saveFolder,
                                   const lt::typed_bitfield<lt::piece_index_t> &present,
                                   const QStringList &movieExts)
    : torrent(handle)
{
    take(info, saveFolder, present, movieExts);
}

void MovieFilePrivate::take(const lt::torrent_info &info, const QString &saveFolder,
                            const lt::typed_bitfield<lt::piece_index_t> &present, const QStringList &movieExts)
{
    movie = MovieInfo(info, saveFolder, movieExts);
    if (movie.index < 0)
        return;
    pieceCount = info.num_pieces();
    // Everything starts as unwanted, so other files in the torrent are not fetched; updateToIndex
    // raises the movie's pieces.
    priorities.assign(static_cast<std::size_t>(pieceCount), lt::dont_download);
    finishedPieces.resize(pieceCount);
    pieces = present;
    havePieces = toBitArray(pieces, pieceCount);
}

void MovieFilePrivate::seekToIndex(int start)
{
    if (!torrent.is_valid()) {
        qCWarning(zrimEngine) << Q_FUNC_INFO << "Invalid handle!";
        return;
    }
    if (torrent.status({}).is_finished)
        return;

    // An index outside the torrent is never looked up; updateToIndex refuses it.
    const bool startPresent = start >= 0 && start < pieceCount
                              && torrent.have_piece(lt::piece_index_t(start));
    int target = start;
    if (startPresent) {
        const qint64 movieEnd = movie.fileEntry.offset + movie.fileEntry.size;
        // Rounded up to one past the movie's last piece: with pieces of 256 bytes, a movie ending
        // at byte 1000 gives 4, so pieces up to 3 are looked at.
        const int end = static_cast<int>((movieEnd + movie.pieceLength - 1) / movie.pieceLength);
        pieces = torrent.status(lt::torrent_handle::query_pieces).pieces;
        const auto present = [this](int piece) {
            return piece < pieces.size() && pieces.get_bit(lt::piece_index_t(piece));
        };
        while (target < end && present(target))
            ++target;
        // Everything from start to the movie's end is present, so the search wraps to piece 0 and
        // stops before start. With 6 to 9 of 10 present and 0 to 2 as well, the target is 3; with
        // no gap, the priorities stay as they are.
        if (target >= end) {
            target = 0;
            while (target < start && present(target))
                ++target;
            if (target >= start)
                return;
        }
    }
    updateToIndex(target);
}

void MovieFilePrivate::updateToIndex(int index)
{
    // A piece outside the torrent would write past the priority list.
    if (index < 0 || index >= pieceCount) {
        qCWarning(zrimEngine) << Q_FUNC_INFO << "Piece out of range:" << index;
        return;
    }
    want = index;
    const qint64 offset = movie.fileEntry.offset;
    const qint64 movieEnd = offset + movie.fileEntry.size;
    const qint64 first = offset / movie.pieceLength;
    qint64 last = movieEnd / movie.pieceLength;
    // A movie ending exactly on a piece border has no byte in the next piece: 1024 / 256 is 4, but
    // the last piece is 3.
    if (movieEnd % movie.pieceLength == 0)
        --last;
    for (qint64 piece = first; piece <= last && piece < pieceCount; ++piece)
        priorities[static_cast<std::size_t>(piece)] = lt::low_priority;
    // Set after the loop, which would otherwise lower it again; the loop also takes an earlier
    // wanted movie piece back from top priority.
    priorities[static_cast<std::size_t>(index)] = lt::top_priority;
    torrent.prioritize_pieces(priorities);
    qCDebug(zrimEngine) << Q_FUNC_INFO << "Range: " << last + 1 << "Want:" << index;
}

void MovieFilePrivate::finished(int pieceIndex)
{
    qCDebug(zrimEngine) << Q_FUNC_INFO << pieceIndex;
    // Only recorded here; seekToIndex asks the torrent itself which pieces are present.
    if (pieceIndex >= 0 && pieceIndex < pieceCount)
        finishedPieces.setBit(pieceIndex);
}

void MovieFilePrivate::readFinished(int pieceIndex, const QByteArray &data)
{
    qCDebug(zrimEngine).noquote() << Q_FUNC_INFO
                       << QStringLiteral("Index: %1, size: %2").arg(pieceIndex).arg(data.size());
}
