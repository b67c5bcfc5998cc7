#include "ui/OnlineUserDialog.h"

#include "models/ItemModel.h"
#include "resources/Pictures.h"
#include "ui/SizeHintItemDelegate.h"
#include "util/DisplayFormat.h"

#include <algorithm>

#include <QLocale>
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
    // A path loses its middle: the file's name stays in sight.
    treeView->setTextElideMode(Qt::ElideMiddle);
    // Wide enough for a path's end, the file's name, beside the address.
    treeView->setColumnWidth(1, 180);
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
    // An icon is made at the first request for a country and taken from the hash after that.
    auto cached = flags.find(country);
    if (cached == flags.end())
        cached = flags.insert(country, flagIcon(country));
    return cached.value();
}

namespace {

// The time of day for a start today, else the date too.
QString sinceText(const QDateTime &since)
{
    const QDateTime local = since.toLocalTime();
    if (local.date() == QDate::currentDate())
        return QLocale().toString(local.time(), QLocale::ShortFormat);
    return QLocale().toString(local, QLocale::ShortFormat);
}

} // namespace

QString OnlineUserDialog::httpConnectionText()
{
    return tr("HTTP");
}

void OnlineUserDialog::timeout()
{
    if (!isVisible() || collecting)
        return;
    collecting = true;
    transfers.collectPeers(this, [this](std::vector<PeerStatus> &peers) {
        collecting = false;
        showUsers(peers, transfers.httpViewers());
    });
}

void OnlineUserDialog::showUsers(const std::vector<PeerStatus> &peers, const std::vector<HttpViewerStatus> &viewers)
{
    const int rows = int(peers.size() + viewers.size());
    itemModel->setRowCount(rows);
    // New rows carry no flag yet; "?" is no country code, so each of them gets one below.
    const qsizetype previous = rowCountries.size();
    rowCountries.resize(rows);
    for (qsizetype row = previous; row < rowCountries.size(); ++row)
        rowCountries[row] = QStringLiteral("?");
    int row = 0;
    for (const PeerStatus &peer : peers) {
        showRow(row++, peer.country,
                {peer.address, peer.moviePath, connectionText(peer.connection), peer.client,
                 QString::asprintf("%0.1f%%", double(peer.progress) * 100), formatSpeed(peer.downloadRate),
                 formatSpeed(peer.uploadRate), formatSize(quint64(std::max<std::int64_t>(peer.downloaded, 0))),
                 formatSize(quint64(std::max<std::int64_t>(peer.uploaded, 0)))});
    }
    // An HTTP viewer only takes: no progress and nothing downloaded from it; its client
    // column tells since when it is connected.
    for (const HttpViewerStatus &viewer : viewers) {
        const QString since = tr("since %1").arg(sinceText(viewer.since));
        showRow(row++, viewer.country,
                {viewer.address, viewer.moviePath, httpConnectionText(), since, QString(), QString(),
                 formatWideSpeed(viewer.rate), QString(), formatSize(quint64(std::max<std::int64_t>(viewer.bytesSent, 0)))});
    }
}

void OnlineUserDialog::showRow(int row, const QString &country, const QVariantList &values)
{
    // What a row shows already is not set again, so unchanged rows are not repainted.
    if (rowCountries.at(row) != country) {
        itemModel->setData(itemModel->index(row, 0), flag(country), Qt::DecorationRole);
        rowCountries[row] = country;
    }
    if (itemModel->rowValues(row) != values)
        itemModel->setRowValues(row, values);
}
