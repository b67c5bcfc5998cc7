#pragma once

#include "core/Transfers.h"

#include <QHash>
#include <QIcon>
#include <QStringList>
#include <QWidget>

#include <vector>

class ItemModel;
class QTimer;
class QTreeView;
class SizeHintItemDelegate;

// The "Online users" page: every connected peer of every movie torrent with its country
// flag, address, the movie it is connected for, connection kind, client, progress, rates
// and totals, then every HTTP viewer with its flag, address, file, "HTTP" as its kind, since
// when it is connected, its rate and the bytes it has had, as the core reports them.
// Refreshed every 2 s while the page is shown; a row is its place in that refresh's list.
class OnlineUserDialog : public QWidget
{
    Q_OBJECT

public:
    explicit OnlineUserDialog(const Transfers &transfers, QWidget *parent = nullptr);
    ~OnlineUserDialog() override;

    ItemModel *model() const { return itemModel; }
    QTreeView *view() const { return treeView; }

    // "Standard bittorrent", "Web seed", "Http seed", "Bittorrent utp"; empty for another kind.
    static QString connectionText(PeerStatus::Connection connection);
    // The connection kind of an HTTP viewer.
    static QString httpConnectionText();

public slots:
    // Asks for the peers when the page is visible and no answer is awaited; the rows change
    // when the answer comes.
    void timeout();

private:
    QIcon flag(const QString &country);
    // The peers, then the HTTP viewers.
    void showUsers(const std::vector<PeerStatus> &peers, const std::vector<HttpViewerStatus> &viewers);
    void showRow(int row, const QString &country, const QVariantList &values);

    const Transfers &transfers;
    QTreeView *treeView;
    ItemModel *itemModel;
    SizeHintItemDelegate *delegate;
    QTimer *timer;
    bool collecting = false;
    // The country each row's flag shows, so unchanged flags are not set again.
    QStringList rowCountries;
    QHash<QString, QIcon> flags;
};
