// The per-file limits of the settings on seeded torrents: given to each torrent added,
// applied to all at once by applyFileLimits, kept off the downloads, and an upload limit
// that holds on a real transfer.
#include "EngineFixture.h"

#include "app/ApplicationSettings.h"
#include "engine/TorrentManager.h"

#include <QElapsedTimer>
#include <QTest>

#include <libtorrent/torrent_info.hpp>
#include <libtorrent/torrent_status.hpp>

namespace {

constexpr int kPiece = 16384;

struct Limits
{
    int upload;
    int connections;
    int uploads;
};

// What a torrent reports, with "no limit" as -1 whatever the library's own figure for it.
Limits limitsOf(const lt::torrent_handle &handle)
{
    const auto normalized = [](int value) { return value <= 0 || value >= (1 << 24) - 1 ? -1 : value; };
    return {normalized(handle.upload_limit()), normalized(handle.max_connections()),
            normalized(handle.max_uploads())};
}

void storeLimits(ApplicationSettings &settings, int uploadKBps, int connections, int uploads)
{
    settings.setSingleFileUploadLimit(uploadKBps);
    settings.setSingleFileConnectionsLimit(connections);
    settings.setSingleFileSourceLimit(uploads);
}

} // namespace

class TestFileLimits : public QObject
{
    Q_OBJECT

private slots:
    void limitsOfSeededTorrents_data();
    void limitsOfSeededTorrents();
    void uploadLimitHoldsOnARealTransfer();
};

void TestFileLimits::limitsOfSeededTorrents_data()
{
    QTest::addColumn<QList<int>>("stored");
    QTest::addColumn<QList<int>>("expected");
    // upload KB/s, connections, upload slots; expected in bytes/s, -1 = no limit
    QTest::newRow("shipped defaults") << QList<int>{0, 20, 25} << QList<int>{-1, 20, 25};
    QTest::newRow("all limited") << QList<int>{64, 7, 3} << QList<int>{65536, 7, 3};
    QTest::newRow("none") << QList<int>{0, 0, 0} << QList<int>{-1, -1, -1};
    QTest::newRow("top of the options' ranges") << QList<int>{1024, 255, 255} << QList<int>{1048576, 255, 255};
}

void TestFileLimits::limitsOfSeededTorrents()
{
    QFETCH(QList<int>, stored);
    QFETCH(QList<int>, expected);
    EngineFixture fixture;
    TorrentManager *engine = fixture.engine();
    const QString firstMedia = fixture.writeFile(QStringLiteral("media/first.mkv"), EngineFixture::pattern(3 * kPiece, 1));
    const QString firstTorrent = fixture.makeTorrent(QStringLiteral("first.torrent"), firstMedia, kPiece);
    const QString secondMedia = fixture.writeFile(QStringLiteral("media/second.mkv"), EngineFixture::pattern(3 * kPiece, 2));
    const QString secondTorrent = fixture.makeTorrent(QStringLiteral("second.torrent"), secondMedia, kPiece);
    const QString download = fixture.makeTorrent(QStringLiteral("download.torrent"),
                                                 fixture.writeFile(QStringLiteral("elsewhere/download.mkv"),
                                                                   EngineFixture::pattern(3 * kPiece, 3)),
                                                 kPiece);

    // Added while the settings hold other limits: the torrent takes the ones of its time.
    storeLimits(fixture.settings(), stored[0] + 1, stored[1] + 1, stored[2] + 1);
    const lt::torrent_handle first = engine->add(firstTorrent, firstMedia);
    QVERIFY(first.is_valid());
    QCOMPARE(limitsOf(first).upload, (stored[0] + 1) * 1024);
    QCOMPARE(limitsOf(first).connections, stored[1] + 1);
    QCOMPARE(limitsOf(first).uploads, stored[2] + 1);
    const lt::torrent_handle opened = engine->openLink(download);
    QVERIFY(opened.is_valid());

    // Applied to all at once, and to a torrent added afterwards; the download keeps its own.
    storeLimits(fixture.settings(), stored[0], stored[1], stored[2]);
    engine->applyFileLimits();
    const lt::torrent_handle second = engine->add(secondTorrent, secondMedia);
    QVERIFY(second.is_valid());
    for (const lt::torrent_handle &seeded : {first, second}) {
        QTRY_COMPARE_WITH_TIMEOUT(limitsOf(seeded).upload, expected[0], 5000);
        QCOMPARE(limitsOf(seeded).connections, expected[1]);
        QCOMPARE(limitsOf(seeded).uploads, expected[2]);
    }
    QCOMPARE(limitsOf(opened).upload, 20480);
    QCOMPARE(limitsOf(opened).connections, 5);
    QCOMPARE(limitsOf(opened).uploads, 5);
}

// 64 KB/s applied to a torrent that seeds already without a limit: the rate a downloader
// sees over eight seconds, after two to settle, stays within 20 % of it.
void TestFileLimits::uploadLimitHoldsOnARealTransfer()
{
    EngineFixture fixture;
    storeLimits(fixture.settings(), 0, 20, 25);
    const QByteArray content = EngineFixture::pattern(200 * kPiece, 5);
    const QString media = fixture.writeFile(QStringLiteral("media/limited.mkv"), content);
    const QString torrent = fixture.makeTorrent(QStringLiteral("limited.torrent"), media, kPiece);
    const lt::torrent_handle seeded = fixture.engine()->add(torrent, media);
    QVERIFY(seeded.is_valid());
    QVERIFY(fixture.startEngine());
    storeLimits(fixture.settings(), 64, 20, 25);
    fixture.engine()->applyFileLimits();
    QTRY_COMPARE_WITH_TIMEOUT(seeded.upload_limit(), 65536, 5000);

    PlainSession plain;
    const lt::torrent_handle download =
        plain.download(torrent, fixture.path(QStringLiteral("plain")), fixture.engine()->listenPort());
    QVERIFY(download.is_valid());
    const auto received = [&download] { return download.status({}).total_payload_download; };
    QTRY_VERIFY_WITH_TIMEOUT(received() > 0, 20000);

    QTest::qWait(2000);
    const std::int64_t before = received();
    QElapsedTimer window;
    window.start();
    QTest::qWait(8000);
    const std::int64_t after = received();
    const double rate = double(after - before) / (double(window.elapsed()) / 1000.0);
    QVERIFY2(!download.status({}).is_finished, "the file ran out before the window ended");
    QVERIFY2(rate > 0.8 * 65536 && rate < 1.2 * 65536, qPrintable(QStringLiteral("%1 bytes/s").arg(rate)));
}

QTEST_GUILESS_MAIN(TestFileLimits)
#include "tst_filelimits.moc"
