#include "DocumentServer.h"
#include "CoreFixture.h"
#include "EngineFixture.h"

#include "app/ApplicationSettings.h"
#include "core/SourceServerCore.h"
#include "httpserver/TcpServerThread.h"
#include "ui/FileManagerDialog.h"
#include "ui/NewPublicDialog.h"
#include "ui/MainWindow.h"
#include "update/ApplicationUpdate.h"

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

#include <libtorrent/announce_entry.hpp>
#include <libtorrent/torrent_info.hpp>

namespace {

constexpr int deadlineMs = 30000;

QByteArray document(const QByteArray &trackers)
{
    return "<?xml version=\"1.0\"?>\n<config>\n <trackerlist>" + trackers + "</trackerlist>\n</config>\n";
}

// The announce URLs of the one .torrent in the torrents folder whose name ends with
// fileName, read by the torrent library itself.
QStringList trackersOf(const QString &programFolder, const QString &fileName)
{
    QDirIterator files(programFolder + QStringLiteral("/torrents"), {QStringLiteral("*.torrent")}, QDir::Files);
    while (files.hasNext()) {
        const QString path = files.next();
        if (!path.endsWith(fileName + QStringLiteral(".torrent")))
            continue;
        lt::error_code error;
        const lt::torrent_info torrent(path.toStdString(), error);
        if (error)
            return {QStringLiteral("unreadable: ") + QString::fromStdString(error.message())};
        QStringList urls;
        for (const lt::announce_entry &tracker : torrent.trackers())
            urls.append(QString::fromStdString(tracker.url));
        // The library shuffles the trackers of one tier when it reads a .torrent, so the
        // order says nothing here.
        urls.sort();
        return urls;
    }
    return {QStringLiteral("no torrent for ") + fileName};
}

} // namespace

// The tracker list of the configuration document travels from the updater through the
// window to the catalogue, wired as the program wires them: torrents made afterwards
// announce to the new trackers, torrents made before keep theirs.
class TestWindowTrackers : public QObject
{
    Q_OBJECT

private slots:
    void cachedAndFetchedTrackersReachNewTorrents();
};

void TestWindowTrackers::cachedAndFetchedTrackersReachNewTorrents()
{
    EngineFixture fixture;
    QVERIFY(fixture.isValid());
    DocumentServer documents;
    QVERIFY(documents.isListening());
    const QByteArray cached = "http://127.0.0.1:7001/announce";
    const QByteArray fetched = "http://127.0.0.1:7002/announce,udp://127.0.0.1:7003/announce";
    // Until the test offers the new document, every fetch fails and changes nothing.
    documents.setAnswers({{404, "not yet", false}});
    {
        QSettings config(fixture.path(QStringLiteral("config.ini")), QSettings::IniFormat);
        config.setValue(QStringLiteral("port"), EngineFixture::freePortRange());
        config.setValue(QStringLiteral("httpport"), CoreFixture::freePort());
        config.setValue(QStringLiteral("AutoPublishSeconds"), 0);
        // Stored as the settings store keeps it: compressed.
        config.setValue(QStringLiteral("xmlCache"), qCompress(document(cached)));
        config.setValue(QStringLiteral("xmlConfigUrl"), documents.url());
    }

    CoreFixture parts(fixture);
    MainWindow window(parts.core(), fixture.settings());
    // Wired as the program's start-up wires them: the cached document is adopted at once,
    // the remote one is fetched often.
    ApplicationUpdate::Schedule schedule;
    schedule.firstFetch = std::chrono::milliseconds(0);
    schedule.period = std::chrono::milliseconds(300);
    ApplicationUpdate update(*fixture.engine(), fixture.settings(), schedule);
    connect(&update, &ApplicationUpdate::trackersChanged, &parts.core(), &SourceServerCore::trackersChanged);
    QSignalSpy changed(&update, &ApplicationUpdate::trackersChanged);
    QTRY_COMPARE_WITH_TIMEOUT(changed.size(), 1, deadlineMs);

    fixture.writeFile(QStringLiteral("first/one.mkv"), EngineFixture::pattern(200000, 1));
    emit window.newPublicPage()->newPublic(fixture.path(QStringLiteral("first")), true);
    QTRY_COMPARE_WITH_TIMEOUT(parts.core().status().publishedFiles, 1, deadlineMs);
    QCOMPARE(trackersOf(fixture.path(QString()), QStringLiteral("one.mkv")), QStringList{QString::fromLatin1(cached)});

    // A fetched document with another list: the next torrents carry it.
    QTRY_VERIFY_WITH_TIMEOUT(documents.requestCount() > 0, deadlineMs);
    QCOMPARE(changed.size(), 1);
    documents.setDocument(document(fetched));
    QTRY_COMPARE_WITH_TIMEOUT(changed.size(), 2, deadlineMs);
    QStringList fetchedList = QString::fromLatin1(fetched).split(QLatin1Char(','));
    QCOMPARE(changed.last().first().toStringList(), fetchedList);
    fetchedList.sort();

    fixture.writeFile(QStringLiteral("second/two.mp4"), EngineFixture::pattern(200000, 2));
    emit window.newPublicPage()->newPublic(fixture.path(QStringLiteral("second")), true);
    QTRY_COMPARE_WITH_TIMEOUT(parts.core().status().publishedFiles, 2, deadlineMs);
    QCOMPARE(trackersOf(fixture.path(QString()), QStringLiteral("two.mp4")), fetchedList);
    // Written before the change: unchanged.
    QCOMPARE(trackersOf(fixture.path(QString()), QStringLiteral("one.mkv")), QStringList{QString::fromLatin1(cached)});
}

int main(int argc, char *argv[])
{
    QTemporaryDir home;
    qputenv("HOME", QFile::encodeName(home.path()));
    qunsetenv("XDG_CONFIG_HOME");
    QApplication application(argc, argv);
    TestWindowTrackers test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_windowtrackers.moc"
