#pragma once

#include "engine/MovieInfo.h"

#include <QBitArray>
#include <QByteArray>

#include <libtorrent/bitfield.hpp>
#include <libtorrent/download_priority.hpp>
#include <libtorrent/torrent_handle.hpp>

#include <vector>

// The piece priorities of one torrent with a movie: only the movie's pieces are
// downloaded (priority 1) and the wanted piece first (priority 7); pieces outside the
// movie stay at 0 unless they were wanted once. A complete torrent is left alone.
// Also remembers which pieces finished. GUI thread only.
class MovieFilePrivate
{
public:
    // Finds the movie (MovieInfo, with the media suffixes given); with one, sizes the piece
    // arrays and takes the torrent's downloaded pieces. Without one (movieIndex() < 0)
    // everything stays empty.
    MovieFilePrivate(const lt::torrent_handle &handle, const QStringList &movieExts);
    // The same without asking the torrent: its metadata, save folder and present pieces
    // are known to the caller (a torrent just added in seed mode has them all).
    MovieFilePrivate(const lt::torrent_handle &handle, const lt::torrent_info &info, const QString &saveFolder,
                     const lt::typed_bitfield<lt::piece_index_t> &present, const QStringList &movieExts);

    // Wants the first absent piece at or after start (up to the movie's end), else the
    // first absent one from piece 0, and applies the priorities; does nothing when the
    // torrent is finished or every scanned piece is present.
    void seekToIndex(int start);
    // Makes index the wanted piece and hands all priorities to the torrent.
    void updateToIndex(int index);
    void finished(int pieceIndex);
    void readFinished(int pieceIndex, const QByteArray &data);

    const lt::torrent_handle &handle() const { return torrent; }
    int movieIndex() const { return movie.index; }
    const MovieInfo &movieInfo() const { return movie; }
    int wantIndex() const { return want; }

private:
    void take(const lt::torrent_info &info, const QString &saveFolder,
              const lt::typed_bitfield<lt::piece_index_t> &present, const QStringList &movieExts);

    lt::torrent_handle torrent;
    MovieInfo movie;
    QBitArray finishedPieces;
    QBitArray havePieces;
    int want = 0;
    std::vector<lt::download_priority_t> priorities;
    lt::typed_bitfield<lt::piece_index_t> pieces;
    int pieceCount = 0;
};
