#include "ProgramSandbox.h"
#include "PublishedFolder.h"
#include "TorrentFiles.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QSet>
#include <QTest>

namespace {

constexpr int kRounds = 20;
constexpr int kFirstFiles = 59;
constexpr int kFilesPerRound = 7;
constexpr int kLastKillMs = 3500;
constexpr int kDeadlineMs = 30000;
constexpr int kPublishDeadlineMs = 120000;

QString fileName(int number)
{
    return QStringLiteral("film%1.mkv").arg(number, 3, 10, QLatin1Char('0'));
}

QByteArray joined(const QStringList &lines)
{
    return lines.join(QLatin1Char('\n')).toUtf8();
}

} // namespace

// The program killed with SIGKILL again and again while a directory of 200 files is being
// published and the catalogue saved: each run must start, find a whole model.state and only
// whole .torrent files, and in the end every file is published exactly once.
class TestFaultsKill : public QObject
{
    Q_OBJECT

private slots:
    void killedAtRandomMomentsPublishesEveryFileOnce();

private:
    // Adds files numbered from next on to the directory.
    void addFiles(int count);
    // What must hold after every kill.
    void checkFolderIsWhole(const QString &context);

    std::unique_ptr<ProgramSandbox> sandbox;
    QRandomGenerator random;
    QString program;
    QString films;
    QStringList written;
};

void TestFaultsKill::addFiles(int count)
{
    for (int i = 0; i < count; ++i) {
        const int number = int(written.size());
        // Sizes from 16 KiB to half a MiB: many pieces in some, one piece in others.
        const qint64 size = 16 * 1024 + qint64(random.bounded(512 * 1024));
        const QString path = writeMediaFile(films, fileName(number), size, quint32(number + 1));
        QVERIFY2(!path.isEmpty(), qPrintable(fileName(number)));
        written.append(path);
    }
}

void TestFaultsKill::checkFolderIsWhole(const QString &context)
{
    const PublishedFolder::State state = PublishedFolder::readState(program);
    QVERIFY2(state.exists, qPrintable(context + QStringLiteral(": model.state is gone")));
    QVERIFY2(state.whole, qPrintable(context + QStringLiteral(": model.state is damaged: ") + state.damage));
    const QString key = films.toLower();
    QVERIFY2(state.mediaFiles.contains(key) && state.mediaFiles.size() == 1,
             qPrintable(context + QStringLiteral(": the directory's record is missing")));
    const QStringList listed = state.mediaFiles.value(key);
    QVERIFY2(PublishedFolder::repeated(listed).isEmpty(),
             qPrintable(context + QStringLiteral(": listed twice: ") + PublishedFolder::repeated(listed).join(' ')));
    for (const QString &path : listed)
        QVERIFY2(written.contains(path), qPrintable(context + QStringLiteral(": unknown file listed: ") + path));

    const PublishedFolder::TorrentsFolder torrents = PublishedFolder::readTorrents(program, films);
    QVERIFY2(torrents.problems.isEmpty(), qPrintable(context + QStringLiteral(":\n") + torrents.problems.join('\n')));
    const QStringList twice = PublishedFolder::repeated(torrents.mediaPaths());
    QVERIFY2(twice.isEmpty(), qPrintable(context + QStringLiteral(": two .torrent files for ") + twice.join(' ')));
}

void TestFaultsKill::killedAtRandomMomentsPublishesEveryFileOnce()
{
    // A new seed each run finds more moments over time; the seed is printed to repeat a run.
    const quint32 seed = qEnvironmentVariableIsSet("ZRIM_FAULT_SEED")
        ? quint32(qEnvironmentVariableIntValue("ZRIM_FAULT_SEED"))
        : QRandomGenerator::global()->generate();
    qInfo("seed %u (set ZRIM_FAULT_SEED to repeat this run)", seed);
    random.seed(seed);

    sandbox = std::make_unique<ProgramSandbox>();
    QVERIFY(sandbox->isValid());
    // New files are picked up one second after they stopped changing: each run publishes
    // and saves a few while it can.
    program = sandbox->makeProgramFolder({{QStringLiteral("AutoPublishSeconds"), 1}});
    QVERIFY(!program.isEmpty());
    films = sandbox->path(QStringLiteral("Films"));
    QVERIFY(QDir().mkpath(films));
    addFiles(kFirstFiles);
    QVERIFY(PublishedFolder::writeState(program, films, written));

    for (int round = 1; round <= kRounds; ++round) {
        const QString context = QStringLiteral("round %1").arg(round);
        ProgramProcess *run = sandbox->start(program);
        QVERIFY2(sandbox->waitUntilServing(run, kDeadlineMs),
                 qPrintable(context + QStringLiteral(": the program did not start\n") + run->tail()));
        addFiles(kFilesPerRound);
        // Anywhere from the load of the catalogue through the creations to the save that
        // follows the new files.
        const int killAfterMs = int(random.bounded(kLastKillMs));
        QTest::qWait(killAfterMs);
        QVERIFY2(run->isRunning(), qPrintable(context + QStringLiteral(": the program ended by itself\n") + run->tail()));
        run->kill();
        qInfo("%s: killed %d ms after it served, %d .torrent files", qPrintable(context), killAfterMs,
              int(QDir(program + QStringLiteral("/torrents")).entryList({QStringLiteral("*.torrent")}).size()));
        checkFolderIsWhole(context);
        if (QTest::currentTestFailed())
            return;
    }

    // The last run: a new file makes the directory be scanned again, which queues every
    // file that has no .torrent yet.
    ProgramProcess *run = sandbox->start(program);
    QVERIFY2(sandbox->waitUntilServing(run, kDeadlineMs), run->tail().constData());
    addFiles(1);
    QCOMPARE(written.size(), 200);
    const QDir torrentsDir(program + QStringLiteral("/torrents"));
    const bool allMade = QTest::qWaitFor(
        [&] { return torrentsDir.entryList({QStringLiteral("*.torrent")}).size() >= written.size(); },
        kPublishDeadlineMs);
    QVERIFY2(allMade, run->tail().constData());

    const PublishedFolder::TorrentsFolder torrents = PublishedFolder::readTorrents(program, films);
    QVERIFY2(torrents.problems.isEmpty(), joined(torrents.problems).constData());
    QStringList published = torrents.mediaPaths();
    QVERIFY2(PublishedFolder::repeated(published).isEmpty(), joined(PublishedFolder::repeated(published)).constData());
    published.sort();
    QCOMPARE(published, written);
    // A save killed half-way leaves no temporary behind once the program has run again.
    QVERIFY2(torrents.others.isEmpty(), joined(torrents.others).constData());

    // Every file is served, by the info-hash of its .torrent, with its own bytes.
    const auto port = quint16(ProgramSandbox::setting(program, QStringLiteral("httpport")).toInt());
    for (const PublishedFolder::Torrent &torrent : torrents.torrents) {
        QFile media(torrent.mediaPath);
        QVERIFY(media.open(QIODevice::ReadOnly));
        bool ok = false;
        const bool same = PublishedFolder::fetch(port, torrent.infoHash, &ok) == media.readAll();
        QVERIFY2(ok && same, qPrintable(torrent.mediaPath + QStringLiteral(" is not served right\n") + run->tail()));
    }

    QVERIFY2(run->terminate(kDeadlineMs), run->tail().constData());
    const PublishedFolder::State state = PublishedFolder::readState(program);
    QVERIFY2(state.whole, qPrintable(state.damage));
    QStringList listed = state.mediaFiles.value(films.toLower());
    listed.sort();
    QCOMPARE(listed, written);
}

QTEST_GUILESS_MAIN(TestFaultsKill)
#include "tst_faultskill.moc"
