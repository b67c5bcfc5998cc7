#include "ExternalTool.h"
#include "ProgramSandbox.h"
#include "PublishedFolder.h"
#include "TorrentFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTest>

namespace {

constexpr int kDeadlineMs = 30000;
constexpr qint64 kMiB = 1024 * 1024;

enum class Fault { Deleted, Truncated, Rewritten, RewrittenAhead, Replaced };

// The file's descriptor is open in the process: a creation or a transfer is reading it.
bool hasOpen(qint64 pid, const QString &path)
{
    const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
    const QStringList entries = fds.entryList(QDir::System | QDir::Files | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        if (QFileInfo(fds.filePath(entry)).symLinkTarget() == path)
            return true;
    }
    return false;
}

// Writes count bytes of new pseudo-random data at offset, in place.
bool overwrite(const QString &path, qint64 offset, qint64 count, quint32 seed)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite) || !file.seek(offset))
        return false;
    QByteArray bytes(count, Qt::Uninitialized);
    QRandomGenerator(seed).fillRange(reinterpret_cast<quint32 *>(bytes.data()), bytes.size() / 4);
    return file.write(bytes) == count && file.flush();
}

bool apply(Fault fault, const QString &path, const QString &spareFolder)
{
    const qint64 size = QFileInfo(path).size();
    switch (fault) {
    case Fault::Deleted:
        return QFile::remove(path);
    case Fault::Truncated:
        return QFile::resize(path, size / 2);
    case Fault::Rewritten:
        // Other bytes in the first MiB, already read by then.
        return overwrite(path, 0, kMiB, 77);
    case Fault::RewrittenAhead:
        // Other bytes everywhere, also where a transfer has yet to read.
        return overwrite(path, 0, size, 79);
    case Fault::Replaced: {
        // Another file of the same size renamed over it, as a copy tool that writes a
        // temporary file does.
        const QString other = writeMediaFile(spareFolder, QStringLiteral("other.mkv"), kMiB, 78);
        return !other.isEmpty() && QFile::resize(other, size) && ::rename(QFile::encodeName(other).constData(), QFile::encodeName(path).constData()) == 0;
    }
    }
    return false;
}

} // namespace

Q_DECLARE_METATYPE(Fault)

// A media file that is deleted, cut short or replaced while the program reads it: it must say
// so, go on running, and never serve other bytes as the published file.
class TestFaultsMedia : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void changedWhileHashed_data();
    void changedWhileHashed();
    void changedWhileServed_data();
    void changedWhileServed();

private:
    // Every .torrent in torrents/ that the server answers for gets its own bytes or none.
    void checkNothingServedWrong(quint16 port);

    std::unique_ptr<ProgramSandbox> sandbox;
    QString program;
    QString films;
    QString spare;
};

void TestFaultsMedia::init()
{
    sandbox = std::make_unique<ProgramSandbox>();
    QVERIFY(sandbox->isValid());
    program = sandbox->makeProgramFolder({{QStringLiteral("AutoPublishSeconds"), 1}});
    QVERIFY(!program.isEmpty());
    films = sandbox->path(QStringLiteral("films"));
    spare = sandbox->path(QStringLiteral("spare"));
    QVERIFY(QDir().mkpath(films) && QDir().mkpath(spare));
}

void TestFaultsMedia::cleanup()
{
    sandbox.reset();
}

void TestFaultsMedia::checkNothingServedWrong(quint16 port)
{
    const QDir torrentsDir(program + QStringLiteral("/torrents"));
    for (const QString &name : torrentsDir.entryList({QStringLiteral("*.torrent")})) {
        const QString wrong = PublishedFolder::servedWrong(port, torrentsDir.filePath(name));
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
    }
}

void TestFaultsMedia::changedWhileHashed_data()
{
    QTest::addColumn<Fault>("fault");
    QTest::newRow("deleted") << Fault::Deleted;
    QTest::newRow("truncated") << Fault::Truncated;
    QTest::newRow("rewritten") << Fault::Rewritten;
    QTest::newRow("replaced") << Fault::Replaced;
}

void TestFaultsMedia::changedWhileHashed()
{
    QFETCH(Fault, fault);
    // Random bytes first, then a hole: large enough to be caught while it is read, cheap
    // to make.
    const QString path = writeMediaFile(films, QStringLiteral("large.mkv"), 2 * kMiB, 5);
    QVERIFY(!path.isEmpty());
    QVERIFY(QFile::resize(path, 1536 * kMiB));
    QVERIFY(PublishedFolder::writeState(program, films, {path}));

    ProgramProcess *run = sandbox->start(program);
    QVERIFY2(sandbox->waitUntilServing(run, kDeadlineMs), run->tail().constData());
    const bool reading = QTest::qWaitFor([&] { return hasOpen(run->processId(), path); }, kDeadlineMs);
    QVERIFY2(reading, run->tail().constData());
    QVERIFY(apply(fault, path, spare));
    const qsizetype faultAt = run->logSize();

    // The creation ends one way or the other, and the program says what became of it.
    const bool ended = QTest::qWaitFor(
        [&] {
            return !hasOpen(run->processId(), path)
                && (run->log().indexOf("Create torrent failed", faultAt) >= 0
                    || run->log().indexOf("Storage not exist", faultAt) >= 0
                    || run->log().indexOf("Saving to:", faultAt) >= 0);
        },
        kDeadlineMs);
    QVERIFY2(ended, run->tail().constData());
    QVERIFY2(run->isRunning(), run->tail().constData());

    const auto port = quint16(ProgramSandbox::setting(program, QStringLiteral("httpport")).toInt());
    if (fault != Fault::Deleted) {
        // The file as it is now is published once it has settled, and served as it is.
        const auto publishedNow = [&] {
            const PublishedFolder::TorrentsFolder torrents = PublishedFolder::readTorrents(program, films, true);
            return torrents.problems.isEmpty() && torrents.torrents.size() == 1;
        };
        QVERIFY2(QTest::qWaitFor(publishedNow, 2 * kDeadlineMs),
                 qPrintable(PublishedFolder::readTorrents(program, films, true).problems.join('\n') + run->tail()));
        const PublishedFolder::Torrent torrent = PublishedFolder::readTorrents(program, films, true).torrents.value(0);
        bool ok = false;
        const bool served = QTest::qWaitFor(
            [&] {
                PublishedFolder::fetch(port, torrent.infoHash, &ok, QFileInfo(path).size() - 16);
                return ok;
            },
            kDeadlineMs);
        QVERIFY2(served, run->tail().constData());
    }
    checkNothingServedWrong(port);
    if (QTest::currentTestFailed())
        return;
    QVERIFY2(run->terminate(kDeadlineMs), run->tail().constData());
}

void TestFaultsMedia::changedWhileServed_data()
{
    QTest::addColumn<Fault>("fault");
    QTest::newRow("deleted") << Fault::Deleted;
    QTest::newRow("truncated") << Fault::Truncated;
    QTest::newRow("rewritten") << Fault::Rewritten;
    QTest::newRow("rewritten ahead of the reader") << Fault::RewrittenAhead;
    QTest::newRow("replaced") << Fault::Replaced;
}

void TestFaultsMedia::changedWhileServed()
{
    QFETCH(Fault, fault);
    const qint64 size = 24 * kMiB;
    const QString path = writeMediaFile(films, QStringLiteral("film.mp4"), size, 9);
    QVERIFY(!path.isEmpty());
    QFile original(path);
    QVERIFY(original.open(QIODevice::ReadOnly));
    const QByteArray before = original.readAll();
    original.close();
    QVERIFY(PublishedFolder::writeState(program, films, {path}));

    ProgramProcess *run = sandbox->start(program);
    QVERIFY2(sandbox->waitUntilServing(run, kDeadlineMs), run->tail().constData());
    const auto port = quint16(ProgramSandbox::setting(program, QStringLiteral("httpport")).toInt());
    PublishedFolder::TorrentsFolder torrents;
    QVERIFY2(QTest::qWaitFor(
                 [&] {
                     torrents = PublishedFolder::readTorrents(program, films);
                     bool ok = false;
                     return torrents.torrents.size() == 1
                         && (PublishedFolder::fetch(port, torrents.torrents[0].infoHash, &ok, size - 1), ok);
                 },
                 kDeadlineMs),
             run->tail().constData());
    const QByteArray infoHash = torrents.torrents[0].infoHash;

    // A slow reader, so that the file changes under a transfer in progress.
    const QString received = sandbox->path(QStringLiteral("received"));
    ExternalTool reader(QStringLiteral("curl"),
                        {QStringLiteral("--silent"), QStringLiteral("--show-error"), QStringLiteral("--limit-rate"),
                         QStringLiteral("4M"), QStringLiteral("--max-time"), QStringLiteral("40"), QStringLiteral("--output"),
                         received, QStringLiteral("http://127.0.0.1:%1/%2").arg(port).arg(QString::fromLatin1(infoHash))});
    QVERIFY(QTest::qWaitFor([&] { return QFileInfo(received).size() >= 2 * kMiB; }, kDeadlineMs));
    const qsizetype faultAt = run->logSize();
    QVERIFY(apply(fault, path, spare));
    const ExternalTool::Result transfer = reader.wait(60000);
    QVERIFY2(transfer.finished, transfer.describe().constData());

    // A transfer that claims to be complete carries the published bytes; a cut one carries
    // a part of them.
    QFile got(received);
    QVERIFY(got.open(QIODevice::ReadOnly));
    const QByteArray bytes = got.readAll();
    // Rewritten in place, bytes already queued in the kernel may change as well (they leave
    // from the file's pages): the answer is cut, so the client knows it is not the file.
    if (transfer.succeeded())
        QVERIFY2(bytes == before, "a whole answer with other bytes than the published file");
    else if (fault != Fault::RewrittenAhead)
        QVERIFY2(before.startsWith(bytes), "a cut answer with other bytes than the published file");
    else
        QVERIFY2(bytes.size() < before.size(), "an answer cut short with all the bytes");
    QVERIFY2(run->isRunning(), run->tail().constData());

    // Asked again later, the server gives the published bytes or nothing.
    checkNothingServedWrong(port);
    if (QTest::currentTestFailed())
        return;
    bool ok = false;
    const QByteArray again = PublishedFolder::fetch(port, infoHash, &ok);
    QVERIFY2(!ok || again == before, "the changed file is served under the published info-hash");
    // The operator learns why the file is no longer served.
    if (fault != Fault::Deleted)
        QVERIFY2(run->log().indexOf("changed", faultAt) >= 0, run->tail().constData());
    QVERIFY2(run->terminate(kDeadlineMs), run->tail().constData());
}

QTEST_GUILESS_MAIN(TestFaultsMedia)
#include "tst_faultsmedia.moc"
