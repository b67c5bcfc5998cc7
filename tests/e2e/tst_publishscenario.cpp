// The whole program with real players and clients: a directory of real videos (and a large
// sparse one) with a sub-directory is published; every file is played, fetched and
// downloaded by programs no one here wrote, over HTTP and BitTorrent through opentracker;
// the program restarts without hashing anything again. The slots run in order, each one a
// step of the same scenario on the same program folder.
#include "BencodeValue.h"
#include "ExternalTool.h"
#include "OpenTracker.h"
#include "PeerProbe.h"
#include "ProgramSandbox.h"
#include "TestPorts.h"
#include "TestMedia.h"
#include "TorrentClients.h"
#include "TorrentFiles.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

constexpr int kStartMs = 30000;
constexpr int kHashAllMs = 180000;
constexpr int kClientMs = 120000;
constexpr int kToolMs = 60000;
// Past 2^32, so that offsets in 64 bits are exercised over a real link.
constexpr qint64 kSparseSize = (qint64(4) << 30) + 3 * 1024 * 1024 + 12345;
// Files up to this size are fetched whole and downloaded by the BitTorrent clients; the
// sparse one is read in ranges (writing 4 GiB of holes to disk four times is no test).
constexpr qint64 kWholeFileLimit = 64 * 1024 * 1024;

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QByteArray readRange(const QString &path, qint64 offset, qint64 length)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || !file.seek(offset))
        return {};
    return file.read(length);
}

QByteArray sha1OfFile(const QString &path)
{
    QFile file(path);
    QCryptographicHash hash(QCryptographicHash::Sha1);
    return file.open(QIODevice::ReadOnly) && hash.addData(&file) ? hash.result().toHex() : QByteArray();
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

ExternalTool::Result curl(const QStringList &arguments)
{
    return ExternalTool::run(QStringLiteral("curl"),
                             QStringList{QStringLiteral("--silent"), QStringLiteral("--show-error"),
                                         QStringLiteral("--fail"), QStringLiteral("--max-time"),
                                         QStringLiteral("60")}
                                 + arguments,
                             kToolMs);
}

// The HTTP status curl received for the address; empty when it received none.
QByteArray httpStatus(const QString &url)
{
    const ExternalTool::Result result = ExternalTool::run(
        QStringLiteral("curl"), {QStringLiteral("--silent"), QStringLiteral("--output"), QStringLiteral("/dev/null"),
                                 QStringLiteral("--write-out"), QStringLiteral("%{http_code}"), QStringLiteral("--max-time"),
                                 QStringLiteral("60"), url},
        kToolMs);
    return result.succeeded() ? result.output : QByteArray();
}

// One frame at the middle of the video, decoded to raw grey pixels: the same bytes must come
// out of the link as out of the file on disk.
ExternalTool::Result middleFrame(const QString &source, double middle)
{
    return ExternalTool::run(QStringLiteral("ffmpeg"),
                             {QStringLiteral("-nostdin"), QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"),
                              QStringLiteral("error"), QStringLiteral("-ss"), QString::number(middle, 'f', 2),
                              QStringLiteral("-i"), source, QStringLiteral("-frames:v"), QStringLiteral("1"),
                              QStringLiteral("-f"), QStringLiteral("rawvideo"), QStringLiteral("-pix_fmt"),
                              QStringLiteral("gray"), QStringLiteral("-")},
                             kToolMs);
}

} // namespace

class TestPublishScenario : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void everyFileIsHashedIntoItsTorrent();
    void restartHashesNothingAndAnnouncesAgain();
    void transmissionDownloadsThroughTheTracker();
    void commandLinePublishesTheSubDirectoryAndGivesTheLinks();
    void playersReadEveryLink();
    void curlFetchesWholeFilesAndRanges();
    void aria2cFetchesInParallelSegments();
    void torrentAnswerIsTheTorrentFile();
    void aria2cDownloadsThroughTheTracker();
    void clientsDownloadFromTheWebSeedAlone();
    void removedDirectoriesStopSeedingWhatNoneLists();

private:
    struct Published
    {
        QString media;
        QString torrent;
        QByteArray hash; // 20 bytes
        QString link;    // the HTTP link
        double duration = 0;
    };

    QString hashText(const Published &file) const { return QString::fromLatin1(file.hash.toHex().toUpper()); }
    bool isWhole(const Published &file) const { return QFileInfo(file.media).size() <= kWholeFileLimit; }
    QString torrentUrl(const Published &file) const
    {
        return QStringLiteral("http://127.0.0.1:%1/%2/TORRENT").arg(httpPort).arg(hashText(file));
    }
    void checkDownloaded(const Published &file, const QString &folder);
    // The running program's answer to --status, line by line; empty when it gave none.
    QStringList statusLines();

    std::unique_ptr<ProgramSandbox> sandbox;
    OpenTracker tracker;
    QString library; // the public directory
    QString extras;  // its sub-directory
    QString folder;  // the program folder
    QStringList trackers;
    int httpPort = 0;
    int peerPort = 0;
    ProgramProcess *program = nullptr;
    QList<Published> files;
    QMap<QString, QDateTime> torrentTimes;
    // transmission-cli per whole file, started before the restart (see the restart step).
    struct Waiting
    {
        const Published *file;
        QString folder;
        QString work;
        std::unique_ptr<ExternalTool> client;
    };
    std::vector<Waiting> transmissions;
};

void TestPublishScenario::initTestCase()
{
    const QString absent = ExternalTool::missing({QStringLiteral("ffmpeg"), QStringLiteral("ffprobe"),
                                                  QStringLiteral("curl"), QStringLiteral("aria2c"),
                                                  QStringLiteral("transmission-cli"), QStringLiteral("opentracker")});
    QVERIFY2(absent.isEmpty(), qPrintable(absent));
    sandbox = std::make_unique<ProgramSandbox>();
    QVERIFY(sandbox->isValid());

    library = sandbox->path(QStringLiteral("Films"));
    extras = library + QStringLiteral("/Extras");
    QVERIFY(QDir().mkpath(extras));
    struct Video
    {
        QString path;
        int seconds;
        QString source;
    };
    const QList<Video> videos{
        {library + QStringLiteral("/Testcard.mp4"), 4, QStringLiteral("testsrc2")},
        {library + QStringLiteral("/Pattern.mkv"), 3, QStringLiteral("testsrc")},
        {extras + QStringLiteral("/Bars.mp4"), 3, QStringLiteral("rgbtestsrc")},
        {extras + QStringLiteral("/Trailer.mkv"), 2, QStringLiteral("smptehdbars")},
    };
    for (const Video &video : videos) {
        const ExternalTool::Result made = TestMedia::makeVideo(video.path, video.seconds, video.source);
        QVERIFY2(made.succeeded(), made.describe().constData());
    }
    // Large enough for aria2c to split into eight segments of at least 1 MiB.
    const QString large = library + QStringLiteral("/Large.mp4");
    const ExternalTool::Result made = ExternalTool::run(
        QStringLiteral("ffmpeg"),
        {QStringLiteral("-nostdin"), QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error"),
         QStringLiteral("-y"), QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
         QStringLiteral("testsrc2=size=1280x720:rate=25:duration=6"), QStringLiteral("-c:v"), QStringLiteral("libx264"),
         QStringLiteral("-preset"), QStringLiteral("ultrafast"), QStringLiteral("-qp"), QStringLiteral("0"),
         QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"), QStringLiteral("-g"), QStringLiteral("25"), large},
        kToolMs);
    QVERIFY2(made.succeeded(), made.describe().constData());
    QVERIFY2(QFileInfo(large).size() > 9 * 1024 * 1024, qPrintable(QString::number(QFileInfo(large).size())));
    const ExternalTool::Result sparse = TestMedia::makeSparseVideo(library + QStringLiteral("/Huge.mkv"), kSparseSize);
    QVERIFY2(sparse.succeeded(), sparse.describe().constData());
    // Not media: never published.
    QVERIFY(writeFile(extras + QStringLiteral("/notes.txt"), "not a film\n"));

    // The tracker learns the info-hashes once the program has made them.
    QVERIFY(tracker.start({}));
    trackers = QStringList{tracker.announceUrl(), QStringLiteral("http://127.0.0.1:1/announce")};

    httpPort = TestPorts::take(1);
    // The creations' and the re-announces' debug lines are counted.
    folder = sandbox->makeProgramFolder({{QStringLiteral("httpport"), httpPort}, {QStringLiteral("DebugLog"), true}});
    QVERIFY(!folder.isEmpty());
    peerPort = ProgramSandbox::setting(folder, QStringLiteral("port")).toInt();
    // The cached configuration document names the trackers every new torrent announces to.
    QVERIFY(ProgramSandbox::writeXmlCache(folder, ProgramSandbox::configurationDocument(trackers)));
    const QStringList suffixes = ProgramSandbox::setting(folder, QStringLiteral("MovieExts")).toStringList();
    QVERIFY(suffixes.contains(QStringLiteral("mkv")));
    // A catalogue that lists the directory, and no torrents/ folder yet.
    QVERIFY(ProgramSandbox::writeCatalogue(folder, {ProgramSandbox::scanForCatalogue(library, suffixes)}));
    QVERIFY(!QFile::exists(folder + "/torrents"));
}

void TestPublishScenario::cleanupTestCase()
{
    transmissions.clear();
    if (program && program->isRunning())
        QVERIFY2(program->terminate(kStartMs), program->tail().constData());
    tracker.stop();
}

void TestPublishScenario::everyFileIsHashedIntoItsTorrent()
{
    program = sandbox->start(folder);
    QVERIFY2(sandbox->waitUntilServing(program, kStartMs), program->tail().constData());

    QStringList media;
    QDirIterator it(library, {QStringLiteral("*.mp4"), QStringLiteral("*.mkv")}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        media.append(it.next());
    media.sort();
    QCOMPARE(media.size(), 6);

    // torrents/<Qt 4 hash of the lower-cased directory><file name>.torrent
    const QString prefix = folder + QStringLiteral("/torrents/")
        + QString::number(ProgramSandbox::qt4StringHash(library.toLower()));
    QTRY_VERIFY2_WITH_TIMEOUT(
        [&] {
            for (const QString &path : media) {
                if (!readTorrentFile(prefix + QFileInfo(path).fileName() + QStringLiteral(".torrent")).isValid())
                    return false;
            }
            return true;
        }(),
        program->tail().constData(), kHashAllMs);
    QCOMPARE(QDir(folder + "/torrents").entryList(QDir::Files).size(), media.size());

    for (const QString &path : media) {
        Published file;
        file.media = path;
        file.torrent = prefix + QFileInfo(path).fileName() + QStringLiteral(".torrent");
        const BencodeValue torrent = readTorrentFile(file.torrent);
        file.hash = infoHashOf(torrent);
        file.link = QStringLiteral("http://127.0.0.1:%1/%2/%3").arg(httpPort).arg(hashText(file), QFileInfo(path).fileName());
        const BencodeValue info = torrent["info"];
        QCOMPARE(info["length"].integer, QFileInfo(path).size());
        QCOMPARE(info["name"].string, QFileInfo(path).fileName().toUtf8());
        QCOMPARE(info["pieces"].string, pieceHashesOf(path, info["piece length"].integer));
        // The trackers of the cached document, in its order, one tier each.
        QCOMPARE(torrent["announce"].string, trackers.first().toUtf8());
        QList<QByteArray> announced;
        for (const BencodeValue &tier : torrent["announce-list"].list) {
            for (const BencodeValue &url : tier.list)
                announced.append(url.string);
        }
        QCOMPARE(announced, (QList<QByteArray>{trackers.at(0).toUtf8(), trackers.at(1).toUtf8()}));
        // The program's own HTTP server is the web seed.
        QCOMPARE(torrent["url-list"].string, QStringLiteral("http://127.0.0.1:%1/%2/").arg(httpPort).arg(hashText(file)).toUtf8());
        files.append(file);
    }

    // Served at once by its info-hash: the first bytes of every file and the whole of a small one.
    for (const Published &file : std::as_const(files)) {
        const ExternalTool::Result head = curl({QStringLiteral("--range"), QStringLiteral("0-1023"), file.link});
        QVERIFY2(head.succeeded(), head.describe().constData());
        QCOMPARE(head.output, readRange(file.media, 0, 1024));
    }
    const ExternalTool::Result whole = curl({files.first().link});
    QVERIFY2(whole.succeeded(), whole.describe().constData());
    QCOMPARE(whole.output, readFile(files.first().media));

    const QByteArray log = program->log();
    QCOMPARE(log.count("Saving to:"), files.size());
    QVERIFY2(program->terminate(kStartMs), program->tail().constData());
    for (const Published &file : std::as_const(files))
        torrentTimes.insert(file.torrent, QFileInfo(file.torrent).lastModified());
}

void TestPublishScenario::restartHashesNothingAndAnnouncesAgain()
{
    QVERIFY(!files.isEmpty());
    // From now on the tracker takes announces for these torrents.
    QList<QByteArray> hashes;
    for (const Published &file : std::as_const(files))
        hashes.append(file.hash);
    QVERIFY(tracker.setWhitelist(hashes));
    QTRY_VERIFY_WITH_TIMEOUT(tracker.scrape(hashes.first()).answered, 10000);
    for (const QByteArray &hash : std::as_const(hashes))
        QCOMPARE(tracker.scrape(hash).complete, 0);

    // transmission takes no loopback peer from a tracker, but a seeder that learns its address
    // there dials it: it waits, known to the tracker, for the program's announces after the
    // restart. Its .torrent has no web seed, so the tracker is its only way to the file.
    for (const Published &file : std::as_const(files)) {
        if (!isWhole(file))
            continue;
        const QString name = QFileInfo(file.media).completeBaseName();
        const QString stripped = sandbox->path(QStringLiteral("peers-only-%1.torrent").arg(name));
        QVERIFY(writeFile(stripped, TorrentClients::withoutWebSeed(readFile(file.torrent))));
        Waiting waiting{&file, sandbox->path(QStringLiteral("bt-transmission-") + name),
                        sandbox->path(QStringLiteral("bt-transmission-work-") + name), nullptr};
        QByteArray error;
        waiting.client = TorrentClients::startTransmission(stripped, waiting.folder, waiting.work, &error);
        QVERIFY2(waiting.client, error.constData());
        transmissions.push_back(std::move(waiting));
    }
    // Every client is known to the tracker before the program announces: the program's
    // announce after the start is the only one these tests wait for, and transmission only
    // gets the peers that dial it.
    for (const Waiting &waiting : transmissions)
        QTRY_VERIFY_WITH_TIMEOUT(tracker.scrape(waiting.file->hash).incomplete >= 1, 20000);

    program = sandbox->start(folder);
    QVERIFY2(sandbox->waitUntilServing(program, kStartMs), program->tail().constData());
    // Every file announced again: the tracker counts the program as a seed of each.
    for (const QByteArray &hash : std::as_const(hashes))
        QTRY_VERIFY2_WITH_TIMEOUT(tracker.scrape(hash).complete >= 1, program->tail().constData(), 60000);
    // ... in batches of five, the last one short.
    QTRY_VERIFY_WITH_TIMEOUT(program->log().count("forceReannounce") >= 2, 20000);
    for (const Published &file : std::as_const(files)) {
        QCOMPARE(PeerProbe::ask(peerPort, file.hash), PeerProbe::Answer::Seeding);
        QCOMPARE(QFileInfo(file.torrent).lastModified(), torrentTimes.value(file.torrent));
    }
    QVERIFY2(!program->log().contains("Saving to:"), program->tail().constData());
}

void TestPublishScenario::transmissionDownloadsThroughTheTracker()
{
    QVERIFY(!transmissions.empty());
    QTRY_VERIFY_WITH_TIMEOUT(std::all_of(transmissions.cbegin(), transmissions.cend(),
                                         [](const Waiting &waiting) {
                                             return TorrentClients::transmissionFinished(waiting.work)
                                                 || !waiting.client->isRunning();
                                         }),
                             kClientMs);
    for (Waiting &waiting : transmissions) {
        const bool completed = TorrentClients::transmissionFinished(waiting.work);
        const ExternalTool::Result result = TorrentClients::stopTransmission(*waiting.client);
        QVERIFY2(completed, (result.describe().right(700) + '\n' + program->tail(300)).constData());
        checkDownloaded(*waiting.file, waiting.folder);
    }
    transmissions.clear();
}

// The sub-directory, already part of the public directory, is published on its own from a
// shell: its files stay the publications they are (nothing hashed, no second .torrent), and
// the links list every file once.
void TestPublishScenario::commandLinePublishesTheSubDirectoryAndGivesTheLinks()
{
    QVERIFY(!files.isEmpty());
    const ProgramSandbox::Launch publish = sandbox->launch(folder, {QStringLiteral("--publish"), extras});
    QVERIFY2(publish.finished && publish.exitCode == 0, publish.describe().constData());
    QCOMPARE(publish.output.trimmed(), QStringLiteral("Publishing %1: 2 media files").arg(extras).toUtf8());
    // Nothing was queued: the publish has answered, so a creation would be waiting or running.
    const QStringList status = statusLines();
    QVERIFY2(status.contains(QStringLiteral("waiting to be hashed: 0")), qPrintable(status.join(QLatin1Char('\n'))));
    QVERIFY2(status.contains(QStringLiteral("media files: %1").arg(files.size())), qPrintable(status.join(QLatin1Char('\n'))));
    QVERIFY2(status.contains(QStringLiteral("published files: %1").arg(files.size())), qPrintable(status.join(QLatin1Char('\n'))));
    const QString prefix = folder + QStringLiteral("/torrents/")
        + QString::number(ProgramSandbox::qt4StringHash(extras.toLower()));
    for (const Published &file : std::as_const(files))
        QVERIFY(!QFileInfo::exists(prefix + QFileInfo(file.media).fileName() + QStringLiteral(".torrent")));
    QVERIFY2(!program->log().contains("Saving to:"), program->tail().constData());

    // The links an operator hands to a portal: one per published file.
    const ProgramSandbox::Launch links = sandbox->launch(folder, {QStringLiteral("--links"), QStringLiteral("http")});
    QVERIFY2(links.finished && links.exitCode == 0, links.describe().constData());
    const QList<QByteArray> lines = links.output.trimmed().split('\n');
    QCOMPARE(lines.size(), files.size());
    // From here on the players use the links the program gives: the server's address, the
    // info-hash and a name that ends with the file's name.
    for (Published &file : files) {
        const QByteArray prefix = QStringLiteral("http://127.0.0.1:%1/%2/").arg(httpPort).arg(hashText(file)).toUtf8();
        const auto line = std::find_if(lines.cbegin(), lines.cend(), [&](const QByteArray &text) {
            return text.startsWith(prefix) && text.endsWith(QFileInfo(file.media).fileName().toUtf8());
        });
        QVERIFY2(line != lines.cend(), (prefix + '\n' + links.output).constData());
        file.link = QString::fromUtf8(*line);
    }
}

void TestPublishScenario::playersReadEveryLink()
{
    QVERIFY(!files.isEmpty());
    for (Published &file : files) {
        // The player's view of the stream, over the link and from the disk: the same.
        const QStringList probe{QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
                                QStringLiteral("format=duration:stream=codec_name,width,height"),
                                QStringLiteral("-of"), QStringLiteral("json")};
        const ExternalTool::Result remote = ExternalTool::run(QStringLiteral("ffprobe"), probe + QStringList{file.link}, kToolMs);
        QVERIFY2(remote.succeeded(), remote.describe().constData());
        const ExternalTool::Result local = ExternalTool::run(QStringLiteral("ffprobe"), probe + QStringList{file.media}, kToolMs);
        QVERIFY2(local.succeeded(), local.describe().constData());
        const QJsonObject answer = QJsonDocument::fromJson(remote.output).object();
        QCOMPARE(answer, QJsonDocument::fromJson(local.output).object());
        QCOMPARE(answer["streams"].toArray().first().toObject()["codec_name"].toString(), QStringLiteral("h264"));
        file.duration = answer["format"].toObject()["duration"].toString().toDouble();
        QVERIFY2(file.duration >= 1.9, remote.output.constData());

        // Seeking to the middle needs byte ranges (an .mp4 keeps its index at the end).
        const double middle = file.duration / 2;
        const ExternalTool::Result frame = middleFrame(file.link, middle);
        QVERIFY2(frame.succeeded(), frame.describe().constData());
        const ExternalTool::Result expected = middleFrame(file.media, middle);
        QVERIFY2(expected.succeeded(), expected.describe().constData());
        QVERIFY(!expected.output.isEmpty());
        QVERIFY2(frame.output == expected.output, qPrintable(file.link));
    }
}

void TestPublishScenario::curlFetchesWholeFilesAndRanges()
{
    QVERIFY(!files.isEmpty());
    for (const Published &file : std::as_const(files)) {
        const qint64 size = QFileInfo(file.media).size();
        if (isWhole(file)) {
            const QString copy = sandbox->path(QStringLiteral("curl-") + QFileInfo(file.media).fileName());
            const ExternalTool::Result whole = curl({QStringLiteral("--output"), copy, file.link});
            QVERIFY2(whole.succeeded(), whole.describe().constData());
            QCOMPARE(sha1OfFile(copy), sha1OfFile(file.media));
            QFile::remove(copy);
        }
        struct Range
        {
            QString bytes;
            qint64 offset;
            qint64 length;
        };
        QList<Range> ranges{
            {QStringLiteral("0-0"), 0, 1},
            {QStringLiteral("%1-%2").arg(size / 2).arg(size / 2 + 65535), size / 2, 65536},
            {QStringLiteral("%1-%2").arg(size - 777).arg(size - 1), size - 777, 777},
            {QStringLiteral("%1-").arg(size - 5000), size - 5000, 5000},
        };
        if (size > (qint64(1) << 32)) {
            // Across 2^32 and beyond it.
            const qint64 boundary = qint64(1) << 32;
            ranges.append({QStringLiteral("%1-%2").arg(boundary - 100).arg(boundary + 99), boundary - 100, 200});
        }
        // A suffix range may be served or ignored (the whole file, status 200); either way
        // the body must be what the status says. (Not on the sparse file: 4 GiB of body.)
        if (isWhole(file)) {
            const QString suffixCopy = sandbox->path(QStringLiteral("suffix-range"));
            const ExternalTool::Result suffix = curl({QStringLiteral("--range"), QStringLiteral("-777"),
                                                      QStringLiteral("--output"), suffixCopy, QStringLiteral("--write-out"),
                                                      QStringLiteral("%{http_code}"), file.link});
            QVERIFY2(suffix.succeeded(), suffix.describe().constData());
            if (suffix.output == "206")
                QVERIFY(readFile(suffixCopy) == readRange(file.media, size - 777, 777));
            else
                QVERIFY2(suffix.output == "200" && sha1OfFile(suffixCopy) == sha1OfFile(file.media),
                         suffix.output.constData());
            QFile::remove(suffixCopy);
        }

        for (const Range &range : std::as_const(ranges)) {
            const ExternalTool::Result part = curl({QStringLiteral("--range"), range.bytes, file.link});
            QVERIFY2(part.succeeded(), part.describe().constData());
            QVERIFY2(part.output == readRange(file.media, range.offset, range.length),
                     qPrintable(file.link + QLatin1Char(' ') + range.bytes));
        }
    }
}

void TestPublishScenario::aria2cFetchesInParallelSegments()
{
    QVERIFY(!files.isEmpty());
    const auto large = std::find_if(files.cbegin(), files.cend(),
                                    [](const Published &file) { return file.media.endsWith(QLatin1String("Large.mp4")); });
    QVERIFY(large != files.cend());
    const QString target = sandbox->path(QStringLiteral("aria2c-http"));
    const ExternalTool::Result fetched = ExternalTool::run(
        QStringLiteral("aria2c"),
        {QStringLiteral("--no-conf=true"), QStringLiteral("-x8"), QStringLiteral("-s8"),
         QStringLiteral("--min-split-size=1M"), QStringLiteral("--file-allocation=none"),
         QStringLiteral("--summary-interval=0"), QStringLiteral("--console-log-level=warn"),
         QStringLiteral("--max-tries=3"), QStringLiteral("--dir=") + target,
         QStringLiteral("--out=copy.mp4"), large->link},
        kClientMs);
    QVERIFY2(fetched.succeeded(), fetched.describe().constData());
    QCOMPARE(sha1OfFile(target + QStringLiteral("/copy.mp4")), sha1OfFile(large->media));
    QDir(target).removeRecursively();
}

void TestPublishScenario::torrentAnswerIsTheTorrentFile()
{
    QVERIFY(!files.isEmpty());
    for (const Published &file : std::as_const(files)) {
        const ExternalTool::Result answer = curl({torrentUrl(file)});
        QVERIFY2(answer.succeeded(), answer.describe().constData());
        QVERIFY2(answer.output == readFile(file.torrent), qPrintable(torrentUrl(file)));
    }
}

void TestPublishScenario::checkDownloaded(const Published &file, const QString &target)
{
    const QString downloaded = target + QLatin1Char('/') + QFileInfo(file.media).fileName();
    QVERIFY2(QFileInfo(downloaded).size() == QFileInfo(file.media).size(), qPrintable(downloaded));
    QCOMPARE(sha1OfFile(downloaded), sha1OfFile(file.media));
    QDir(target).removeRecursively();
}

void TestPublishScenario::aria2cDownloadsThroughTheTracker()
{
    QVERIFY(!files.isEmpty());
    QVERIFY(tracker.isRunning());
    for (const Published &file : std::as_const(files)) {
        if (!isWhole(file))
            continue;
        // Without its web seed the .torrent leaves the tracker's peers as the only source.
        const QString stripped = sandbox->path(QStringLiteral("peers-only.torrent"));
        QVERIFY(writeFile(stripped, TorrentClients::withoutWebSeed(readFile(file.torrent))));
        QVERIFY(!readFile(stripped).contains("url-list"));
        QCOMPARE(infoHashOf(readTorrentFile(stripped)), file.hash);

        const QString target = sandbox->path(QStringLiteral("bt-aria2c"));
        const ExternalTool::Result aria2 = TorrentClients::aria2c(stripped, target, kClientMs);
        QVERIFY2(aria2.succeeded(), (aria2.describe().right(700) + '\n' + program->tail(300)).constData());
        checkDownloaded(file, target);
    }
}

void TestPublishScenario::clientsDownloadFromTheWebSeedAlone()
{
    QVERIFY(!files.isEmpty());
    // No tracker, no distributed tracker, no local discovery: our HTTP server is the only source.
    tracker.stop();
    for (const Published &file : std::as_const(files)) {
        if (!isWhole(file))
            continue;
        const QString aria2Folder = sandbox->path(QStringLiteral("ws-aria2c"));
        const ExternalTool::Result aria2 = TorrentClients::aria2c(file.torrent, aria2Folder, kClientMs);
        QVERIFY2(aria2.succeeded(), aria2.describe().right(700).constData());
        checkDownloaded(file, aria2Folder);

        const QString transmissionFolder = sandbox->path(QStringLiteral("ws-transmission"));
        const ExternalTool::Result transmission = TorrentClients::transmission(
            file.torrent, transmissionFolder, sandbox->path(QStringLiteral("ws-transmission-work")), kClientMs);
        QVERIFY2(transmission.succeeded(), transmission.describe().right(700).constData());
        checkDownloaded(file, transmissionFolder);
    }
}

// Removing the sub-directory leaves its files seeded and served: the public directory still
// lists them. Removing that one as well withdraws every file: no longer seeded, and the file
// and its .torrent answer 404.
void TestPublishScenario::removedDirectoriesStopSeedingWhatNoneLists()
{
    QVERIFY(!files.isEmpty());
    const ProgramSandbox::Launch remove = sandbox->launch(folder, {QStringLiteral("--remove"), extras});
    QVERIFY2(remove.finished && remove.exitCode == 0, remove.describe().constData());
    const QStringList status = statusLines();
    QVERIFY2(status.contains(QStringLiteral("public directories: 1")), qPrintable(status.join(QLatin1Char('\n'))));
    QVERIFY2(status.contains(QStringLiteral("published files: %1").arg(files.size())), qPrintable(status.join(QLatin1Char('\n'))));
    for (const Published &file : std::as_const(files)) {
        QCOMPARE(PeerProbe::ask(peerPort, file.hash), PeerProbe::Answer::Seeding);
        QCOMPARE(httpStatus(torrentUrl(file)), QByteArray("200"));
    }
    const ProgramSandbox::Launch links = sandbox->launch(folder, {QStringLiteral("--links"), QStringLiteral("http"), extras});
    QVERIFY2(links.finished && links.exitCode == 1, links.describe().constData());

    const ProgramSandbox::Launch last = sandbox->launch(folder, {QStringLiteral("--remove"), library});
    QVERIFY2(last.finished && last.exitCode == 0, last.describe().constData());
    for (const Published &file : std::as_const(files)) {
        QCOMPARE(httpStatus(file.link), QByteArray("404"));
        QCOMPARE(httpStatus(torrentUrl(file)), QByteArray("404"));
        QTRY_COMPARE_WITH_TIMEOUT(PeerProbe::ask(peerPort, file.hash), PeerProbe::Answer::NotSeeding, 20000);
    }
    QVERIFY(program->isRunning());
}

QStringList TestPublishScenario::statusLines()
{
    const ProgramSandbox::Launch status = sandbox->launch(folder, {QStringLiteral("--status")});
    return status.finished && status.exitCode == 0 ? QString::fromUtf8(status.output).split(QLatin1Char('\n'))
                                                   : QStringList();
}

QTEST_GUILESS_MAIN(TestPublishScenario)
#include "tst_publishscenario.moc"
