#include "ui/OnlineUserDialog.h"

#include "models/ItemModel.h"
#include "resources/Pictures.h"
#include "ui/SizeHintItemDelegate.h"
#include "util/DisplayFormat.h"

#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>

OnlineUserDialog::OnlineUserDialog(const Transfers &transfers, QWidget *parent)
    : QWidget(parent)
    , transfers(transfers)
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

QString OnlineUserDialog::connectionText(PeerStatus::Connection connection)
{
    switch (connection) {
    case PeerStatus::Connection::WebSeed:
        return tr("Web seed");
    case PeerStatus::Connection::HttpSeed:
        return tr("Http seed");
    case PeerStatus::Connection::BitTorrentUtp:
        return tr("Bittorrent utp");
    case PeerStatus::Connection::BitTorrent:
        return tr("Standard bittorrent");
    case PeerStatus::Connection::Other:
        break;
    }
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
    transfers.collectPeers(this, [this](std::vector<PeerStatus> &peers) {
        collecting = false;
        showPeers(peers);
    });
}

void OnlineUserDialog::showPeers(const std::vector<PeerStatus> &peers)
{
    itemModel->setRowCount(int(peers.size()));
    // New rows carry no flag yet; "?" is no country code, so each of them gets one below.
    const qsizetype previous = rowCountries.size();
    rowCountries.resize(qsizetype(peers.size()));
    for (qsizetype row = previous; row < rowCountries.size(); ++row)
        rowCountries[row] = QStringLiteral("?");
    for (int row = 0; row < int(peers.size()); ++row) {
        const PeerStatus &peer = peers[std::size_t(row)];
        // What a row shows already is not set again, so unchanged rows are not repainted.
        if (rowCountries.at(row) != peer.country) {
            itemModel->setData(itemModel->index(row, 0), flag(peer.country), Qt::DecorationRole);
            rowCountries[row] = peer.country;
        }
        const QVariantList values{peer.address,
                                  peer.moviePath,
                                  connectionText(peer.connection),
                                  peer.client,
                                  QString::asprintf("%0.1f%%", double(peer.progress) * 100),
                                  formatSpeed(peer.downloadRate),
                                  formatSpeed(peer.uploadRate),
                                  formatSize(quint64(std::max<std::int64_t>(peer.downloaded, 0))),
                                  formatSize(quint64(std::max<std::int64_t>(peer.uploaded, 0)))};
        if (itemModel->rowValues(row) != values)
            itemModel->setRowValues(row, values);
    }
}
