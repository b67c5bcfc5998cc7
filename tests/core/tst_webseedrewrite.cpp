/*
 * Publishes small media files through the server core on loopback, changes what their links carry,
 * and checks that the .torrent files, the engine's torrents and the HTTP answers name the same web
 * seeds. The tests that compare take a snapshot with torrentsFolder() before the change and hand
 * it to verifyWebSeeds() afterwards. fixture holds the program folder and the engine, and parts
 * holds the core built on top of it. A test that restarts the program therefore drops parts,
 * restarts the engine and calls start(), in that order.
 */
#include "BencodeValue.h"
#include "CoreFixture.h"
#include "EngineFixture.h"
#include "TorrentClients.h"
#include "TorrentFiles.h"

#include "app/ApplicationSettings.h"
#include "core/SourceServerCore.h"
#include "engine/TorrentManager.h"
#include "publish/PublicationCatalogue.h"
#include "publish/TorrentFolder.h"
#include "util/InfoHash.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

#include <libtorrent/read_resume_data.hpp>

#include <algorithm>
#include <memory>

#include <sys/stat.h>

namespace {

// Upper bound in milliseconds for a single wait. A wait ends as soon as its condition holds, so
// only a failing run takes this long.
constexpr int deadlineMs = 60000;

// What a .torrent of the torrents folder says and where it lies on the disk.
struct TorrentFile
{
    QString path;
    QByteArray bytes;
    BencodeValue decoded;
    QByteArray infoHash; // 40 upper-case hexadecimal digits
    QStringList urls;
    qint64 modifiedMs = 0;
    // Tells whether the path still names the same file: a file put in its place by a rename would
    // show another number.
    ino_t inode = 0;
};

// The fields are a snapshot; a later change on the disk shows only in a new call.
TorrentFile readTorrent(const QString &path)
{
    TorrentFile torrent;
    torrent.path = path;
    torrent.bytes = EngineFixture::readAll(path);
    torrent.decoded = BencodeValue::decode(torrent.bytes);
    // The hash is taken over the info value's bytes as they stand in the file, not over a fresh
    // encoding, so a change anywhere outside info leaves it alone.
    torrent.infoHash = QCryptographicHash::hash(torrent.decoded["info"].raw, QCryptographicHash::Sha1).toHex().toUpper();
    torrent.urls = urlListOf(torrent.decoded);
    torrent.modifiedMs = QFileInfo(path).lastModified().toMSecsSinceEpoch();
    struct stat status = {};
    ::stat(QFile::encodeName(path).constData(), &status);
    torrent.inode = status.st_ino;
    return torrent;
}

// Every .torrent of the program folder's torrents folder, by name.
QList<TorrentFile> torrentsFolder(const EngineFixture &fixture)
{
    QList<TorrentFile> torrents;
    const QDir folder(fixture.path(QStringLiteral("torrents")));
    // The order by name lets two snapshots be compared index by index, as long as no file was
    // added or removed between them.
    for (const QString &name : folder.entryList({QStringLiteral("*.torrent")}, QDir::Files, QDir::Name))
        torrents.append(readTorrent(folder.filePath(name)));
    return torrents;
}

QStringList expectedUrls(const QStringList &addresses, const QByteArray &infoHash)
{
    QStringList urls;
    for (const QString &address : addresses)
        urls.append(QStringLiteral("http://%1/%2/").arg(address, QString::fromLatin1(infoHash)));
    return urls;
}

// For comparing with the engine's web seeds, whose order is not part of the check. The list comes
// by value, so the caller's stays as it was.
QStringList sorted(QStringList list)
{
    list.sort();
    return list;
}

} // namespace

// When the address that links carry or the mirrors change, every published .torrent names
// the new web seeds: its url-list is rewritten in place, its info-hash and time stay, and
// its torrent in the session follows. A start after config.ini changed does the same.
class TestWebSeedRewrite : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls init() before each test function and each of its data rows, and cleanup()
    // after it, so no row sees files or options of another.
    void init();
    void cleanup();

    void changeRewritesEveryUrlList_data();
    void changeRewritesEveryUrlList();
    void ariaDownloadsFromTheNewAddress();
    void startRewritesWhatIsStale();
    void creationDuringAChangeGetsTheNewList();
    void noWebSeedsRemovesTheList();

private:
    // Dereferences parts, so it must not be called between parts.reset() and the next start().
    SourceServerCore &core() const { return parts->core(); }
    void start();
    // films/ with count media files of size bytes, published and hashed.
    void publishFilms(int count, qint64 size);
    // Every .torrent names the web seeds of addresses, its info dictionary is that of
    // before, and the engine's copies follow.
    void verifyWebSeeds(const QList<TorrentFile> &before, const QStringList &addresses);

    // Declared before parts and so destroyed after it: parts is built on *fixture.
    std::unique_ptr<EngineFixture> fixture;
    std::unique_ptr<CoreFixture> parts;
    // The port found by the last start(). applyOptions() does not update it, so after a change of
    // port it still holds the old one.
    quint16 httpPort = 0;
};

void TestWebSeedRewrite::init()
{
    fixture = std::make_unique<EngineFixture>();
    QVERIFY(fixture->isValid());
    // The configuration has to be on the disk before start() builds the core from this folder.
    CoreFixture::writeLoopbackConfig(*fixture, CoreFixture::freePort(), {{QStringLiteral("useWhat"), 0}});
    start();
}

void TestWebSeedRewrite::cleanup()
{
    // The core goes before the fixture it was built on.
    parts.reset();
    fixture.reset();
}

void TestWebSeedRewrite::start()
{
    // The new CoreFixture is constructed before the assignment would destroy an old one, so
    // callers reset parts first; otherwise two cores would exist on one folder for a moment.
    parts = std::make_unique<CoreFixture>(*fixture);
    // The load ends in a later turn of the event loop; the web seeds are looked at then.
    QSignalSpy loaded(&parts->catalogue(), &PublicationCatalogue::loadFinished);
    httpPort = parts->servingPort();
    QVERIFY(httpPort != 0);
    // QSignalSpy::wait() sees only signals that arrive while it runs. The load may already have
    // ended while the port was asked for, hence the look at the recorded signals first.
    QVERIFY(!loaded.isEmpty() || loaded.wait(deadlineMs));
}

void TestWebSeedRewrite::publishFilms(int count, qint64 size)
{
    // Film i is filled with pattern i + 1, so the contents differ;
    // ariaDownloadsFromTheNewAddress() counts on pattern 1 for "film 0.mkv".
    for (int i = 0; i < count; ++i)
        fixture->writeFile(QStringLiteral("films/film %1.mkv").arg(i), EngineFixture::pattern(size, i + 1));
    QVERIFY(core().publishDirectory(fixture->path(QStringLiteral("films"))).success);
    QTRY_COMPARE_WITH_TIMEOUT(core().status().publishedFiles, count, deadlineMs);
    // A snapshot taken while a pass still runs could mix old and new lists, so callers get the
    // folder only once it is quiet.
    QTRY_VERIFY_WITH_TIMEOUT(!core().isRewritingWebSeeds(), deadlineMs);
}

// The check macros return from this function only. A caller that goes on afterwards has to ask
// QTest::currentTestFailed() itself.
void TestWebSeedRewrite::verifyWebSeeds(const QList<TorrentFile> &before, const QStringList &addresses)
{
    const QList<TorrentFile> now = torrentsFolder(*fixture);
    // Must come first: the loop uses the same index in both lists.
    QCOMPARE(now.size(), before.size());
    for (qsizetype i = 0; i < now.size(); ++i) {
        const TorrentFile &file = now[i];
        QVERIFY2(file.decoded.isValid(), qPrintable(file.path));
        QCOMPARE(file.path, before[i].path);
        QCOMPARE(file.decoded["info"].raw, before[i].decoded["info"].raw);
        QCOMPARE(file.infoHash, before[i].infoHash);
        // The .torrent's time is its file's publication time, which the export filters by.
        QCOMPARE(file.modifiedMs, before[i].modifiedMs);
        const QStringList urls = expectedUrls(addresses, file.infoHash);
        QCOMPARE(file.urls, urls);
        // The form depends on the count: no URL means no url-list key at all, one URL a plain
        // string, two or more a list.
        QCOMPARE(file.decoded["url-list"].type, urls.isEmpty() ? BencodeValue::Type::Invalid
                                               : urls.size() == 1 ? BencodeValue::Type::String
                                                                  : BencodeValue::Type::List);
        // These keys lie outside info, so the info-hash would not reveal their loss.
        for (const QByteArray &key : {QByteArray("creation date"), QByteArray("created by")})
            QCOMPARE(file.decoded[key].raw, before[i].decoded[key].raw);

        const lt::sha1_hash hash = hashFromText(QString::fromLatin1(file.infoHash));
        // A seed keeps no copy of its .torrent beside the published one.
        QVERIFY(!QFile::exists(fixture->metadataPath(EngineFixture::hexOf(hash) + QStringLiteral(".torrent"))));
        const lt::torrent_handle handle = fixture->engine()->handle(hash);
        QVERIFY(handle.is_valid());
        // Retried because the session may take the new web seeds up later than the file does.
        QTRY_COMPARE_WITH_TIMEOUT(sorted(EngineFixture::webSeedsOf(handle)), sorted(urls), deadlineMs);
    }
}

void TestWebSeedRewrite::changeRewritesEveryUrlList_data()
{
    // Selects the option to alter. The empty string matches no branch, so that row changes the
    // mirrors alone.
    QTest::addColumn<QString>("change");
    QTest::addColumn<QStringList>("mirrors");
    QTest::addColumn<bool>("rewritten");

    QTest::newRow("a new port") << "port" << QStringList{} << true;
    QTest::newRow("a new address") << "address" << QStringList{} << true;
    QTest::newRow("a domain instead of the address") << "domain" << QStringList{} << true;
    // Of the four entries two are left as extra addresses: OWN becomes this server's own address,
    // which already leads the list, and the last repeats the first once its spaces are trimmed.
    QTest::newRow("mirrors, this server among them once")
        << "" << QStringList{"mirror1.example.org:3200", "[::1]:3201", "OWN", " mirror1.example.org:3200 "} << true;
    QTest::newRow("a limit, nothing that links carry") << "limit" << QStringList{} << false;
}

void TestWebSeedRewrite::changeRewritesEveryUrlList()
{
    QFETCH(QString, change);
    QFETCH(QStringList, mirrors);
    QFETCH(bool, rewritten);
    publishFilms(3, 200000);
    const QList<TorrentFile> before = torrentsFolder(*fixture);
    QCOMPARE(before.size(), 3);
    for (const TorrentFile &file : before)
        QCOMPARE(file.urls, expectedUrls({QStringLiteral("127.0.0.1:%1").arg(httpPort)}, file.infoHash));
    // Their times tell whether the rewrite kept them.
    for (const TorrentFile &file : before) {
        // Moved three days back, so a rewrite that left the current time on a file would differ
        // clearly from the snapshot.
        QFile touched(file.path);
        QVERIFY(touched.open(QIODevice::ReadWrite)
                && touched.setFileTime(QDateTime::currentDateTime().addDays(-3), QFileDevice::FileModificationTime));
    }
    // Taken again because the first snapshot holds the times from before they were moved back.
    const QList<TorrentFile> published = torrentsFolder(*fixture);

    // Starts from the options in force, so that only the field under test differs.
    ServerOptions options = core().options();
    if (change == QLatin1String("port"))
        options.httpPort = CoreFixture::freePort();
    else if (change == QLatin1String("address"))
        options.ipAddress = QStringLiteral("127.0.0.2");
    else if (change == QLatin1String("domain"))
        options.useDomain = true, options.domainName = QStringLiteral("films.example.org");
    else if (change == QLatin1String("limit"))
        options.connectionsLimit = 9;
    // The port is chosen at run time, so the data table can only hold a placeholder for it.
    for (QString &mirror : mirrors)
        mirror.replace(QLatin1String("OWN"), QStringLiteral("127.0.0.1:%1").arg(httpPort));
    options.mirrors = mirrors;
    // Attached before the change so that no signal is missed. The wait() below needs the pass to
    // end in a later turn of the event loop, not inside applyOptions().
    QSignalSpy passes(&core(), &SourceServerCore::webSeedsRewritten);
    QCOMPARE(core().applyOptions(options), SourceServerCore::OptionsProblem::None);

    if (!rewritten) {
        QVERIFY(!core().isRewritingWebSeeds());
        // Absence can only be shown by letting the time run out, so this row takes a full second.
        QVERIFY(!passes.wait(1000));
        const QList<TorrentFile> now = torrentsFolder(*fixture);
        for (qsizetype i = 0; i < now.size(); ++i)
            QCOMPARE(now[i].inode, published[i].inode);
        return;
    }
    QVERIFY(passes.wait(deadlineMs));
    QCOMPARE(passes.first().at(0).toInt(), 3);
    QCOMPARE(passes.first().at(1).toInt(), 0);
    const QStringList addresses = core().webSeedAddresses();
    QCOMPARE(addresses.first(), QStringLiteral("%1:%2")
                                    .arg(options.useDomain ? options.domainName : options.ipAddress)
                                    .arg(options.httpPort));
    // Mirrors follow the server's own address in the order of their first appearance, without the
    // repeated ones.
    QCOMPARE(addresses.mid(1), mirrors.isEmpty() ? QStringList()
                                                 : QStringList({"mirror1.example.org:3200", "[::1]:3201"}));
    verifyWebSeeds(published, addresses);
    // What the HTTP server hands out as each file's /TORRENT names them too.
    QTRY_VERIFY_WITH_TIMEOUT(core().isHttpServing(), deadlineMs);
    for (const TorrentFile &file : torrentsFolder(*fixture)) {
        // Uses the port from the options because the member httpPort may be the old one here.
        const QByteArray answer = CoreFixture::fetch(options.httpPort, "/" + file.infoHash + "/TORRENT");
        QVERIFY2(answer.startsWith("HTTP/1.1 200"), answer.left(200).constData());
        // The body starts after the blank line that ends the headers, four characters past where
        // it is found.
        QCOMPARE(answer.mid(answer.indexOf("\r\n\r\n") + 4), file.bytes);
    }
    // The options keep the list as stored: each once, this server too.
    QCOMPARE(core().options().mirrors.size(), mirrors.isEmpty() ? 0 : 3);
}

void TestWebSeedRewrite::ariaDownloadsFromTheNewAddress()
{
    // A missing tool fails the test instead of skipping it.
    if (const QString missing = ExternalTool::missing({QStringLiteral("aria2c")}); !missing.isEmpty())
        QFAIL(qPrintable(missing));
    publishFilms(1, 3000000);
    const quint16 oldPort = httpPort;
    ServerOptions options = core().options();
    options.httpPort = CoreFixture::freePort();
    QSignalSpy passes(&core(), &SourceServerCore::webSeedsRewritten);
    QCOMPARE(core().applyOptions(options), SourceServerCore::OptionsProblem::None);
    QVERIFY(passes.wait(deadlineMs));
    QTRY_VERIFY_WITH_TIMEOUT(core().isHttpServing(), deadlineMs);
    // An empty answer shows that nothing serves on the old port any more, so the download below
    // cannot have used it.
    QVERIFY(CoreFixture::fetch(oldPort, "/").isEmpty());

    // Only the .torrent: it names no tracker, and the client looks for no peer.
    const TorrentFile torrent = torrentsFolder(*fixture).first();
    QVERIFY(!torrent.decoded.contains("announce"));
    // Read after the fetches above, so the difference below is at least the film's size if it came
    // over HTTP.
    const quint64 sentBefore = core().status().httpBytesSent;
    const QString downloads = fixture->path(QStringLiteral("aria2c"));
    const ExternalTool::Result aria = TorrentClients::aria2c(torrent.path, downloads, deadlineMs);
    QVERIFY2(aria.succeeded(), aria.describe().constData());
    QCOMPARE(EngineFixture::readAll(downloads + QStringLiteral("/film 0.mkv")), EngineFixture::pattern(3000000, 1));
    QVERIFY(core().status().httpBytesSent >= sentBefore + 3000000);
}

void TestWebSeedRewrite::startRewritesWhatIsStale()
{
    publishFilms(2, 200000);
    const QList<TorrentFile> published = torrentsFolder(*fixture);
    // Stopped, then config.ini gets another port and a mirror.
    parts.reset();
    const quint16 newPort = CoreFixture::freePort();
    fixture->settings().setHttpPort(newPort);
    fixture->settings().setWebSeedMirrors({QStringLiteral("mirror.example.org:3200")});
    fixture->restartEngine();
    start();
    QTRY_COMPARE_WITH_TIMEOUT(core().status().publishedFiles, 2, deadlineMs);
    QTRY_VERIFY_WITH_TIMEOUT(!core().isRewritingWebSeeds(), deadlineMs);
    // start() has set httpPort anew, so this is the address served after the restart, with the
    // mirror behind it.
    const QStringList addresses{QStringLiteral("127.0.0.1:%1").arg(httpPort),
                                QStringLiteral("mirror.example.org:3200")};
    QCOMPARE(core().webSeedAddresses(), addresses);
    verifyWebSeeds(published, addresses);
    if (QTest::currentTestFailed())
        return;

    // The stop saves the web seeds with the resume data; the next start has nothing to do.
    const QList<TorrentFile> rewritten = torrentsFolder(*fixture);
    // Ends the core so that the resume files can be read as the stop left them.
    parts.reset();
    for (const TorrentFile &file : rewritten) {
        const QString resume = fixture->metadataPath(
            EngineFixture::hexOf(hashFromText(QString::fromLatin1(file.infoHash))) + QStringLiteral(".resume"));
        const QByteArray data = EngineFixture::readAll(resume);
        lt::error_code ec;
        const lt::add_torrent_params params = lt::read_resume_data({data.constData(), data.size()}, ec);
        QVERIFY2(!ec, ec.message().c_str());
        QStringList saved;
        for (const std::string &url : params.url_seeds)
            saved.append(QString::fromStdString(url));
        // Compared unsorted: the saved web seeds have to be in the order of url-list too.
        QCOMPARE(saved, file.urls);
    }
    fixture->restartEngine();
    start();
    QTRY_COMPARE_WITH_TIMEOUT(core().status().publishedFiles, 2, deadlineMs);
    // Checked once without waiting, since a pass still running at this point would already mean
    // that the start found something stale.
    QVERIFY(!core().isRewritingWebSeeds());
    const QList<TorrentFile> again = torrentsFolder(*fixture);
    for (qsizetype i = 0; i < again.size(); ++i) {
        // The same inode as before the restart shows that the file was not replaced.
        QCOMPARE(again[i].inode, rewritten[i].inode);
        const lt::torrent_handle handle = fixture->engine()->handle(hashFromText(QString::fromLatin1(again[i].infoHash)));
        QVERIFY(handle.is_valid());
        QCOMPARE(sorted(EngineFixture::webSeedsOf(handle)), sorted(again[i].urls));
    }
}

void TestWebSeedRewrite::creationDuringAChangeGetsTheNewList()
{
    // The creation starts with the publication, with the web seeds of then; the change comes
    // before it can end (its end is an event, and none runs in between).
    fixture->writeFile(QStringLiteral("films/film.mkv"), EngineFixture::pattern(3000000, 7));
    QVERIFY(core().publishDirectory(fixture->path(QStringLiteral("films"))).success);
    // Proves that the file is still being worked on, so the change of options below really falls
    // between start and end of the creation.
    QCOMPARE(core().status().waitingFiles, 1);
    ServerOptions options = core().options();
    options.mirrors = {QStringLiteral("mirror.example.org:3200")};
    QCOMPARE(core().applyOptions(options), SourceServerCore::OptionsProblem::None);
    QTRY_COMPARE_WITH_TIMEOUT(core().status().publishedFiles, 1, deadlineMs);
    QTRY_VERIFY_WITH_TIMEOUT(!core().isRewritingWebSeeds(), deadlineMs);
    const TorrentFile torrent = torrentsFolder(*fixture).first();
    QCOMPARE(torrent.urls, expectedUrls(core().webSeedAddresses(), torrent.infoHash));
    // This server's address and the one mirror; a list made with the earlier web seeds would have
    // a single entry.
    QCOMPARE(torrent.urls.size(), 2);
}

void TestWebSeedRewrite::noWebSeedsRemovesTheList()
{
    publishFilms(2, 200000);
    const QList<TorrentFile> published = torrentsFolder(*fixture);
    // The core is gone before the file is edited, so the setting is read by the next start.
    parts.reset();
    {
        // The block matters: QSettings writes its changes at the latest in its destructor, which
        // has to run before the restart reads the file.
        QSettings config(fixture->path(QStringLiteral("config.ini")), QSettings::IniFormat);
        config.setValue(QStringLiteral("WebSeedInTorrents"), false);
    }
    fixture->restartEngine();
    start();
    QTRY_COMPARE_WITH_TIMEOUT(core().status().publishedFiles, 2, deadlineMs);
    QTRY_VERIFY_WITH_TIMEOUT(!core().isRewritingWebSeeds(), deadlineMs);
    QCOMPARE(core().webSeedAddresses(), QStringList());
    // With no addresses this expects the url-list key to be gone and the engine's torrents to have
    // no web seed, while info and times stay.
    verifyWebSeeds(published, {});
}

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    // Sends the standard locations to Qt's test folders, so a run does not touch the user's own
    // settings and data. It has to come before anything asks for such a path.
    QStandardPaths::setTestModeEnabled(true);
    TestWebSeedRewrite test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_webseedrewrite.moc"
