#include "ui/TransferListWidget.h"

#include "core/Transfers.h"
#include "ui/TableModel.h"
#include "ui/TransferListDelegate.h"

#include <QHeaderView>

#include <algorithm>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>

TransferListWidget::TransferListWidget(const Transfers &transfers, QWidget *parent)
    : QWidget(parent)
    , transfers(transfers)
    , timer(new QTimer(this))
    , tableModel(new TableModel(this))
    , delegate(new TransferListDelegate(this))
    , treeView(makeTransferView(this, tableModel, delegate))
{
    connect(treeView, &QWidget::customContextMenuRequested, this, &TransferListWidget::displayMenu);
    connect(timer, &QTimer::timeout, this, &TransferListWidget::timeout);
    timer->start(2000);
}

TransferListWidget::~TransferListWidget() = default;

QTreeView *TransferListWidget::makeTransferView(QWidget *page, TableModel *model,
                                                TransferListDelegate *delegate)
{
    auto *view = new QTreeView(page);
    view->setItemDelegate(delegate);
    view->setModel(model);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setRootIsDecorated(false);
    // Every row is the delegate's 20 pixels: the view need not ask thousands of rows.
    view->setUniformRowHeights(true);
    view->setColumnWidth(TableModel::Name, 150);
    view->setColumnWidth(TableModel::Progress, 180);
    // 70 pixels, or the header's text where the font needs more ("Down Speed").
    const int headerPadding = 3 * view->fontMetrics().averageCharWidth();
    for (int column = TableModel::Status; column <= TableModel::UpSpeed; ++column) {
        const QString header = model->headerData(column, Qt::Horizontal).toString();
        view->setColumnWidth(column, std::max(70, view->fontMetrics().horizontalAdvance(header) + headerPadding));
    }
    view->setColumnWidth(TableModel::Http, 160);
    // A path loses its middle: the file's name stays in sight.
    view->setTextElideMode(Qt::ElideMiddle);
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 25, 0, 0);
    layout->addWidget(view);
    view->setContextMenuPolicy(Qt::CustomContextMenu);
    return view;
}

void TransferListWidget::timeout()
{
    if (!isVisible())
        return;
    // Thousands of seeded files sit idle: only rows whose torrent came, went or changed are
    // touched, so a refresh costs what changed rather than what is listed.
    if (transfers.listVersion() != rowsVersion) {
        rowsVersion = transfers.listVersion();
        tableModel->updateRows(transfers.of(tableModel->synchronise(transfers.hashes())));
    }
    tableModel->updateRows(transfers.changedSince(statusMark));
    tableModel->updateRows(transfers.httpChangedSince(httpMark));
}

void TransferListWidget::displayMenu(const QPoint &)
{
}
