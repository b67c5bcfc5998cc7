#pragma once

#include "core/Transfers.h"

#include <QAbstractTableModel>
#include <QList>
#include <QString>
#include <QStringList>

#include <libtorrent/sha1_hash.hpp>

#include <unordered_map>
#include <vector>

// The rows of the transfer list and the user requests page: one row per torrent, keyed by
// its info-hash, with the movie's path, size, progress, state, seeds, peers and payload
// rates, and what HTTP sends of the movie. Rows keep their place between refreshes: synchronise() removes and appends rows,
// updateRow() rewrites one row's cells in place.
class TableModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    enum Column { Name, Size, Progress, Status, Seeds, Peers, DownSpeed, UpSpeed, Http };

    explicit TableModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    // The cell texts, display role only.
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    // Appends count rows whose info-hashes are the first count pending ones.
    bool insertRows(int row, int count, const QModelIndex &parent = {}) override;
    bool removeRows(int row, int count, const QModelIndex &parent = {}) override;

    // Makes the rows the given torrents: rows of torrents no longer listed go, the rest keep
    // their order, and torrents without a row are appended (empty) in the list's order.
    // Returns the appended torrents.
    QList<lt::sha1_hash> synchronise(const QList<lt::sha1_hash> &hashes);
    QList<lt::sha1_hash> rowHashes() const;
    // Replaces the fields of the row with the figures' info-hash and announces the row as
    // changed when any field differs; nothing when there is no such row.
    void updateRow(const TransferStatus &record);
    // The same for many records, announced as one change from the first to the last row
    // that changed (none when nothing did): thousands of rows filled at once cost the view
    // one repaint rather than one per row.
    void updateRows(const std::vector<TransferStatus> &records);

    // "Paused" for a paused torrent, otherwise the name of its state.
    static QString statusText(const TransferStatus &record);
    // The HTTP rate and the bytes HTTP sent ("1.2 MB/S (35.0 MB sent)"); empty for a movie
    // HTTP never sent.
    static QString httpText(const TransferStatus &record);

private:
    void indexRows();

    QStringList headers;
    std::vector<TransferStatus> rows;
    QList<lt::sha1_hash> pending;
    // Row of each info-hash, so thousands of rows update without a search each.
    std::unordered_map<lt::sha1_hash, int> rowOf;
};
