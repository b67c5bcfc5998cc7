#pragma once

#include <QPoint>
#include <QWidget>

class QTimer;
class QTreeView;
class TableModel;
class TransferListDelegate;
class Transfers;

// The "Downloading files" page: every movie torrent with its movie's path, size, progress
// bar, state, seeds, peers, payload rates and what HTTP sends of it, as the core reports
// them, refreshed every 2 s while the page is shown.
class TransferListWidget : public QWidget
{
    Q_OBJECT

public:
    explicit TransferListWidget(const Transfers &transfers, QWidget *parent = nullptr);
    ~TransferListWidget() override;

    TableModel *model() const { return tableModel; }
    QTreeView *view() const { return treeView; }

    // The transfer view as both transfer pages build it, inside a vertical layout with a
    // 25-pixel top margin on the page.
    static QTreeView *makeTransferView(QWidget *page, TableModel *model,
                                       TransferListDelegate *delegate);

public slots:
    // Refreshes the rows when the page is visible.
    void timeout();
    // The list has no context menu.
    void displayMenu(const QPoint &pos);

private:
    const Transfers &transfers;
    QTimer *timer;
    // The list version the rows were last matched with, and the newest change the rows show.
    quint64 rowsVersion = ~quint64(0);
    quint64 statusMark = 0;
    quint64 httpMark = 0;
    TableModel *tableModel;
    TransferListDelegate *delegate;
    QTreeView *treeView;
};
