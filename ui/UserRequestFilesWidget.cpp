/*
 * Lists the torrents with a payload upload rate above zero, asking the engine for them anew at
 * each tick instead of following changes. The view and its columns come from TransferListWidget,
 * with the progress column folded away.
 */
#include "ui/UserRequestFilesWidget.h"

#include "engine/TorrentManager.h"
#include "ui/TableModel.h"
#include "ui/TransferListDelegate.h"
#include "ui/TransferListWidget.h"

#include <QHeaderView>
#include <QTimer>
#include <QTreeView>

UserRequestFilesWidget::UserRequestFilesWidget(TorrentManager &engine, QWidget *parent)
    : QWidget(parent)
    , engine(engine)
    , timer(new QTimer(this))
    , tableModel(new TableModel(this))
    , delegate(new TransferListDelegate(this))
    , treeView(TransferListWidget::makeTransferView(this, tableModel, delegate))
{
    // The header keeps sections at least as wide as its minimum unless told otherwise.
    treeView->header()->setMinimumSectionSize(0);
    // Replaces the 180 pixels set by makeTransferView(); it must follow the lowered minimum, which
    // would otherwise hold the column open.
    treeView->setColumnWidth(TableModel::Progress, 0);
    connect(treeView, &QWidget::customContextMenuRequested, this, &UserRequestFilesWidget::displayMenu);
    connect(timer, &QTimer::timeout, this, &UserRequestFilesWidget::timeout);
    timer->start(1500);
}

UserRequestFilesWidget::~UserRequestFilesWidget() = default;

void UserRequestFilesWidget::timeout()
{
    if (!isVisible())
        return;
    const std::vector<TorrentManager::MovieStatus> torrents = engine.movieStatuses(
        TorrentManager::kStatusFlags, [](const lt::torrent_status &status) { return status.upload_payload_rate > 0; });
    std::vector<TableModel::RowRecord> sending;
    QList<lt::sha1_hash> hashes;
    for (const TorrentManager::MovieStatus &torrent : torrents) {
        sending.push_back(TableModel::recordOf(torrent.hash, torrent.moviePath, torrent.status));
        hashes.append(torrent.hash);
    }
    // Rows first, then their contents, as records without a row are skipped. If A and B were
    // sending and now B and C are, A's row goes, B moves up to row 0 and C is appended. With
    // nothing sending, the empty list clears the table. The returned hashes aren't needed, because
    // every row is refilled next.
    tableModel->synchronise(hashes);
    tableModel->updateRows(sending);
}

// The view's custom menu policy sends right-clicks here, where they end without a menu.
void UserRequestFilesWidget::displayMenu(const QPoint &)
{
}
