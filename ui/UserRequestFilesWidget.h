#pragma once

#include <QPoint>
#include <QWidget>

class QTimer;
class QTreeView;
class TableModel;
class TransferListDelegate;
class Transfers;

// The "User requests files" page: the movie torrents that are sending payload to peers at
// this moment, with the transfer list's columns (progress hidden), refreshed every 1.5 s
// while the page is shown. A torrent leaves the list at the first refresh in which it
// sends nothing.
class UserRequestFilesWidget : public QWidget
{
    Q_OBJECT

public:
    explicit UserRequestFilesWidget(const Transfers &transfers, QWidget *parent = nullptr);
    ~UserRequestFilesWidget() override;

    TableModel *model() const { return tableModel; }
    QTreeView *view() const { return treeView; }

public slots:
    void timeout();
    void displayMenu(const QPoint &pos);

private:
    const Transfers &transfers;
    QTimer *timer;
    TableModel *tableModel;
    TransferListDelegate *delegate;
    QTreeView *treeView;
};
