/*
 * Holds the transfer records in a vector, one per row, and formats them into cell texts when a
 * view asks. synchronise() decides which rows exist and updateRows() fills them; it has to be
 * called in that order, because a record without a row is skipped. The pending list hands the new
 * info-hashes to insertRows(), and rowOf gives the position of each hash, so it is rebuilt after
 * every insertion and removal.
 */
#include "ui/TableModel.h"

#include "util/DisplayFormat.h"

#include <algorithm>
#include <climits>

namespace {

// Translated once, on first use, after the translators are installed.
const QStringList &stateNames()
{
    // The position is the numeric value of the record's state, by which statusText() looks the
    // name up: 3 reads "Downloading". Reordering the list would mislabel the rows.
    static const QStringList names{
        TableModel::tr("Checking (q)"), TableModel::tr("Checking"),
        TableModel::tr("Download metadata"), TableModel::tr("Downloading"),
        TableModel::tr("Finished"), TableModel::tr("Seeding"),
        TableModel::tr("Allocating"), TableModel::tr("Checking (r)"),
    };
    return names;
}

} // namespace

// The titles must stand in the order of the Column enum, since data() picks a cell by that number;
// their count is also the column count.
TableModel::TableModel(QObject *parent)
    : QAbstractTableModel(parent)
    , headers{tr("Name"), tr("Size"), tr("Progress"), tr("Status"),
              tr("Seeds"), tr("Peers"), tr("Down Speed"), tr("Up Speed"), tr("HTTP")}
{
}

int TableModel::rowCount(const QModelIndex &parent) const
{
    // Rows have no children; a number other than 0 under a valid parent would make the table look
    // like a tree.
    return parent.isValid() ? 0 : int(rows.size());
}

int TableModel::columnCount(const QModelIndex &) const
{
    return int(headers.size());
}

QVariant TableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0
        && section < headers.size())
        return headers.at(section);
    return {};
}

QVariant TableModel::data(const QModelIndex &index, int role) const
{
    // isValid() already rules out negative rows and columns, so only the upper bounds are left to
    // test.
    if (role != Qt::DisplayRole || !index.isValid() || index.row() >= int(rows.size())
        || index.column() >= headers.size())
        return {};
    const TransferStatus &row = rows.at(std::size_t(index.row()));
    switch (index.column()) {
    case Name:
        return row.moviePath;
    case Size:
        return formatSize(quint64(std::max<std::int64_t>(row.wanted, 0)));
    case Progress:
        return formatProgress(quint64(std::max<std::int64_t>(row.wantedDone, 0)),
                              quint64(std::max<std::int64_t>(row.wanted, 0)));
    case Status:
        return statusText(row);
    case Seeds:
        return row.seeds;
    case Peers:
        return row.peers;
    case DownSpeed:
        return formatSpeed(row.downloadRate);
    case UpSpeed:
        return formatSpeed(row.uploadRate);
    case Http:
        return httpText(row);
    }
    return {};
}

Qt::ItemFlags TableModel::flags(const QModelIndex &index) const
{
    // The root is no cell: no flags, as views and the model tester expect of a table.
    if (!index.isValid())
        return Qt::NoItemFlags;
    return QAbstractTableModel::flags(index) | Qt::ItemIsEditable;
}

bool TableModel::insertRows(int row, int count, const QModelIndex &parent)
{
    // Rows can only be appended, and only for hashes waiting in pending: with 5 rows, row must be
    // 5.
    if (parent.isValid() || count < 1 || count > pending.size() || row != int(rows.size()))
        return false;
    // Qt takes the last row inclusively: 3 rows added at 5 are 5 to 7.
    beginInsertRows(parent, row, row + count - 1);
    for (int i = 0; i < count; ++i) {
        TransferStatus added;
        added.hash = pending.at(i);
        rows.push_back(added);
    }
    // Done before the end is announced, so code reacting to the new rows finds rowOf already
    // matching them.
    indexRows();
    endInsertRows();
    return true;
}

bool TableModel::removeRows(int row, int count, const QModelIndex &parent)
{
    if (parent.isValid() || row < 0 || count < 1 || row + count > int(rows.size()))
        return false;
    beginRemoveRows(parent, row, row + count - 1);
    rows.erase(rows.begin() + row, rows.begin() + row + count);
    // Rows after the gap have moved up, so their stored positions are stale until this rebuild.
    indexRows();
    endRemoveRows();
    return true;
}

// Rows whose torrent is still listed stay where they are, the others go, and the listed
// torrents without a row are appended in the list's order. Gone rows are removed in runs, so
// thousands of rows cost a few removals rather than one each.
QList<lt::sha1_hash> TableModel::synchronise(const QList<lt::sha1_hash> &hashes)
{
    std::unordered_map<lt::sha1_hash, bool> listed; // info-hash -> has a row
    listed.reserve(std::size_t(hashes.size()));
    for (const lt::sha1_hash &hash : hashes)
        listed.emplace(hash, false);
    int row = 0;
    // With rows A B C D and the list A D E, A is kept, then end runs from 1 to 3 and B and C go in
    // one removal. D is now row 1, which is why the loop continues without advancing. E is left
    // for the second pass.
    while (row < int(rows.size())) {
        int end = row;
        while (end < int(rows.size()) && !listed.contains(rows.at(std::size_t(end)).hash))
            ++end;
        if (end > row) {
            removeRows(row, end - row);
            continue;
        }
        listed[rows.at(std::size_t(row)).hash] = true;
        ++row;
    }
    pending.clear();
    for (const lt::sha1_hash &hash : hashes) {
        auto entry = listed.find(hash);
        if (entry != listed.end() && !entry->second) {
            pending.append(hash);
            entry->second = true; // a hash listed twice gets one row
        }
    }
    // insertRows() reads the hashes from pending, so the list must be complete by now.
    if (!pending.isEmpty())
        insertRows(int(rows.size()), int(pending.size()));
    QList<lt::sha1_hash> appended;
    // Hands the hashes to the caller and leaves pending empty, so a later insertRows() from
    // elsewhere is refused.
    appended.swap(pending);
    return appended;
}

QList<lt::sha1_hash> TableModel::rowHashes() const
{
    QList<lt::sha1_hash> hashes;
    hashes.reserve(qsizetype(rows.size()));
    for (const TransferStatus &row : rows)
        hashes.append(row.hash);
    return hashes;
}

void TableModel::updateRow(const TransferStatus &record)
{
    updateRows({record});
}

void TableModel::updateRows(const std::vector<TransferStatus> &records)
{
    // Start values that the first changed row replaces in both directions; last still at -1 means
    // nothing changed.
    int first = INT_MAX;
    int last = -1;
    for (const TransferStatus &record : records) {
        const auto found = rowOf.find(record.hash);
        if (found == rowOf.end())
            continue;
        TransferStatus &row = rows[std::size_t(found->second)];
        if (row == record)
            continue;
        row = record;
        first = std::min(first, found->second);
        last = std::max(last, found->second);
    }
    // The range may include unchanged rows: changes in rows 2 and 7 are announced as 2 to 7.
    if (last >= 0)
        emit dataChanged(index(first, 0), index(last, columnCount() - 1));
}

void TableModel::indexRows()
{
    rowOf.clear();
    rowOf.reserve(rows.size());
    for (std::size_t row = 0; row < rows.size(); ++row)
        rowOf.emplace(rows[row].hash, int(row));
}

QString TableModel::httpText(const TransferStatus &record)
{
    // A movie that was sent earlier but is idle now still shows its total; the cell is empty only
    // when both figures are zero or less.
    if (record.httpBytes <= 0 && record.httpRate <= 0)
        return {};
    return tr("%1 (%2 sent)").arg(formatWideSpeed(record.httpRate), formatSize(quint64(std::max<std::int64_t>(record.httpBytes, 0))));
}

QString TableModel::statusText(const TransferStatus &record)
{
    // Tested first, so a paused torrent reads "Paused" whatever its state.
    if (record.paused)
        return tr("Paused");
    // value() gives an empty text for a state outside the list, where at() would fail.
    return stateNames().value(int(record.state));
}
