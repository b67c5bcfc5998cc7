#include "publish/DirectoryWatcher.h"
#include "util/FileHelpers.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

const QStringList Suffixes{QStringLiteral("mkv"), QStringLiteral("mp4")};
const QString Key = QStringLiteral("/movies");
// Long enough to see the outcome of several checks of the settle timer.
constexpr int Deadline = 15000;
// Intervals well below the shipped ones (a 1 s tick, 500 ms of gathering, settle times of
// seconds) keep the cases short. The settle time stays far above the pauses between a slow
// copy's writes and the polling of the checks: the watcher's timers run on the test's thread,
// so a stall of that thread (a write held up by a busy disk) longer than the settle time
// would make a growing file look settled, or settle a file before a check saw it unsettled.
constexpr std::chrono::milliseconds Settle{500};
constexpr DirectoryWatcher::Timing Fast{Settle, std::chrono::milliseconds(50), std::chrono::milliseconds(20)};
// Long enough for a signal that must not come to have come: the gathering, the settle time
// and several ticks.
constexpr int QuietMs = 800;

} // namespace

// Real files in a temporary folder, watched through the real file system notifications.
class TestDirectoryWatcher : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void slowCopyIsReportedOnceAfterItStopsGrowing();
    void filesPresentAtTheStart();
    void newSubDirectoryIsWatched();
    void vanishedFile();
    void onlyMediaFilesCount();
    void renamedAndRecreatedDirectories();
    void nestedPublicDirectories();
    void manyDirectories();
    void unwatchStopsTheSignals();
    void zeroSettleTimeWatchesNothing_data();
    void zeroSettleTimeWatchesNothing();

private:
    QString makeFile(const QString &relative, qint64 ageSeconds = 0);

    std::unique_ptr<QTemporaryDir> folder;
    // One level below the temporary folder, so a test can put a file beside the watched tree, as
    // onlyMediaFilesCount does.
    QString root;
};

// Qt Test runs this before each test function and each data row, and skips the function if a check
// here fails.
void TestDirectoryWatcher::init()
{
    folder = std::make_unique<QTemporaryDir>();
    QVERIFY(folder->isValid());
    root = folder->filePath(QStringLiteral("Movies"));
    QVERIFY(QDir().mkpath(root));
}

// A file under the root, its modification time set back when it is to look old.
QString TestDirectoryWatcher::makeFile(const QString &relative, qint64 ageSeconds)
{
    const QString path = root + QLatin1Char('/') + relative;
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return {};
    file.write(QByteArray(1000, 'x'));
    // Written out first: a later write would make the file new again.
    file.flush();
    // setFileTime needs the file to be open. An age of 3600 s is far beyond the settle times of 1
    // and 2 s used here, so a first scan takes such a file as settled.
    if (ageSeconds > 0)
        file.setFileTime(QDateTime::currentDateTime().addSecs(-ageSeconds), QFileDevice::FileModificationTime);
    return path;
}

void TestDirectoryWatcher::slowCopyIsReportedOnceAfterItStopsGrowing()
{
    DirectoryWatcher watcher(Fast);
    watcher.watch(Key, root, Suffixes);
    QVERIFY(watcher.isWatching(Key));
    QSignalSpy spy(&watcher, &DirectoryWatcher::directoryChanged);
    const QString path = root + QStringLiteral("/film.mkv");
    qint64 sizeWhenReported = -1;
    connect(&watcher, &DirectoryWatcher::directoryChanged, this,
            [&] { sizeWhenReported = QFileInfo(path).size(); });

    // 30 chunks 25 ms apart: growing for longer than the settle time.
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    const QByteArray chunk(64 * 1024, 'x');
    for (int i = 0; i < 30; ++i) {
        QCOMPARE(file.write(chunk), chunk.size());
        QVERIFY(file.flush());
        if (i == 0)
            QTRY_VERIFY_WITH_TIMEOUT(watcher.unsettledFiles(Key).contains(path), Deadline);
        else
            QTest::qWait(25);
        QCOMPARE(watcher.unsettledFiles(Key), QSet<QString>{path});
        QCOMPARE(spy.count(), 0);
    }
    file.close();

    QVERIFY(spy.wait(Deadline));
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0).toString(), Key);
    QCOMPARE(sizeWhenReported, 30 * chunk.size());
    QVERIFY(watcher.unsettledFiles(Key).isEmpty());
    // Once: nothing more while the file stays as it is.
    QVERIFY(!spy.wait(QuietMs));
}

void TestDirectoryWatcher::filesPresentAtTheStart()
{
    const QString old = makeFile(QStringLiteral("Sub/old.mkv"), 3600);
    const QString fresh = makeFile(QStringLiteral("Sub/FRESH.MP4"));
    makeFile(QStringLiteral("fresh.txt"));

    DirectoryWatcher watcher(Fast);
    QSignalSpy spy(&watcher, &DirectoryWatcher::directoryChanged);
    // The directory as an operator may type it; the paths are those the catalogue's scan finds.
    const QString typed = root + QLatin1Char('/');
    watcher.watch(Key, typed, Suffixes);
    QCOMPARE(watcher.unsettledFiles(Key), QSet<QString>{fresh});
    QVERIFY(filesInDirectories(QStringList{typed} + subDirectories(typed)).contains(fresh));

    QVERIFY(spy.wait(Deadline));
    QVERIFY(watcher.unsettledFiles(Key).isEmpty());
    QVERIFY(!spy.wait(QuietMs));
    QCOMPARE(spy.count(), 1);
    QVERIFY(QFileInfo::exists(old));
}

void TestDirectoryWatcher::newSubDirectoryIsWatched()
{
    DirectoryWatcher watcher(Fast);
    watcher.watch(Key, root, Suffixes);
    QSignalSpy spy(&watcher, &DirectoryWatcher::directoryChanged);

    const QString first = makeFile(QStringLiteral("New/Deeper/a.mkv"));
    QTRY_VERIFY_WITH_TIMEOUT(watcher.unsettledFiles(Key).contains(first), Deadline);
    QVERIFY(spy.wait(Deadline));
    QVERIFY(watcher.unsettledFiles(Key).isEmpty());

    // The new directories are watched from now on, not just scanned once.
    spy.clear();
    const QString second = makeFile(QStringLiteral("New/Deeper/b.mkv"));
    QTRY_VERIFY_WITH_TIMEOUT(watcher.unsettledFiles(Key).contains(second), Deadline);
    QVERIFY(spy.wait(Deadline));
    QCOMPARE(spy.count(), 1);
}

void TestDirectoryWatcher::vanishedFile()
{
    const QString path = makeFile(QStringLiteral("Sub/old.mkv"), 3600);
    DirectoryWatcher watcher(Fast);
    watcher.watch(Key, root, Suffixes);
    QSignalSpy spy(&watcher, &DirectoryWatcher::directoryChanged);
    QVERIFY(watcher.unsettledFiles(Key).isEmpty());

    QVERIFY(QFile::remove(path));
    QVERIFY(spy.wait(Deadline));
    QCOMPARE(spy.at(0).at(0).toString(), Key);
    QVERIFY(!spy.wait(QuietMs));
    QCOMPARE(spy.count(), 1);
}

void TestDirectoryWatcher::onlyMediaFilesCount()
{
    const QString elsewhere = folder->filePath(QStringLiteral("elsewhere.mkv"));
    QFile(elsewhere).open(QIODevice::WriteOnly);
    const QString notes = makeFile(QStringLiteral("notes.txt"), 3600);

    DirectoryWatcher watcher(Fast);
    watcher.watch(Key, root, Suffixes);
    QSignalSpy spy(&watcher, &DirectoryWatcher::directoryChanged);

    makeFile(QStringLiteral("readme.txt"));
    makeFile(QStringLiteral("film.mkv.part"));
    makeFile(QStringLiteral(".hidden.mkv"));
    makeFile(QStringLiteral(".cache/inside.mkv"));
    QVERIFY(QFile::link(elsewhere, root + QStringLiteral("/link.mkv")));
    QVERIFY(QFile::remove(notes));
    QVERIFY(!spy.wait(QuietMs));
    QVERIFY(watcher.unsettledFiles(Key).isEmpty());

    // The same watcher does see a media file, whatever the case of its suffix.
    const QString media = makeFile(QStringLiteral("Film.MKV"));
    QTRY_COMPARE_WITH_TIMEOUT(watcher.unsettledFiles(Key), QSet<QString>{media}, Deadline);
    QVERIFY(spy.wait(Deadline));
    QCOMPARE(spy.count(), 1);
}

void TestDirectoryWatcher::renamedAndRecreatedDirectories()
{
    makeFile(QStringLiteral("Sub/old.mkv"), 3600);
    DirectoryWatcher watcher(Fast);
    watcher.watch(Key, root, Suffixes);
    QSignalSpy spy(&watcher, &DirectoryWatcher::directoryChanged);

    // A renamed directory: its file vanished under the old name and is new under the new one.
    QVERIFY(QDir(root).rename(QStringLiteral("Sub"), QStringLiteral("Moved")));
    const QString moved = root + QStringLiteral("/Moved/old.mkv");
    QTRY_VERIFY_WITH_TIMEOUT(watcher.unsettledFiles(Key).contains(moved), Deadline);
    QTRY_VERIFY_WITH_TIMEOUT(spy.count() >= 1 && watcher.unsettledFiles(Key).isEmpty(), Deadline);

    // The new name is watched.
    const QString added = makeFile(QStringLiteral("Moved/added.mkv"));
    QTRY_VERIFY_WITH_TIMEOUT(watcher.unsettledFiles(Key).contains(added), Deadline);
    QTRY_VERIFY_WITH_TIMEOUT(watcher.unsettledFiles(Key).isEmpty(), Deadline);

    // Deleted and made again under the same name: watched again.
    QVERIFY(QDir(root + QStringLiteral("/Moved")).removeRecursively());
    QVERIFY(QDir(root).mkdir(QStringLiteral("Moved")));
    const QString again = makeFile(QStringLiteral("Moved/again.mkv"));
    QTRY_VERIFY_WITH_TIMEOUT(watcher.unsettledFiles(Key).contains(again), Deadline);
    spy.clear();
    QTRY_VERIFY_WITH_TIMEOUT(watcher.unsettledFiles(Key).isEmpty(), Deadline);
    QVERIFY(spy.count() >= 1);
}

void TestDirectoryWatcher::nestedPublicDirectories()
{
    const QString inner = QStringLiteral("/movies/sub");
    DirectoryWatcher watcher(Fast);
    watcher.watch(Key, root, Suffixes);
    watcher.watch(inner, root + QStringLiteral("/Sub"), Suffixes);
    QVERIFY(QDir(root).mkdir(QStringLiteral("Sub")));
    QSignalSpy spy(&watcher, &DirectoryWatcher::directoryChanged);

    // Sub did not exist when the inner key was given: only the outer key sees it.
    makeFile(QStringLiteral("Sub/a.mkv"));
    QVERIFY(spy.wait(Deadline));
    QVERIFY(!spy.wait(QuietMs));
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0).toString(), Key);

    // Both watch Sub now; dropping one leaves the other's watch in place.
    watcher.watch(inner, root + QStringLiteral("/Sub"), Suffixes);
    spy.clear();
    const QString b = makeFile(QStringLiteral("Sub/b.mkv"));
    QTRY_VERIFY_WITH_TIMEOUT(spy.count() == 2, Deadline);
    QCOMPARE(QSet<QString>({spy.at(0).at(0).toString(), spy.at(1).at(0).toString()}),
             QSet<QString>({Key, inner}));

    watcher.unwatch(Key);
    spy.clear();
    const QString c = makeFile(QStringLiteral("Sub/c.mkv"));
    QTRY_COMPARE_WITH_TIMEOUT(watcher.unsettledFiles(inner), QSet<QString>{c}, Deadline);
    QVERIFY(spy.wait(Deadline));
    QVERIFY(!spy.wait(QuietMs));
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0).toString(), inner);
    QVERIFY(QFileInfo::exists(b));
}

void TestDirectoryWatcher::manyDirectories()
{
    // 300 directories, 3000 files, all written long ago.
    for (int top = 0; top < 30; ++top) {
        for (int sub = 0; sub < 10; ++sub) {
            const QString directory = QStringLiteral("%1/%2").arg(top).arg(sub);
            for (int file = 0; file < 10; ++file)
                QVERIFY(!makeFile(directory + QStringLiteral("/f%1.mkv").arg(file), 3600).isEmpty());
        }
    }
    DirectoryWatcher watcher(Fast);
    QSignalSpy spy(&watcher, &DirectoryWatcher::directoryChanged);
    watcher.watch(Key, root, Suffixes);
    QVERIFY(watcher.unsettledFiles(Key).isEmpty());

    const QString deep = makeFile(QStringLiteral("29/9/new.mp4"));
    const QString deeper = makeFile(QStringLiteral("15/5/New/new.mkv"));
    QTRY_COMPARE_WITH_TIMEOUT(watcher.unsettledFiles(Key), QSet<QString>({deep, deeper}), Deadline);
    QVERIFY(spy.wait(Deadline));
    QTRY_VERIFY_WITH_TIMEOUT(watcher.unsettledFiles(Key).isEmpty(), Deadline);

    // A whole branch of 100 files goes: one report.
    spy.clear();
    QVERIFY(QDir(root + QStringLiteral("/0")).removeRecursively());
    QVERIFY(spy.wait(Deadline));
    QVERIFY(!spy.wait(QuietMs));
    QCOMPARE(spy.count(), 1);
}

void TestDirectoryWatcher::unwatchStopsTheSignals()
{
    DirectoryWatcher watcher(Fast);
    watcher.watch(Key, root, Suffixes);
    QSignalSpy spy(&watcher, &DirectoryWatcher::directoryChanged);
    const QString path = makeFile(QStringLiteral("a.mkv"));
    QTRY_VERIFY_WITH_TIMEOUT(watcher.unsettledFiles(Key).contains(path), Deadline);

    watcher.unwatch(Key);
    QVERIFY(!watcher.isWatching(Key));
    QVERIFY(watcher.unsettledFiles(Key).isEmpty());
    makeFile(QStringLiteral("b.mkv"));
    QVERIFY(QFile::remove(path));
    QVERIFY(!spy.wait(QuietMs));
}

void TestDirectoryWatcher::zeroSettleTimeWatchesNothing_data()
{
    QTest::addColumn<int>("settleSeconds");
    QTest::newRow("0") << 0;
    QTest::newRow("-1") << -1;
}

void TestDirectoryWatcher::zeroSettleTimeWatchesNothing()
{
    QFETCH(int, settleSeconds);
    makeFile(QStringLiteral("fresh.mkv"));
    DirectoryWatcher watcher(settleSeconds);
    QSignalSpy spy(&watcher, &DirectoryWatcher::directoryChanged);
    watcher.watch(Key, root, Suffixes);
    QVERIFY(!watcher.isWatching(Key));
    makeFile(QStringLiteral("new.mkv"));
    QVERIFY(!spy.wait(QuietMs));
    QVERIFY(watcher.unsettledFiles(Key).isEmpty());
}

QTEST_GUILESS_MAIN(TestDirectoryWatcher)
#include "tst_directorywatcher.moc"
