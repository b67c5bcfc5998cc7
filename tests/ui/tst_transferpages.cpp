#include "CoreFixture.h"
#include "CountryDatabaseFile.h"
#include "EngineFixture.h"
#include "HttpTestSupport.h"

#include "core/SourceServerCore.h"
#include "engine/TorrentManager.h"
#include "httpserver/TcpServerThread.h"
#include "models/ItemModel.h"
#include "resources/Pictures.h"
#include "ui/OnlineUserDialog.h"
#include "ui/StatusInfoDialog.h"
#include "ui/TableModel.h"
#include "ui/TransferListWidget.h"
#include "ui/UserRequestFilesWidget.h"
#include "util/DisplayFormat.h"

#include <QAbstractItemModelTester>
#include <QDir>
#include <QLabel>
#include <QSettings>
#include <QTest>
#include <QTreeView>

#include <libtorrent/torrent_status.hpp>

namespace {

constexpr int deadlineMs = 30000;
constexpr qint64 movieSize = 4 * 1024 * 1024;

} // namespace

// The pages that show transfers and the status, over the core of a real engine that seeds
// two movies to a plain libtorrent session on loopback. A country database in the program
// folder places loopback in Germany, so the peer gets a flag.
class TestTransferPages : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void transferListShowsEveryMovieTorrent();
    void userRequestsListOnlyTheSendingTorrent();
    void onlineUsersShowThePeerWithItsFlag();
    void httpViewerJoinsThePeersAndTheTransfers();
    void statusPageAddsTheTorrentsToTheServerBytes();

private:
    // The downloader fetches the first movie; a limit (bytes/s) keeps it sending for a while.
    void startDownload(int limit);
    lt::torrent_status downloadStatus() const;
    SourceServerCore &core() const { return parts->core(); }
    const Transfers &transfers() const { return core().transfers(); }

    std::unique_ptr<EngineFixture> fixture;
    std::unique_ptr<CoreFixture> parts;
    std::unique_ptr<PlainSession> downloader;
    lt::torrent_handle download;
    QString originalDirectory;
    EngineFixture::SeededMovies seeded;
};

void TestTransferPages::init()
{
    fixture = std::make_unique<EngineFixture>();
    QVERIFY(fixture->isValid());
    originalDirectory = QDir::currentPath();
    // The engine reads GeoIP.dat from its working directory.
    QVERIFY(QDir::setCurrent(fixture->path(QString())));
    QVERIFY(writeLoopbackCountryDatabase(fixture->path(QStringLiteral("GeoIP.dat")), "DE"));
    {
        QSettings config(fixture->path(QStringLiteral("config.ini")), QSettings::IniFormat);
        config.setValue(QStringLiteral("port"), EngineFixture::freePortRange());
        config.setValue(QStringLiteral("httpport"), CoreFixture::freePort());
        config.setValue(QStringLiteral("AutoPublishSeconds"), 0);
    }
    parts = std::make_unique<CoreFixture>(*fixture);
    QVERIFY(fixture->engine()->listenPort() > 0);
    seeded = fixture->seedMovies(2, movieSize);
    QCOMPARE(seeded.movies.size(), 2);
}

void TestTransferPages::cleanup()
{
    download = {};
    downloader.reset();
    parts.reset();
    fixture.reset();
    QDir::setCurrent(originalDirectory);
}

void TestTransferPages::startDownload(int limit)
{
    downloader = std::make_unique<PlainSession>();
    download = downloader->download(seeded.torrents.first(), fixture->path(QStringLiteral("fetched")),
                                    fixture->engine()->listenPort());
    QVERIFY(download.is_valid());
    download.set_download_limit(limit);
}

lt::torrent_status TestTransferPages::downloadStatus() const
{
    return download.status();
}

void TestTransferPages::transferListShowsEveryMovieTorrent()
{
    TransferListWidget page(transfers());
    TableModel *model = page.model();
    page.timeout(); // hidden: no status queries, no rows
    QCOMPARE(model->rowCount(), 0);

    page.show();
    startDownload(1024 * 1024);
    page.timeout();
    QCOMPARE(model->rowCount(), 2);
    QList<lt::sha1_hash> inOrder = seeded.hashes;
    std::sort(inOrder.begin(), inOrder.end());
    QCOMPARE(model->rowHashes(), inOrder);
    const int first = int(inOrder.indexOf(seeded.hashes.first()));
    const auto cell = [&](int row, int column) { return model->index(row, column).data(); };
    QCOMPARE(cell(first, TableModel::Name).toString(), seeded.movies.first());
    QCOMPARE(cell(first, TableModel::Size).toString(), formatSize(movieSize));
    QCOMPARE(cell(first, TableModel::Progress).toString(), QStringLiteral("100.0"));
    QTRY_VERIFY_WITH_TIMEOUT((page.timeout(), cell(first, TableModel::Peers).toInt() == 1), deadlineMs);
    QCOMPARE(cell(first, TableModel::Status).toString(), QStringLiteral("Seeding"));
    QCOMPARE(cell(1 - first, TableModel::Peers).toInt(), 0);
    QCOMPARE(page.view()->columnWidth(TableModel::Progress), 180);

    // The sending torrent's row shows its rate while the idle one's stays at nothing; once
    // the file is fetched the peer parts and the row reads idle again.
    QTRY_VERIFY_WITH_TIMEOUT((page.timeout(), cell(first, TableModel::UpSpeed).toString() != formatSpeed(0)),
                             deadlineMs);
    QCOMPARE(cell(1 - first, TableModel::UpSpeed).toString(), formatSpeed(0));
    QTRY_VERIFY_WITH_TIMEOUT(downloadStatus().is_seeding, deadlineMs);
    QTRY_VERIFY_WITH_TIMEOUT((page.timeout(), cell(first, TableModel::Peers).toInt() == 0
                                                  && cell(first, TableModel::UpSpeed).toString() == formatSpeed(0)),
                             deadlineMs);
    QCOMPARE(cell(first, TableModel::DownSpeed).toString(), formatSpeed(0));

    // A torrent the engine drops leaves the list; the other row moves up.
    fixture->engine()->remove(seeded.hashes.first(), 0);
    QTRY_VERIFY_WITH_TIMEOUT((page.timeout(), model->rowCount() == 1), deadlineMs);
    QCOMPARE(model->rowHashes(), QList<lt::sha1_hash>{seeded.hashes.last()});
    QCOMPARE(cell(0, TableModel::Name).toString(), seeded.movies.last());
}

void TestTransferPages::userRequestsListOnlyTheSendingTorrent()
{
    UserRequestFilesWidget page(transfers());
    page.show();
    QCOMPARE(page.view()->columnWidth(TableModel::Progress), 0);
    startDownload(512 * 1024);

    // Only the movie that is being fetched is listed, although both are seeded.
    QTRY_VERIFY_WITH_TIMEOUT((page.timeout(), page.model()->rowCount() == 1), deadlineMs);
    QCOMPARE(page.model()->rowHashes(), QList<lt::sha1_hash>{seeded.hashes.first()});
    QCOMPARE(page.model()->index(0, TableModel::Name).data().toString(), seeded.movies.first());
    QVERIFY(page.model()->index(0, TableModel::UpSpeed).data().toString() != formatSpeed(0));

    // Once the downloader has gone, the torrent sends nothing and leaves the list.
    download = {};
    downloader.reset();
    QTRY_VERIFY_WITH_TIMEOUT((page.timeout(), page.model()->rowCount() == 0), deadlineMs);
}

void TestTransferPages::onlineUsersShowThePeerWithItsFlag()
{
    OnlineUserDialog page(transfers());
    page.show();
    startDownload(512 * 1024);
    ItemModel *model = page.model();
    QCOMPARE(model->columnCount(), 9);
    QCOMPARE(model->headerData(0, Qt::Horizontal).toString(), QStringLiteral("IP"));

    QTRY_VERIFY_WITH_TIMEOUT((page.timeout(), model->rowCount() == 1), deadlineMs);
    QCOMPARE(model->value(0, 0).toString(), QStringLiteral("127.0.0.1"));
    QCOMPARE(model->value(0, 1).toString(), seeded.movies.first());
    QVERIFY2(QStringList({"Standard bittorrent", "Bittorrent utp"}).contains(model->value(0, 2).toString()),
             qPrintable(model->value(0, 2).toString()));
    QVERIFY(!model->value(0, 3).toString().isEmpty());
    QVERIFY(model->value(0, 4).toString().endsWith(QLatin1Char('%')));

    const QIcon flag = model->data(model->index(0, 0), Qt::DecorationRole).value<QIcon>();
    QVERIFY(!flag.isNull());
    QCOMPARE(flag.pixmap(16, 11).toImage(), QIcon(QStringLiteral(":/flags/de.png")).pixmap(16, 11).toImage());

    // The peer's totals grow as it fetches.
    QTRY_VERIFY_WITH_TIMEOUT((page.timeout(), model->value(0, 8).toString() != formatSize(0)), deadlineMs);

    // When the peer goes, so does its row.
    download = {};
    downloader.reset();
    QTRY_VERIFY_WITH_TIMEOUT((page.timeout(), model->rowCount() == 0), deadlineMs);
}

// A player fetching a movie over HTTP is an online user marked apart as HTTP, with its flag,
// and the movie's transfer shows what HTTP sends of it; the user requests page lists a movie
// that only HTTP sends.
void TestTransferPages::httpViewerJoinsThePeersAndTheTransfers()
{
    OnlineUserDialog users(transfers());
    TransferListWidget list(transfers());
    UserRequestFilesWidget requests(transfers());
    for (QAbstractItemModel *model : std::initializer_list<QAbstractItemModel *>{users.model(), list.model(), requests.model()})
        new QAbstractItemModelTester(model, QAbstractItemModelTester::FailureReportingMode::QtTest, model);
    users.show();
    list.show();
    requests.show();
    parts->server().addPublishedFile(seeded.hashes.first(), seeded.torrents.first(), seeded.movies.first(),
                                     FileIdentity::ofPath(seeded.movies.first()));
    const QString movie = QDir::toNativeSeparators(seeded.movies.first());

    HttpTest::SlowReader player(parts->server().listeningPort());
    QVERIFY(player.isConnected());
    QVERIFY(player.ask(HttpTest::getRequest("/" + hashToText(seeded.hashes.first()).toLatin1() + "/film.mkv")));
    QCOMPARE(player.read(10000).size(), 10000);
    ItemModel *model = users.model();
    QTRY_VERIFY_WITH_TIMEOUT((users.timeout(), model->rowCount() == 1), deadlineMs);
    QCOMPARE(model->value(0, 0).toString(), QStringLiteral("127.0.0.1"));
    QCOMPARE(model->value(0, 1).toString(), movie);
    QCOMPARE(model->value(0, 2).toString(), QStringLiteral("HTTP"));
    QVERIFY2(model->value(0, 3).toString().startsWith(QLatin1String("since ")), qPrintable(model->value(0, 3).toString()));
    QCOMPARE(model->value(0, 4).toString(), QString());
    QVERIFY(model->value(0, 8).toString() != formatSize(0));
    const QIcon flag = model->data(model->index(0, 0), Qt::DecorationRole).value<QIcon>();
    QCOMPARE(flag.pixmap(16, 11).toImage(), QIcon(QStringLiteral(":/flags/de.png")).pixmap(16, 11).toImage());

    // While the player takes bytes, its movie sends: listed as a user request, with the HTTP
    // figures in the transfer list.
    const auto row = [&list](const lt::sha1_hash &hash) { return int(list.model()->rowHashes().indexOf(hash)); };
    QTRY_VERIFY_WITH_TIMEOUT((player.read(16384), requests.timeout(), requests.model()->rowCount() == 1), deadlineMs);
    QCOMPARE(requests.model()->rowHashes(), QList<lt::sha1_hash>{seeded.hashes.first()});
    QTRY_VERIFY_WITH_TIMEOUT((list.timeout(), row(seeded.hashes.first()) >= 0
                              && !list.model()->index(row(seeded.hashes.first()), TableModel::Http).data().toString().isEmpty()),
                             deadlineMs);
    QVERIFY(list.model()->index(row(seeded.hashes.last()), TableModel::Http).data().toString().isEmpty());
    QCOMPARE(list.view()->columnWidth(TableModel::Http), 160);

    // Once the whole movie is had, the player is gone and its bytes stay with the movie.
    player.read(movieSize);
    QTRY_VERIFY_WITH_TIMEOUT((users.timeout(), model->rowCount() == 0), deadlineMs);
    const QString sent = QStringLiteral("%1 (%2 sent)").arg(formatSpeed(0), formatSize(movieSize));
    QTRY_COMPARE_WITH_TIMEOUT((list.timeout(), list.model()->index(row(seeded.hashes.first()), TableModel::Http).data().toString()),
                              sent, deadlineMs);
    QTRY_VERIFY_WITH_TIMEOUT((requests.timeout(), requests.model()->rowCount() == 0), deadlineMs);
}

void TestTransferPages::statusPageAddsTheTorrentsToTheServerBytes()
{
    StatusInfoDialog page(core());
    page.show();
    QCOMPARE(page.label(QStringLiteral("singleFileConnectionsLimitLabel"))->text(), QStringLiteral("20 pcs"));
    QCOMPARE(page.label(QStringLiteral("singleFileSourceLimitLabel"))->text(), QStringLiteral("25 pcs"));
    QTRY_VERIFY_WITH_TIMEOUT(core().isHttpServing(), deadlineMs);

    startDownload(0);
    QTRY_VERIFY_WITH_TIMEOUT(downloadStatus().is_seeding, deadlineMs);
    // The seed's payload counter settles once the last piece has gone out.
    qint64 uploaded = -1;
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            const lt::torrent_status seed = fixture->engine()->handle(seeded.hashes.first()).status();
            const bool settled = seed.total_payload_upload == uploaded;
            uploaded = seed.total_payload_upload;
            return settled && uploaded >= movieSize;
        }(),
        deadlineMs);

    // The page shows the core's figures, at most a few seconds behind the session.
    QTRY_COMPARE_WITH_TIMEOUT((page.timeout(), page.label(QStringLiteral("totalUploadLabel"))->text()),
                              formatSize(quint64(uploaded)), deadlineMs);
    QCOMPARE(core().status().uploaded, uploaded);
    QCOMPARE(page.label(QStringLiteral("totalDownloadLabel"))->text(), formatSize(0));
    QCOMPARE(page.label(QStringLiteral("downloadRateLabel"))->text(), formatSpeed(0));
    QCOMPARE(page.label(QStringLiteral("directoryTotalPublicedLabel"))->text(), QStringLiteral("0 pcs"));
    QCOMPARE(page.label(QStringLiteral("fileTotalPublicedLabel"))->text(), QStringLiteral("0 / 0 pcs"));

    // The HTTP server's bytes join the torrents' payload; the counts are the catalogue's.
    StatusFigures figures = core().status();
    const quint64 httpBytes = 5 * 1024 * 1024;
    figures.httpBytesSent = httpBytes;
    figures.publicDirectories = 1;
    figures.mediaFiles = 2;
    figures.publishedFiles = 1;
    page.setStatusInfo(figures);
    QCOMPARE(page.label(QStringLiteral("totalUploadLabel"))->text(), formatSize(httpBytes + quint64(uploaded)));
    QCOMPARE(page.label(QStringLiteral("directoryTotalPublicedLabel"))->text(), QStringLiteral("1 pcs"));
    QCOMPARE(page.label(QStringLiteral("fileTotalPublicedLabel"))->text(), QStringLiteral("1 / 2 pcs"));

    // What HTTP sends of the files joins the torrents' rate.
    figures.httpRate = 4 * 1024 * 1024;
    page.setStatusInfo(figures);
    QCOMPARE(page.label(QStringLiteral("uploadRateLabel"))->text(),
             formatWideSpeed(figures.uploadRate + figures.httpRate));

    // Without the HTTP service the totals and rates read nothing; the counts stay.
    core().stopHttpService();
    page.timeout();
    QCOMPARE(page.label(QStringLiteral("totalUploadLabel"))->text(), QStringLiteral("0 bytes"));
    QCOMPARE(page.label(QStringLiteral("totalDownloadLabel"))->text(), QStringLiteral("0 bytes"));
    QCOMPARE(page.label(QStringLiteral("uploadRateLabel"))->text(), QStringLiteral("0 KB/S"));
    QCOMPARE(page.label(QStringLiteral("downloadRateLabel"))->text(), QStringLiteral("0 KB/S"));
    QCOMPARE(page.label(QStringLiteral("fileTotalPublicedLabel"))->text(), QStringLiteral("1 / 2 pcs"));
}

QTEST_MAIN(TestTransferPages)
#include "tst_transferpages.moc"
