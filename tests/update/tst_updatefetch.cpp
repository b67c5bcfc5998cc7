// Fetching the configuration document from a real HTTP server on loopback: what is
// adopted, what is refused, and what starts an update's download.
#include "DocumentServer.h"
#include "EngineFixture.h"
#include "MessageLog.h"

#include "app/ApplicationSettings.h"
#include "engine/TorrentManager.h"
#include "update/ApplicationUpdate.h"
#include "util/InfoHash.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>

#include <QUrl>

#include <memory>

#include <sys/stat.h>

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

// Forty hex digits make a version 1 info-hash. The installed update uses '1' and the offered one
// '2', so whatStartsTheDownload can tell by the hash alone whether the offer reached the engine.
QString magnetOf(char digit)
{
    return QStringLiteral("magnet:?xt=urn:btih:") + QString(40, QLatin1Char(digit));
}

} // namespace

// init and cleanup run around each data row, so a row starts with a fresh engine, settings and
// log. The server is the exception: it stays for the whole run, and a test that fetches from it
// sets its answers first.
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
    void localDocument_data();
    void localDocument();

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
    // The offers in whatStartsTheDownload are measured against this version: 1.1.9 is older, 1.3.0
    // and 1.4.0 are newer. If the server is not listening, the failure in this slot keeps the
    // other tests from running.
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
    // The order is the reverse of the making. The updater was given references to the engine and
    // the settings inside the fixture, so it has to be gone before the fixture is.
    announced.reset();
    update.reset();
    log.reset();
    fixture.reset();
}

void TestUpdateFetch::start(const QString &url, const QByteArray &cache, ApplicationUpdate::Schedule schedule)
{
    {
        // The inner block matters: the destructor of QSettings writes pending changes to
        // config.ini, so the address is in the file before the updater is made.
        QSettings config(fixture->path(QStringLiteral("config.ini")), QSettings::IniFormat);
        config.setValue(QStringLiteral("xmlConfigUrl"), url);
    }
    ApplicationSettings &settings = fixture->settings();
    if (!cache.isEmpty())
        settings.setXmlCache(cache);
    update = std::make_unique<ApplicationUpdate>(*fixture->engine(), settings, schedule);
    // The spy can be made only once the updater exists. It still catches the announcement of a
    // cached list at start, because that comes from the event loop and not from the constructor.
    // The tests count it as the first signal.
    announced = std::make_unique<QSignalSpy>(update.get(), &ApplicationUpdate::trackersChanged);
}

bool TestUpdateFetch::waitForFetches(int count)
{
    // A handled fetch shows up as one of three messages: nothing to update, an error, or a
    // download being tried. Adding them up lets a test wait without knowing the outcome
    // beforehand. The event loop runs between the checks, and after 15 seconds without enough
    // messages the result is false.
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
    // An empty "emitted" means that the fetch must announce nothing, while "cached" is the list
    // read back from the settings afterwards. A list with one empty string is not empty, so it
    // does stand for a signal.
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
    QTest::newRow("a,,b") << ab << trackerDocument("http://127.0.0.1:1/announce,,udp://127.0.0.1:2")
                          << QStringList{a, QString(), b} << QStringList{a, QString(), b};
    // Both URLs are dropped, and what remains is handled like a document without a trackerlist:
    // the old list stays. An explicitly empty trackerlist, two rows below, does replace it.
    QTest::newRow("only what is no tracker URL")
        << ab << trackerDocument("file:///etc/passwd,javascript:alert(1)") << QStringList() << QStringList{a, b};
    QTest::newRow("some dropped") << ab << trackerDocument("file:///etc/passwd,udp://127.0.0.1:2") << QStringList{b}
                                  << QStringList{b};
    QTest::newRow("empty trackerlist counts") << ab << trackerDocument("") << QStringList{QString()}
                                              << QStringList{QString()};
    QTest::newRow("no trackerlist") << ab << document("<other/>") << QStringList() << QStringList{a, b};
    QTest::newRow("malformed") << ab << QByteArray("<content><trackerlist>x") << QStringList() << QStringList{a, b};
    QTest::newRow("empty answer") << ab << QByteArray() << QStringList() << QStringList{a, b};

    // Exactly the limit is still taken.
    QByteArray full = trackerDocument("http://127.0.0.1:9/announce");
    // The comment marks take 7 bytes, 4 to open and 3 to close. The document has 113, so 65416
    // spaces bring it to exactly 65536. The padding goes behind the XML declaration, which has to
    // come first.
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
    // A cached list is announced once at start, whatever the fetch brings. A row with a cache and
    // a changed list therefore ends with two signals, "same list" with one, and "new list" with
    // the one from the fetch.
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
    // Subtracting 6 although the comment marks add 7 bytes leaves the document one byte over the
    // limit: 113 + 7 + 65417 = 65537.
    oversized.insert(oversized.indexOf("<content>"),
                     "<!--" + QByteArray(ApplicationUpdate::kDocumentLimit - good.size() - 6, ' ') + "-->");
    // The body is a valid document with a new tracker, so the status alone can be the reason to
    // refuse it.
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
    // One second ends the row without an answer well inside the 15 seconds of waitForFetches. The
    // expected reason quotes this value as 1000 ms, so the two must change together.
    schedule.timeout = 1000ms;
    start(url.isEmpty() ? server.url() : url, cache, schedule);
    QVERIFY(waitForFetches(1));

    QCOMPARE(log->count(QStringLiteral("error!")), 1);
    QVERIFY2(log->count(reason) > 0, qPrintable(log->lines().join(QLatin1Char('\n'))));
    // The one signal is the announcement of the cached list at start; the failed fetch must add
    // none.
    QCOMPARE(announced->size(), 1);
    QCOMPARE(fixture->settings().xmlCache(), cache);
}

void TestUpdateFetch::failedFetchIsRetriedAtTheNextPeriod()
{
    // Without a cache there is nothing to announce at start, so the first signal can only come
    // from the second answer. For that to arrive, the failed first fetch must not stop the
    // periodic ones.
    server.setAnswers({{500, {}, false}, {200, trackerDocument("http://127.0.0.1:4/announce"), false}});
    ApplicationUpdate::Schedule schedule;
    schedule.firstFetch = 10ms;
    schedule.period = 200ms;
    start(server.url(), {}, schedule);

    QVERIFY(announced->wait(15000));
    QCOMPARE(announced->first().first().toStringList(), QStringList{QStringLiteral("http://127.0.0.1:4/announce")});
    QCOMPARE(log->count(QStringLiteral("error!")), 1);
    // At least two, since with a period of 200 ms a further request may already have reached the
    // server.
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
    // The log is checked as well as the server, to show that no fetch was even begun.
    QCOMPARE(log->count(QStringLiteral("ApplicationUpdate::fetch()")), 0);
    QCOMPARE(log->count(QStringLiteral("ApplicationUpdate::httpDone(bool)")), 0);
    QCOMPARE(announced->size(), 0);
    QCOMPARE(fixture->settings().xmlCache(), QByteArray());
}

void TestUpdateFetch::whatStartsTheDownload_data()
{
    // "installed" is the appupdate element of the cached document and "update" the one served. An
    // offer has to pass two comparisons: it must differ from the installed version and be newer
    // than the running program.
    QTest::addColumn<QByteArray>("installed");
    QTest::addColumn<QByteArray>("update");
    QTest::addColumn<bool>("started");
    QTest::addColumn<QString>("warning");

    const QByteArray installed = "<appupdate version=\"1.3.0\">" + magnetOf('1').toUtf8() + "</appupdate>";
    const auto offer = [](const QByteArray &version) {
        return "<appupdate version=\"" + version + "\">" + magnetOf('2').toUtf8() + "</appupdate>";
    };
    const QString older = QStringLiteral("is not newer than this program's 1.2.0");
    QTest::newRow("another version") << installed << offer("1.4.0") << true << QString();
    QTest::newRow("nothing installed yet") << QByteArray() << offer("1.3.0") << true << QString();
    QTest::newRow("the running version") << installed << offer("1.2.0") << false << QString();
    QTest::newRow("the installed version") << installed << offer("1.3.0") << false << QString();
    QTest::newRow("an older version") << installed << offer("1.1.9") << false << "its version 1.1.9 " + older;
    QTest::newRow("the running version, written longer") << installed << offer("1.2.0.0") << false
                                                         << "its version 1.2.0.0 " + older;
    QTest::newRow("not a version") << installed << offer("latest") << false << "its version latest " + older;
    QTest::newRow("no version") << installed << "<appupdate>" + magnetOf('2').toUtf8() + "</appupdate>" << false
                                << QString();
    QTest::newRow("no link") << installed << QByteArray("<appupdate version=\"1.4.0\"/>") << false << QString();
    QTest::newRow("no update") << installed << QByteArray() << false << QString();
    QTest::newRow("a link the engine cannot open")
        << installed << QByteArray("<appupdate version=\"1.4.0\">/nowhere/x.torrent</appupdate>") << false << QString();
    // Read as the engine reads every .torrent: refused at once, without waiting for a writer.
    QTest::newRow("a FIFO as the link") << installed << QByteArray("<appupdate version=\"1.4.0\">FIFO</appupdate>")
                                        << false << QStringLiteral("a FIFO");
}

void TestUpdateFetch::whatStartsTheDownload()
{
    QFETCH(QByteArray, installed);
    QFETCH(QByteArray, update);
    QFETCH(bool, started);
    QFETCH(QString, warning);

    const QString fifo = fixture->path(QStringLiteral("update.torrent"));
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // The replacement touches only the row that has FIFO as its link; in the others the pipe
    // exists but nothing refers to it.
    server.setDocument(document(update.replace("FIFO", QFile::encodeName(fifo))));
    ApplicationUpdate::Schedule schedule;
    schedule.firstFetch = 10ms;
    start(server.url(), installed.isEmpty() ? QByteArray() : document(installed), schedule);
    QVERIFY(waitForFetches(1));

    QCOMPARE(log->count(QStringLiteral("Download update started!")), started ? 1 : 0);
    // After the replacement this matches the two rows whose link is a path. There the updater does
    // try the link and the engine cannot open it, so neither the start message nor the "no update"
    // message may appear.
    const bool linkTried = update.contains("version=\"1.4.0\">/");
    QCOMPARE(log->count(QStringLiteral("This application no update!")), started || linkTried ? 0 : 1);
    const lt::torrent_handle handle = fixture->engine()->findTorrent(hashFromText(QString(40, QLatin1Char('2'))));
    QCOMPARE(handle.is_valid(), started);
    if (!warning.isEmpty())
        QVERIFY2(log->count(warning) == 1, qPrintable(log->lines().join(QLatin1Char('\n'))));
}

// A document in a local file is read as every small file is: a FIFO or a directory in its
// place is refused at once, and the program goes on with the cached document.
void TestUpdateFetch::localDocument_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("adopted");
    QTest::newRow("plain file") << "plain" << true;
    QTest::newRow("FIFO") << "fifo" << false;
    QTest::newRow("directory") << "directory" << false;
    QTest::newRow("nothing") << "missing" << false;
}

void TestUpdateFetch::localDocument()
{
    QFETCH(QString, kind);
    QFETCH(bool, adopted);
    const QString path = fixture->path(QStringLiteral("config.xml"));
    if (kind == QLatin1String("plain")) {
        // The file object ends with this block and is closed by that, so the text is on disk
        // before the updater reads it. For "missing" no branch applies and nothing is made.
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(trackerDocument("udp://127.0.0.1:7"));
    } else if (kind == QLatin1String("fifo")) {
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    } else if (kind == QLatin1String("directory")) {
        QVERIFY(QDir().mkdir(path));
    }
    // The cached tracker differs from the one in the file, so the list found at the end tells
    // which of the two documents is in force.
    const QByteArray cache = trackerDocument("http://127.0.0.1:1/announce");
    ApplicationUpdate::Schedule schedule;
    schedule.firstFetch = 10ms;
    start(QUrl::fromLocalFile(path).toString(), cache, schedule);
    QVERIFY(waitForFetches(1));

    QCOMPARE(log->count(QStringLiteral("error!")), adopted ? 0 : 1);
    const QStringList trackers = ApplicationUpdate::parseXml(fixture->settings().xmlCache()).trackerList;
    QCOMPARE(trackers, QStringList{QLatin1String(adopted ? "udp://127.0.0.1:7" : "http://127.0.0.1:1/announce")});
}

// The macro supplies a QCoreApplication, whose event loop the timers and network requests need,
// without any GUI. The moc output is included below because the Q_OBJECT class is defined in a
// .cpp file.
QTEST_GUILESS_MAIN(TestUpdateFetch)
#include "tst_updatefetch.moc"
