#include "ui/OnlineUserDialog.h"

#include "engine/TorrentManager.h"
#include "models/ItemModel.h"
#include "ui/SizeHintItemDelegate.h"
#include "resources/Pictures.h"
#include "util/DisplayFormat.h"

#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>

#include <libtorrent/peer_info.hpp>

OnlineUserDialog::OnlineUserDialog(TorrentManager &engine, QWidget *parent)
    : QWidget(parent)
    , engine(engine)
    , treeView(new QTreeView(this))
    , itemModel(new ItemModel({QObject::tr("IP"), QObject::tr("FileName"), QObject::tr("Connection"),
                               QObject::tr("Client"), QObject::tr("Progress"),
                               QObject::tr("Down Speed"), QObject::tr("Up Speed"),
                               QObject::tr("Downloaded"), QObject::tr("Uploaded")},
                              this))
    , delegate(new SizeHintItemDelegate(this))
    , timer(new QTimer(this))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 25, 0, 0);
    treeView->setModel(itemModel);
    treeView->setItemDelegate(delegate);
    treeView->setSortingEnabled(true);
    treeView->setRootIsDecorated(false);
    treeView->setUniformRowHeights(true);
    layout->addWidget(treeView);
    connect(timer, &QTimer::timeout, this, &OnlineUserDialog::timeout);
    timer->start(2000);
}

OnlineUserDialog::~OnlineUserDialog() = default;

QString OnlineUserDialog::connectionText(const lt::peer_info &peer)
{
    if (peer.connection_type == lt::peer_info::web_seed)
        return tr("Web seed");
    if (peer.connection_type == lt::peer_info::http_seed)
        return tr("Http seed");
    if (peer.connection_type == lt::peer_info::standard_bittorrent)
        return (peer.flags & lt::peer_info::utp_socket) ? tr("Bittorrent utp")
                                                        : tr("Standard bittorrent");
    return {};
}

QIcon OnlineUserDialog::flag(const QString &country)
{
    auto cached = flags.find(country);
    if (cached == flags.end())
        cached = flags.insert(country, flagIcon(country));
    return cached.value();
}

void OnlineUserDialog::timeout()
{
    if (!isVisible() || collecting)
        return;
    collecting = true;
    engine.collectPeers(this, [this](std::vector<TorrentManager::MoviePeers> &torrents) {
        collecting = false;
        showPeers(torrents);
    });
}

void OnlineUserDialog::showPeers(const std::vector<TorrentManager::MoviePeers> &torrents)
{
    struct Peer
    {
        QString country;
        QVariantList values;
    };
    std::vector<Peer> peers;
    for (const TorrentManager::MoviePeers &torrent : torrents) {
        for (const lt::peer_info &peer : torrent.peers) {
            peers.push_back({engine.peerCountry(peer),
                             {QString::fromStdString(peer.ip.address().to_string()),
                              torrent.moviePath, connectionText(peer),
                              QString::fromUtf8(peer.client.data(), qsizetype(peer.client.size())),
                              QString::asprintf("%0.1f%%", double(peer.progress) * 100),
                              formatSpeed(peer.payload_down_speed),
                              formatSpeed(peer.payload_up_speed),
                              formatSize(quint64(std::max<std::int64_t>(peer.total_download, 0))),
                              formatSize(quint64(std::max<std::int64_t>(peer.total_upload, 0)))}});
        }
    }
    itemModel->setRowCount(int(peers.size()));
    // New rows carry no flag yet; "?" is no country code, so each of them gets one below.
    const qsizetype previous = rowCountries.size();
    rowCountries.resize(qsizetype(peers.size()));
    for (qsizetype row = previous; row < rowCountries.size(); ++row)
        rowCountries[row] = QStringLiteral("?");
    for (int row = 0; row < int(peers.size()); ++row) {
        const Peer &peer = peers[std::size_t(row)];
        // What a row shows already is not set again, so unchanged rows are not repainted.
        if (rowCountries.at(row) != peer.country) {
            itemModel->setData(itemModel->index(row, 0), flag(peer.country), Qt::DecorationRole);
            rowCountries[row] = peer.country;
        }
        if (itemModel->rowValues(row) != peer.values)
            itemModel->setRowValues(row, peer.values);
    }
}
