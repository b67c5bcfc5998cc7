/*
 * Shows a snapshot of the sending torrents in a table built by the download page's own view maker.
 * A timer drives it: at a tick on a visible page, the rows are first matched to the snapshot's
 * hashes and then filled from it. The Transfers object is held by reference and must outlive the
 * widget.
 */
#include "ui/UserRequestFilesWidget.h"

#include "core/Transfers.h"
#include "ui/TableModel.h"
#include "ui/TransferListDelegate.h"
#include "ui/TransferListWidget.h"

#include <QHeaderView>
#include <QTimer>
#include <QTreeView>

// The model and the delegate must stay declared before treeView, whose initialiser already uses
// them.
UserRequestFilesWidget::UserRequestFilesWidget(const Transfers &transfers, QWidget *parent)
    : QWidget(parent)
    , transfers(transfers)
    , timer(new QTimer(this))
    , tableModel(new TableModel(this))
    , delegate(new TransferListDelegate(this))
    , treeView(TransferListWidget::makeTransferView(this, tableModel, delegate))
{
    // The header keeps sections at least as wide as its minimum unless told otherwise.
    treeView->header()->setMinimumSectionSize(0);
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
    const std::vector<TransferStatus> sending = transfers.sending();
    QList<lt::sha1_hash> hashes;
    hashes.reserve(qsizetype(sending.size()));
    for (const TransferStatus &torrent : sending)
        hashes.append(torrent.hash);
    // Both calls take the same snapshot, so rows and values describe one moment.
    tableModel->synchronise(hashes);
    tableModel->updateRows(sending);
}

void UserRequestFilesWidget::displayMenu(const QPoint &)
{
}
