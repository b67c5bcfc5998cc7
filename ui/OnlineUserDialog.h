#pragma once

#include <QHash>
#include <QIcon>
#include <QStringList>
#include <QWidget>

#include <libtorrent/fwd.hpp>

class ItemModel;
class QTimer;
class QTreeView;
class SizeHintItemDelegate;
class TorrentManager;

// The "Online users" page: every connected peer of every movie torrent with its country
// flag, address, the movie it is connected for, connection kind, client, progress, rates
// and totals. Refreshed every 2 s while the page is shown; a peer's row is its place in
// that refresh's list.
class OnlineUserDialog : public QWidget
{
    Q_OBJECT

public:
    explicit OnlineUserDialog(TorrentManager &engine, QWidget *parent = nullptr);
    ~OnlineUserDialog() override;

    ItemModel *model() const { return itemModel; }
    QTreeView *view() const { return treeView; }

    // "Standard bittorrent", "Web seed", "Http seed", "Bittorrent utp" for the library's
    // connection type and flags of a peer.
    static QString connectionText(const lt::peer_info &peer);

public slots:
    void timeout();

private:
    QIcon flag(const QString &country);

    TorrentManager &engine;
    QTreeView *treeView;
    ItemModel *itemModel;
    SizeHintItemDelegate *delegate;
    QTimer *timer;
    // The country each row's flag shows, so unchanged flags are not set again.
    QStringList rowCountries;
    QHash<QString, QIcon> flags;
};
