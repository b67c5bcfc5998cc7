#include "PrivateMounts.h"
#include "ProgramSandbox.h"
#include "PublishedFolder.h"
#include "TorrentFiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

namespace {

constexpr int kDeadlineMs = 60000;
constexpr int kFirstFiles = 10;
// Room beside the program's copy for its config, and then some: the test fills the rest.
constexpr qint64 kRoomBytes = 64LL * 1024 * 1024;


int countOf(const QByteArray &log, const QByteArray &text, qsizetype from = 0)
{
    int count = 0;
    for (qsizetype at = log.indexOf(text, from); at >= 0; at = log.indexOf(text, at + text.size()))
        ++count;
    return count;
}

} // namespace

// The program folder on a small disk of its own that fills up while files are published and
// while the catalogue is saved: the program must say why, keep every file it writes whole or
// absent, and publish everything once there is room again and the directory changes.
class TestFaultsDisk : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void fullDiskWhilePublishingAndSaving();

private:
    void addFile();
    void checkWhole(const QString &context);

    std::unique_ptr<ProgramSandbox> sandbox;
    QString disk;
    QString program;
    QString films;
    QStringList written;
};

void TestFaultsDisk::initTestCase()
{
    if (!PrivateMounts::unavailableReason().isEmpty())
        QSKIP(qPrintable(PrivateMounts::unavailableReason()));
    sandbox = std::make_unique<ProgramSandbox>();
    QVERIFY(sandbox->isValid());
    disk = sandbox->path(QStringLiteral("disk"));
    QVERIFY(QDir().mkpath(disk));
    QString error;
    const qint64 binary = QFileInfo(ProgramSandbox::programFile()).size();
    QVERIFY(binary > 0);
    QVERIFY2(PrivateMounts::mountTmpfs(disk, binary + kRoomBytes, &error), qPrintable(error));
    films = sandbox->path(QStringLiteral("films"));
    QVERIFY(QDir().mkpath(films));
}

void TestFaultsDisk::cleanupTestCase()
{
    sandbox.reset();
    if (!disk.isEmpty())
        PrivateMounts::unmount(disk);
}

void TestFaultsDisk::addFile()
{
    const int number = int(written.size());
    const QString path = writeMediaFile(films, QStringLiteral("clip%1.mkv").arg(number, 2, 10, QLatin1Char('0')), 256 * 1024 + number * 40000,
                                        quint32(number + 100));
    QVERIFY(!path.isEmpty());
    written.append(path);
}

void TestFaultsDisk::checkWhole(const QString &context)
{
    const PublishedFolder::State state = PublishedFolder::readState(program);
    QVERIFY2(state.whole, qPrintable(context + QStringLiteral(": model.state is not whole: ") + state.damage));
    const QStringList listed = state.mediaFiles.value(films.toLower());
    QVERIFY2(!listed.isEmpty() && PublishedFolder::repeated(listed).isEmpty(),
             qPrintable(context + QStringLiteral(": model.state lists ") + listed.join(' ')));
    // The program retries what failed at every scan, so a write may be under way right now:
    // what it writes must be gone soon, not kept.
    PublishedFolder::TorrentsFolder torrents;
    (void)QTest::qWaitFor([&] {
        torrents = PublishedFolder::readTorrents(program, films);
        return torrents.others.isEmpty();
    }, 5000);
    QVERIFY2(torrents.problems.isEmpty(), qPrintable(context + QStringLiteral(":\n") + torrents.problems.join('\n')));
    QVERIFY2(torrents.others.isEmpty(), qPrintable(context + QStringLiteral(": left behind: ") + torrents.others.join(' ')));
}

void TestFaultsDisk::fullDiskWhilePublishingAndSaving()
{
    program = sandbox->makeProgramFolder({{QStringLiteral("AutoPublishSeconds"), 1}}, disk + QStringLiteral("/program"));
    QVERIFY(!program.isEmpty());
    for (int i = 0; i < kFirstFiles; ++i)
        addFile();
    QVERIFY(PublishedFolder::writeState(program, films, written));
    QVERIFY(QDir().mkpath(program + QStringLiteral("/torrents")));

    // Room for a .torrent or two, then nothing.
    const QString filler = disk + QStringLiteral("/filler");
    QVERIFY(PrivateMounts::fillUp(filler, 8 * 1024));
    ProgramProcess *run = sandbox->start(program);
    QVERIFY2(sandbox->waitUntilServing(run, kDeadlineMs), run->tail().constData());
    const QDir torrentsDir(program + QStringLiteral("/torrents"));
    const auto made = [&] { return int(torrentsDir.entryList({QStringLiteral("*.torrent")}).size()); };
    // Every creation has ended, published or not.
    QVERIFY2(QTest::qWaitFor([&] { return countOf(run->log(), "Create torrent failed") + made() >= kFirstFiles; },
                             kDeadlineMs),
             run->tail().constData());
    QVERIFY2(made() < kFirstFiles, "the disk did not fill up");
    QVERIFY2(run->log().contains("No space left on device"), run->tail().constData());
    checkWhole(QStringLiteral("publishing on a full disk"));

    // A new file makes the directory be scanned again and the catalogue saved: no room.
    QVERIFY(PrivateMounts::fillUp(filler, 0));
    qsizetype from = run->logSize();
    addFile();
    QVERIFY2(run->waitForLog("model.state", kDeadlineMs, from) >= 0, run->tail().constData());
    QVERIFY2(QTest::qWaitFor([&] { return countOf(run->log(), "Create torrent failed", from) + made() >= kFirstFiles + 1; },
                             kDeadlineMs),
             run->tail().constData());
    QVERIFY2(run->log().indexOf("Can't write", from) >= 0, run->tail().constData());
    checkWhole(QStringLiteral("saving on a full disk"));
    QVERIFY(run->isRunning());

    // Room again; the next change of the directory publishes everything.
    QVERIFY(QFile::remove(filler));
    addFile();
    const bool allMade = QTest::qWaitFor([&] { return made() == int(written.size()); }, kDeadlineMs);
    QVERIFY2(allMade, run->tail().constData());
    const auto listedAll = [&] {
        QStringList listed = PublishedFolder::readState(program).mediaFiles.value(films.toLower());
        listed.sort();
        QStringList all = written;
        all.sort();
        return listed == all;
    };
    QVERIFY2(QTest::qWaitFor(listedAll, kDeadlineMs), run->tail().constData());
    checkWhole(QStringLiteral("after space came back"));
    const PublishedFolder::TorrentsFolder torrents = PublishedFolder::readTorrents(program, films);
    QCOMPARE(torrents.torrents.size(), written.size());
    const auto port = quint16(ProgramSandbox::setting(program, QStringLiteral("httpport")).toInt());
    for (const PublishedFolder::Torrent &torrent : torrents.torrents) {
        bool ok = false;
        QFile media(torrent.mediaPath);
        QVERIFY(media.open(QIODevice::ReadOnly));
        QVERIFY2(PublishedFolder::fetch(port, torrent.infoHash, &ok) == media.readAll() && ok,
                 qPrintable(torrent.mediaPath));
    }

    // Full again at exit: the last save fails, the catalogue on disk stays whole.
    QVERIFY(PrivateMounts::fillUp(filler, 0));
    from = run->logSize();
    QVERIFY2(run->terminate(kDeadlineMs), run->tail().constData());
    QVERIFY2(run->log().indexOf("Can't write", from) >= 0, run->tail().constData());
    checkWhole(QStringLiteral("exit on a full disk"));
    QStringList listed = PublishedFolder::readState(program).mediaFiles.value(films.toLower());
    listed.sort();
    QStringList all = written;
    all.sort();
    QCOMPARE(listed, all);
}

ZRIM_PRIVATE_MOUNTS_TEST_MAIN(TestFaultsDisk)
#include "tst_faultsdisk.moc"
