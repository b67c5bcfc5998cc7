// Fetching the configuration document from a real HTTP server on loopback: what is
// adopted, what is refused, and what starts an update's download.
#include "DocumentServer.h"
#include "EngineFixture.h"
#include "MessageLog.h"

#include "app/ApplicationSettings.h"
#include "engine/TorrentManager.h"
#include "update/ApplicationUpdate.h"
#include "util/InfoHash.h"

#include <QSettings>
#include <QSignalSpy>
#include <QTest>

#include <memory>

namespace {

using namespace std::chrono_literals;

QByteArray document(const QByteArray &body)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<content>" + body + "</content>\n";
}

QByteArray trackerDocument(const QByteArray &trackers)
{
    return document("<trackerlist>" + trackers + "</trackerlist>");
}

QString magnetOf(char digit)
{
    return QStringLiteral("magnet:?xt=urn:btih:") + QString(40, QLatin1Char(digit));
}

} // namespace

class TestUpdateFetch : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void fetchedDocument_data();
    void fetchedDocument();
    void failedFetchChangesNothing_data();
    void failedFetchChangesNothing();
    void failedFetchIsRetriedAtTheNextPeriod();
    void notFetchedWithoutAddress();
    void whatStartsTheDownload_data();
    void whatStartsTheDownload();

private:
    // Writes the settings, then makes the engine and the updater.
    void start(const QString &url, const QByteArray &cache, ApplicationUpdate::Schedule schedule);
    // Waits until the fetch of the document has been handled, well or not.
    bool waitForFetches(int count);

    std::unique_ptr<EngineFixture> fixture;
    std::unique_ptr<MessageLog> log;
    std::unique_ptr<ApplicationUpdate> update;
    std::unique_ptr<QSignalSpy> announced;
    DocumentServer server;
};

void TestUpdateFetch::initTestCase()
{
    QCoreApplication::setApplicationVersion(QStringLiteral("1.2.0"));
    QVERIFY(server.isListening());
}

void TestUpdateFetch::init()
{
    fixture = std::make_unique<EngineFixture>();
    log = std::make_unique<MessageLog>();
}

void TestUpdateFetch::cleanup()
{
    announced.reset();
    update.reset();
    log.reset();
    fixture.reset();
}

void TestUpdateFetch::start(const QString &url, const QByteArray &cache, ApplicationUpdate::Schedule schedule)
{
    {
        QSettings config(fixture->path(QStringLiteral("config.ini")), QSettings::IniFormat);
        config.setValue(QStringLiteral("xmlConfigUrl"), url);
    }
    ApplicationSettings &settings = fixture->settings();
    if (!cache.isEmpty())
        settings.setXmlCache(cache);
    update = std::make_unique<ApplicationUpdate>(*fixture->engine(), settings, schedule);
    announced = std::make_unique<QSignalSpy>(update.get(), &ApplicationUpdate::trackersChanged);
}

bool TestUpdateFetch::waitForFetches(int count)
{
    return QTest::qWaitFor(
        [&] {
            return log->count(QStringLiteral("This application no update!")) + log->count(QStringLiteral("error!"))
                       + log->count(QStringLiteral("ApplicationUpdate::downloadUpdate()"))
                   >= count;
        },
        15000);
}

void TestUpdateFetch::fetchedDocument_data()
{
    QTest::addColumn<QByteArray>("cache");
    QTest::addColumn<QByteArray>("served");
    QTest::addColumn<QStringList>("emitted");
    QTest::addColumn<QStringList>("cached");

    const QString a = QStringLiteral("http://127.0.0.1:1/announce");
    const QString b = QStringLiteral("udp://127.0.0.1:2");
    const QByteArray ab = trackerDocument("http://127.0.0.1:1/announce,udp://127.0.0.1:2");

    QTest::newRow("new list") << QByteArray() << ab << QStringList{a, b} << QStringList{a, b};
    QTest::newRow("same list") << ab << ab << QStringList() << QStringList{a, b};
    QTest::newRow("same trackers, another order")
        << ab << trackerDocument("udp://127.0.0.1:2,http://127.0.0.1:1/announce") << QStringList{b, a}
        << QStringList{b, a};
    QTest::newRow("a,,b") << ab << trackerDocument("a,,b")
                          << QStringList{QStringLiteral("a"), QString(), QStringLiteral("b")}
                          << QStringList{QStringLiteral("a"), QString(), QStringLiteral("b")};
    QTest::newRow("empty trackerlist counts") << ab << trackerDocument("") << QStringList{QString()}
                                              << QStringList{QString()};
    QTest::newRow("no trackerlist") << ab << document("<other/>") << QStringList() << QStringList{a, b};
    QTest::newRow("malformed") << ab << QByteArray("<content><trackerlist>x") << QStringList() << QStringList{a, b};
    QTest::newRow("empty answer") << ab << QByteArray() << QStringList() << QStringList{a, b};

    // Exactly the limit is still taken.
    QByteArray full = trackerDocument("http://127.0.0.1:9/announce");
    full.insert(full.indexOf("<content>"), "<!--" + QByteArray(ApplicationUpdate::kDocumentLimit - full.size() - 7, ' ') + "-->");
    QTest::newRow("64 KiB") << ab << full << QStringList{QStringLiteral("http://127.0.0.1:9/announce")}
                            << QStringList{QStringLiteral("http://127.0.0.1:9/announce")};
}

void TestUpdateFetch::fetchedDocument()
{
    QFETCH(QByteArray, cache);
    QFETCH(QByteArray, served);
    QFETCH(QStringList, emitted);
    QFETCH(QStringList, cached);

    if (QTest::currentDataTag() == QLatin1String("64 KiB"))
        QCOMPARE(served.size(), ApplicationUpdate::kDocumentLimit);
    server.setDocument(served);
    ApplicationUpdate::Schedule schedule;
    schedule.firstFetch = 10ms;
    start(server.url(), cache, schedule);
    const int atStart = cache.isEmpty() ? 0 : 1;
    QVERIFY(waitForFetches(1));

    QCOMPARE(announced->size(), atStart + (emitted.isEmpty() ? 0 : 1));
    if (!emitted.isEmpty())
        QCOMPARE(announced->last().first().toStringList(), emitted);
    const QByteArray now = fixture->settings().xmlCache();
    QCOMPARE(ApplicationUpdate::parseXml(now).trackerList, cached);
    // An unchanged list leaves the cache as it was, byte for byte.
    if (emitted.isEmpty() && !cache.isEmpty())
        QCOMPARE(now, cache);
}

void TestUpdateFetch::failedFetchChangesNothing_data()
{
    QTest::addColumn<QList<DocumentServer::Answer>>("answers");
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("reason");

    const QByteArray good = trackerDocument("http://127.0.0.1:3/announce");
    QByteArray oversized = good;
    oversized.insert(oversized.indexOf("<content>"),
                     "<!--" + QByteArray(ApplicationUpdate::kDocumentLimit - good.size() - 6, ' ') + "-->");
    QTest::newRow("not found") << QList<DocumentServer::Answer>{{404, good, false}} << QString()
                               << QStringLiteral("HTTP status 404");
    QTest::newRow("server error") << QList<DocumentServer::Answer>{{500, good, false}} << QString()
                                  << QStringLiteral("HTTP status 500");
    QTest::newRow("no answer") << QList<DocumentServer::Answer>{{200, good, true}} << QString()
                               << QStringLiteral("no complete answer within 1000 ms");
    QTest::newRow("one byte too long") << QList<DocumentServer::Answer>{{200, oversized, false}} << QString()
                                       << QStringLiteral("the answer is longer than 65536 bytes");
    QTest::newRow("a megabyte") << QList<DocumentServer::Answer>{{200, good + QByteArray(1 << 20, ' '), false}}
                                << QString() << QStringLiteral("the answer is longer than 65536 bytes");
    QTest::newRow("nobody listening") << QList<DocumentServer::Answer>() << QStringLiteral("http://127.0.0.1:1/x.xml")
                                      << QStringLiteral("Connection refused");
}

void TestUpdateFetch::failedFetchChangesNothing()
{
    QFETCH(QList<DocumentServer::Answer>, answers);
    QFETCH(QString, url);
    QFETCH(QString, reason);

    if (QTest::currentDataTag() == QLatin1String("one byte too long"))
        QCOMPARE(answers.first().body.size(), ApplicationUpdate::kDocumentLimit + 1);
    server.setAnswers(answers);
    const QByteArray cache = trackerDocument("http://127.0.0.1:1/announce");
    ApplicationUpdate::Schedule schedule;
    schedule.firstFetch = 10ms;
    schedule.timeout = 1000ms;
    start(url.isEmpty() ? server.url() : url, cache, schedule);
    QVERIFY(waitForFetches(1));

    QCOMPARE(log->count(QStringLiteral("error!")), 1);
    QVERIFY2(log->count(reason) > 0, qPrintable(log->lines().join(QLatin1Char('\n'))));
    QCOMPARE(announced->size(), 1);
    QCOMPARE(fixture->settings().xmlCache(), cache);
}

void TestUpdateFetch::failedFetchIsRetriedAtTheNextPeriod()
{
    server.setAnswers({{500, {}, false}, {200, trackerDocument("http://127.0.0.1:4/announce"), false}});
    ApplicationUpdate::Schedule schedule;
    schedule.firstFetch = 10ms;
    schedule.period = 200ms;
    start(server.url(), {}, schedule);

    QVERIFY(announced->wait(15000));
    QCOMPARE(announced->first().first().toStringList(), QStringList{QStringLiteral("http://127.0.0.1:4/announce")});
    QCOMPARE(log->count(QStringLiteral("error!")), 1);
    QVERIFY(server.requestCount() >= 2);
}

void TestUpdateFetch::notFetchedWithoutAddress()
{
    server.setDocument(trackerDocument("http://127.0.0.1:5/announce"));
    ApplicationUpdate::Schedule schedule;
    schedule.firstFetch = 10ms;
    schedule.period = 50ms;
    start(QString(), {}, schedule);

    // Many periods pass; none fetches anything.
    QTest::qWait(1000);
    QCOMPARE(server.requestCount(), 0);
    QCOMPARE(log->count(QStringLiteral("ApplicationUpdate::fetch()")), 0);
    QCOMPARE(log->count(QStringLiteral("ApplicationUpdate::httpDone(bool)")), 0);
    QCOMPARE(announced->size(), 0);
    QCOMPARE(fixture->settings().xmlCache(), QByteArray());
}

void TestUpdateFetch::whatStartsTheDownload_data()
{
    QTest::addColumn<QByteArray>("installed");
    QTest::addColumn<QByteArray>("update");
    QTest::addColumn<bool>("started");

    const QByteArray installed = "<appupdate version=\"1.3.0\">" + magnetOf('1').toUtf8() + "</appupdate>";
    QTest::newRow("another version") << installed << "<appupdate version=\"1.4.0\">" + magnetOf('2').toUtf8() + "</appupdate>"
                                     << true;
    QTest::newRow("nothing installed yet") << QByteArray() << "<appupdate version=\"1.3.0\">" + magnetOf('2').toUtf8() + "</appupdate>"
                                           << true;
    QTest::newRow("the running version") << installed << "<appupdate version=\"1.2.0\">" + magnetOf('2').toUtf8() + "</appupdate>"
                                         << false;
    QTest::newRow("the installed version") << installed << "<appupdate version=\"1.3.0\">" + magnetOf('2').toUtf8() + "</appupdate>"
                                           << false;
    QTest::newRow("no version") << installed << "<appupdate>" + magnetOf('2').toUtf8() + "</appupdate>" << false;
    QTest::newRow("no link") << installed << QByteArray("<appupdate version=\"1.4.0\"/>") << false;
    QTest::newRow("no update") << installed << QByteArray() << false;
    QTest::newRow("a link the engine cannot open") << installed
                                                   << QByteArray("<appupdate version=\"1.4.0\">/nowhere/x.torrent</appupdate>")
                                                   << false;
}

void TestUpdateFetch::whatStartsTheDownload()
{
    QFETCH(QByteArray, installed);
    QFETCH(QByteArray, update);
    QFETCH(bool, started);

    server.setDocument(document(update));
    ApplicationUpdate::Schedule schedule;
    schedule.firstFetch = 10ms;
    start(server.url(), installed.isEmpty() ? QByteArray() : document(installed), schedule);
    QVERIFY(waitForFetches(1));

    QCOMPARE(log->count(QStringLiteral("Download update started!")), started ? 1 : 0);
    QCOMPARE(log->count(QStringLiteral("This application no update!")),
             started || QTest::currentDataTag() == QLatin1String("a link the engine cannot open") ? 0 : 1);
    const lt::torrent_handle handle = fixture->engine()->findTorrent(hashFromText(QString(40, QLatin1Char('2'))));
    QCOMPARE(handle.is_valid(), started);
}

QTEST_GUILESS_MAIN(TestUpdateFetch)
#include "tst_updatefetch.moc"
