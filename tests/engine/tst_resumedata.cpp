// Resume data and the shutdown: which torrents get a fresh ".resume", the order of the
// closing steps, a restart that trusts good resume data and ignores bad, and files that
// are replaced whole or not at all.
#include "EngineFixture.h"
#include "MessageLog.h"

#include "engine/TorrentManager.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTest>

#include <libtorrent/bdecode.hpp>
#include <libtorrent/read_resume_data.hpp>
#include <libtorrent/settings_pack.hpp>
#include <libtorrent/torrent_info.hpp>
#include <libtorrent/torrent_status.hpp>
#include <libtorrent/write_resume_data.hpp>

#include <csignal>
#include <set>
#include <string>
#include <string>
#include <vector>
#include <sys/resource.h>

namespace {

// True only if the file parses as resume data and carries this v1 info hash. The overload with an
// error code turns malformed data into false instead of an exception.
bool resumeDescribes(const QString &path, const lt::sha1_hash &hash)
{
    const QByteArray data = EngineFixture::readAll(path);
    lt::error_code ec;
    const lt::add_torrent_params params = lt::read_resume_data({data.constData(), data.size()}, ec);
    return !ec && params.info_hashes.v1 == hash;
}

// The same resume data grown to exactly `size` bytes by a key the library ignores.
QByteArray paddedTo(const QByteArray &resume, qsizetype size)
{
    // Bencoded dictionaries end in "e". Dropping it lets one more key and value be appended before
    // the dictionary is closed again.
    const QByteArray body = resume.left(resume.size() - 1); // without the closing "e"
    // The length prefix has as many digits as the padding needs, so the fitting value is searched
    // for from above. For a resume of 1000 bytes and a size of 8000000, the body is 999 and the
    // key 15 bytes, which leaves 7998985 bytes of padding and the closing "e".
    for (qsizetype padding = size; padding > 0; --padding) {
        const QByteArray key = "5:zzpad" + QByteArray::number(padding) + ':';
        if (body.size() + key.size() + padding + 1 == size)
            return body + key + QByteArray(padding, 'x') + 'e';
    }
    // No padding gives the exact size, for instance when the data is already longer than that. The
    // caller rejects the empty result.
    return {};
}

lt::add_torrent_params readResume(const QString &path)
{
    const QByteArray data = EngineFixture::readAll(path);
    lt::error_code ec;
    lt::add_torrent_params params = lt::read_resume_data({data.constData(), data.size()}, ec);
    return ec ? lt::add_torrent_params() : params;
}

// The size of the saved resume data without what moves with the timing of a run: its
// clocks (seconds active and seeding, times of completion and of the last transfers), which
// go from 0 to a time or gain a digit now and then on a slow machine, its byte counters,
// which gain a digit as every run's fetch adds to them, and the pieces of a seed, which the
// library leaves out now and then when the stop comes right after the start (seed mode
// needs none).
qsizetype steadySize(const QString &path)
{
    static const std::set<std::string> moving = {"active_time", "finished_time", "seeding_time",
                                                      "completed_time", "last_download", "last_upload",
                                                      "last_seen_complete", "pieces", "total_uploaded",
                                                      "total_downloaded"};
    const QByteArray data = EngineFixture::readAll(path);
    lt::error_code ec;
    const lt::bdecode_node resume = lt::bdecode({data.constData(), data.size()}, ec);
    if (ec || resume.type() != lt::bdecode_node::dict_t)
        return -1;
    qsizetype size = 0;
    for (int i = 0; i < resume.dict_size(); ++i) {
        const auto [key, value] = resume.dict_at(i);
        if (moving.count(std::string(key)) == 0)
            size += qsizetype(key.size() + value.data_section().size());
    }
    return size;
}

QStringList textsOf(const std::vector<std::string> &items)
{
    QStringList texts;
    for (const std::string &item : items)
        texts << QString::fromStdString(item);
    return texts;
}

// Published files as the catalogue seeds them: each .torrent names a tracker and this
// server as its web seed.
struct PublishedFiles
{
    QStringList media;
    QStringList torrents;
    QList<lt::sha1_hash> hashes;
    QString resumePath(const EngineFixture &fixture, int i) const
    {
        return fixture.metadataPath(EngineFixture::hexOf(hashes[i]) + QStringLiteral(".resume"));
    }
};

const QString kTracker = QStringLiteral("http://127.0.0.1:9/announce");

QString webSeedOf(int i)
{
    return QStringLiteral("http://127.0.0.1:3200/film%1.mkv").arg(i);
}

PublishedFiles publish(const EngineFixture &fixture, int count)
{
    PublishedFiles files;
    for (int i = 0; i < count; ++i) {
        const QString name = QStringLiteral("film%1.mkv").arg(i);
        const QString media = fixture.writeFile(QStringLiteral("media/") + name, EngineFixture::pattern(40000, i));
        const QString torrent = fixture.makeTorrent(QStringLiteral("torrents/") + name + QStringLiteral(".torrent"),
                                                    media, 16384, {kTracker}, {webSeedOf(i)});
        files.media << media;
        files.torrents << torrent;
        files.hashes << EngineFixture::hashOfTorrent(torrent);
    }
    return files;
}

// Seeds every file through add(), or through addLater() as a catalogue load does; true
// once all of them seed.
bool seedAll(TorrentManager &engine, const PublishedFiles &files, bool later)
{
    for (int i = 0; i < files.torrents.size(); ++i) {
        if (!later) {
            if (!engine.add(files.torrents[i], files.media[i]).is_valid())
                return false;
            continue;
        }
        lt::error_code ec;
        auto info = std::make_shared<lt::torrent_info>(files.torrents[i].toStdString(), ec);
        if (ec || !engine.addLater(std::move(info), files.media[i]))
            return false;
    }
    qsizetype joined = later ? 0 : files.torrents.size();
    QDeadlineTimer deadline(20000);
    while (joined < files.torrents.size() && !deadline.hasExpired()) {
        for (const auto &[hash, seeded] : engine.takeJoinedSeeds(std::chrono::milliseconds(100))) {
            if (!seeded)
                return false;
            ++joined;
        }
    }
    return joined == files.torrents.size();
}

// A plain session fetches every file from the engine (which must listen): each seed then
// has moved payload, which its next .resume keeps. True once all are complete.
bool fetchAll(TorrentManager &engine, const PublishedFiles &files, const QString &into)
{
    PlainSession peer;
    std::vector<lt::torrent_handle> downloads;
    for (const QString &torrent : files.torrents)
        downloads.push_back(peer.download(torrent, into, engine.listenPort()));
    QDeadlineTimer deadline(30000);
    for (const lt::torrent_handle &download : downloads) {
        while (download.is_valid() && !download.status().is_seeding && !deadline.hasExpired())
            QTest::qWait(20);
        if (!download.is_valid() || !download.status().is_seeding)
            return false;
    }
    return true;
}

// Until the library marks every seed as needing a save (it does within a second of the
// start, as its clocks move): a stop after that is the one the operator's stop would be.
bool markedByTheLibrary(TorrentManager &engine, const PublishedFiles &files)
{
    QDeadlineTimer deadline(20000);
    for (const lt::sha1_hash &hash : files.hashes) {
        const lt::torrent_handle handle = engine.findTorrent(hash);
        while (handle.is_valid() && !handle.status().need_save_resume && !deadline.hasExpired())
            QTest::qWait(20);
        if (!handle.is_valid() || !handle.status().need_save_resume)
            return false;
    }
    return true;
}

} // namespace

class TestResumeData : public QObject
{
    Q_OBJECT

private slots:
    void stopWithoutTorrents();
    void stopSavesEveryChangedTorrentThenTheState();
    void stopWritesNothingForIdleSeeds_data();
    void stopWritesNothingForIdleSeeds();
    void stopSkipsTorrentsWithoutMetadata();
    void stopKeepsResumeDataOfManyTorrents();
    void restartUsesOnlyGoodResumeData_data();
    void restartUsesOnlyGoodResumeData();
    void failedWriteKeepsThePreviousCopy();
    void restartsKeepOneWebSeed_data();
    void restartsKeepOneWebSeed();
    void savedDuplicateWebSeedsAreDropped();
};

void TestResumeData::stopWithoutTorrents()
{
    EngineFixture fixture;
    QVERIFY(fixture.startEngine());
    MessageLog log;
    fixture.engine()->stopSession();
    // With no torrents there is nothing to wait for and the count is 0, but the session state is
    // still saved before the session closes.
    QCOMPARE(log.matching({"saving resume data", "waiting for resume data [0]", "saving session state",
                           "closing session"}),
             QStringList({"saving resume data", "waiting for resume data [0]", "saving session state",
                          "closing session"}));
}

// Downloads found complete in the download folder (the library checked them): their pieces
// are worth keeping, so each gets its .resume beside its .torrent copy.
void TestResumeData::stopSavesEveryChangedTorrentThenTheState()
{
    EngineFixture fixture;
    TorrentManager *engine = fixture.engine();
    QList<lt::sha1_hash> hashes;
    for (int i = 0; i < 3; ++i) {
        const QString name = QStringLiteral("film%1.mkv").arg(i);
        const QString media = fixture.writeFile(QStringLiteral("downloads/") + name, EngineFixture::pattern(40000, i));
        const QString torrent = fixture.makeTorrent(name + QStringLiteral(".torrent"), media, 16384);
        const lt::torrent_handle handle = engine->openLink(torrent);
        QVERIFY(handle.is_valid());
        QTRY_VERIFY_WITH_TIMEOUT(handle.status().is_seeding, 20000);
        hashes << EngineFixture::hashOfTorrent(torrent);
    }
    QVERIFY(fixture.startEngine());

    MessageLog log;
    engine->stopSession();
    for (const lt::sha1_hash &hash : hashes)
        QVERIFY(resumeDescribes(fixture.metadataPath(EngineFixture::hexOf(hash) + QStringLiteral(".resume")), hash));
    QVERIFY(QFile::exists(fixture.metadataPath(QStringLiteral(".ses_state"))));
    QCOMPARE(log.matching({"waiting for resume data [3]", "left: 0 failed: 0 pause: 3 ", "saving session state"}).last(),
             QStringLiteral("saving session state"));
    QVERIFY(log.count(QStringLiteral("left: 0 failed: 0 pause: ")) > 0);
    QVERIFY(log.matching({"waiting for resume data [3]"}).size() == 1);
    const QStringList order = log.matching({"waiting for resume data [3]", "saving session state"});
    QCOMPARE(order, QStringList({"waiting for resume data [3]", "saving session state"}));
    // Nothing half-written is left behind.
    const QStringList files = QDir(fixture.path(QStringLiteral("metadata"))).entryList(QDir::Files | QDir::Hidden);
    QCOMPARE(files.size(), 3 * 2 + 1);
}

void TestResumeData::stopWritesNothingForIdleSeeds_data()
{
    QTest::addColumn<bool>("later");
    QTest::newRow("add") << false;
    QTest::newRow("addLater") << true;
}

// Seeds of published files that were fetched in one run have their .resume; after a restart
// in which nothing moved, the stop writes none of them again (nor any for a file that never
// had one), though the library has marked them all as needing a save.
void TestResumeData::stopWritesNothingForIdleSeeds()
{
    QFETCH(bool, later);
    EngineFixture fixture;
    const PublishedFiles fetched = publish(fixture, 3);
    PublishedFiles idle;
    const QString idleMedia = fixture.writeFile(QStringLiteral("media/idle.mkv"), EngineFixture::pattern(40000, 99));
    idle.media << idleMedia;
    idle.torrents << fixture.makeTorrent(QStringLiteral("torrents/idle.mkv.torrent"), idleMedia, 16384);
    idle.hashes << EngineFixture::hashOfTorrent(idle.torrents.first());

    TorrentManager *engine = fixture.engine();
    QVERIFY(seedAll(*engine, fetched, later));
    QVERIFY(seedAll(*engine, idle, later));
    QVERIFY(fixture.startEngine());
    QVERIFY(fetchAll(*engine, fetched, fixture.path(QStringLiteral("fetched"))));
    engine->stopSession();

    // Dated an hour back: a rewrite shows in the time whatever the clock's granularity.
    const QDateTime earlier = QDateTime::currentDateTime().addSecs(-3600);
    QList<QByteArray> saved;
    for (int i = 0; i < fetched.hashes.size(); ++i) {
        QFile resume(fetched.resumePath(fixture, i));
        QVERIFY(resume.open(QIODevice::ReadWrite));
        QVERIFY(resume.setFileTime(earlier, QFileDevice::FileModificationTime));
        saved << EngineFixture::readAll(resume.fileName());
    }
    QVERIFY(!QFile::exists(idle.resumePath(fixture, 0)));

    engine = fixture.restartEngine();
    QVERIFY(seedAll(*engine, fetched, later));
    QVERIFY(seedAll(*engine, idle, later));
    QVERIFY(fixture.startEngine());
    QVERIFY(markedByTheLibrary(*engine, fetched));
    QVERIFY(markedByTheLibrary(*engine, idle));
    MessageLog log;
    engine->stopSession();
    QCOMPARE(log.lines().filter(QStringLiteral("waiting for resume data [0]")).size(), 1);
    for (int i = 0; i < fetched.hashes.size(); ++i) {
        const QString resume = fetched.resumePath(fixture, i);
        QCOMPARE(QFileInfo(resume).lastModified(), earlier);
        QCOMPARE(EngineFixture::readAll(resume), saved.at(i));
    }
    QVERIFY(!QFile::exists(idle.resumePath(fixture, 0)));
}

void TestResumeData::stopSkipsTorrentsWithoutMetadata()
{
    EngineFixture fixture;
    const QString hex = QStringLiteral("00112233445566778899aabbccddeeff00112233");
    // The text is deliberately not resume data, so that overwriting or removing the file during
    // the stop would show in the last check.
    const QString earlier = fixture.writeFile(QStringLiteral("metadata/") + hex + QStringLiteral(".resume"), "kept as it is");
    // A magnet link with nothing but a hash gives the session no metadata, so the torrent is valid
    // yet has nothing to be resumed from.
    QVERIFY(fixture.engine()->openLink(QStringLiteral("magnet:?xt=urn:btih:") + hex).is_valid());
    QVERIFY(fixture.startEngine());

    MessageLog log;
    fixture.engine()->stopSession();
    QVERIFY(log.lines().filter(QRegularExpression(QStringLiteral("  skipping .*, no metadata$"))).size() == 1);
    // A skipped torrent must not be counted among those waited for, or the stop would wait for an
    // answer that was never requested.
    QVERIFY(log.lines().filter(QStringLiteral("waiting for resume data [0]")).size() == 1);
    QCOMPARE(EngineFixture::readAll(earlier), QByteArray("kept as it is"));
}

// More torrents than the session's alert queue holds pause and resume alerts for (the
// queue is made small here; the seeding preset's holds 10000): none of their resume
// data may be dropped.
void TestResumeData::stopKeepsResumeDataOfManyTorrents()
{
    constexpr int kTorrents = 1500;
    EngineFixture fixture;
    fixture.setSessionTuning([](lt::settings_pack &pack) {
        EngineFixture::hermetic(pack);
        pack.set_int(lt::settings_pack::alert_queue_size, 200);
        // All of them checked at once rather than one by one from the session's queue.
        pack.set_int(lt::settings_pack::active_checking, kTorrents);
    });
    TorrentManager *engine = fixture.engine();
    std::vector<lt::torrent_handle> handles;
    for (int i = 0; i < kTorrents; ++i) {
        const QString name = QStringLiteral("m%1.mkv").arg(i);
        QByteArray content(100, 'x');
        content += QByteArray::number(i);
        const QString media = fixture.writeFile(QStringLiteral("downloads/") + name, content);
        const QString torrent = fixture.makeTorrent(QStringLiteral("torrents/") + name + QStringLiteral(".torrent"), media, 16384);
        handles.push_back(engine->openLink(torrent));
        QVERIFY(handles.back().is_valid());
    }
    // Found complete by the library's check, every one of them.
    for (const lt::torrent_handle &handle : handles)
        QTRY_VERIFY_WITH_TIMEOUT(handle.status().is_seeding, 60000);
    QVERIFY(fixture.startEngine());

    QStringList lines;
    {
        MessageLog log;
        engine->stopSession();
        lines = log.lines();
    }
    QCOMPARE(lines.filter(QStringLiteral("waiting for resume data [%1]").arg(kTorrents)).size(), 1);
    QVERIFY(lines.filter(QStringLiteral("gave up waiting")).isEmpty());
    const QStringList resumeFiles = QDir(fixture.path(QStringLiteral("metadata"))).entryList({QStringLiteral("*.resume")});
    QCOMPARE(resumeFiles.size(), kTorrents);
}

void TestResumeData::restartUsesOnlyGoodResumeData_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("trusted");
    QTest::newRow("as saved") << "none" << true;
    // This row and the next pin the limit from both sides: 8000000 bytes are still read, 8000001
    // are not. The padding leaves the meaning of the data alone, so size is the only difference.
    QTest::newRow("exactly at the read limit") << "pad to limit" << true;
    QTest::newRow("one byte over the read limit") << "pad over limit" << false;
    QTest::newRow("missing") << "delete" << false;
    QTest::newRow("not bencoded") << "garbage" << false;
    QTest::newRow("of another torrent") << "foreign" << false;
}

// Resume data that is used lets the torrent seed at once from the (since damaged) file;
// resume data that is ignored makes the session check the file and find nothing.
void TestResumeData::restartUsesOnlyGoodResumeData()
{
    QFETCH(QString, change);
    QFETCH(bool, trusted);
    EngineFixture fixture;
    // Exactly five pieces, 81920 bytes, which is where the 5 in the final comparison comes from.
    const QByteArray content = EngineFixture::pattern(5 * 16384, 9);
    const QString media = fixture.writeFile(QStringLiteral("downloads/film.mkv"), content);
    const QString torrent = fixture.makeTorrent(QStringLiteral("film.torrent"), media, 16384);
    // The second torrent is there to supply resume data that is well formed but carries another
    // info hash, for the "foreign" row.
    const QString otherMedia = fixture.writeFile(QStringLiteral("downloads/other.mkv"), EngineFixture::pattern(20000, 10));
    const QString otherTorrent = fixture.makeTorrent(QStringLiteral("other.torrent"), otherMedia, 16384);
    const lt::sha1_hash hash = EngineFixture::hashOfTorrent(torrent);

    TorrentManager *engine = fixture.engine();
    const lt::torrent_handle checked = engine->openLink(torrent);
    QVERIFY(engine->openLink(otherTorrent).is_valid());
    // The stop must not come before the check is done, or the saved data would not record all five
    // pieces and even the trusted row could not seed from it.
    QTRY_VERIFY_WITH_TIMEOUT(checked.status().is_seeding, 20000);
    QVERIFY(fixture.startEngine());
    engine->stopSession();

    const QString resume = fixture.metadataPath(EngineFixture::hexOf(hash) + QStringLiteral(".resume"));
    const QByteArray saved = EngineFixture::readAll(resume);
    QVERIFY(resumeDescribes(resume, hash));
    // Stays as saved for "none", which writes the same bytes back, and for "delete", which does
    // not use it.
    QByteArray replacement = saved;
    if (change == QLatin1String("pad to limit"))
        replacement = paddedTo(saved, 8000000);
    else if (change == QLatin1String("pad over limit"))
        replacement = paddedTo(saved, 8000001);
    else if (change == QLatin1String("garbage"))
        replacement = "d8:file-formatXXXX";
    else if (change == QLatin1String("foreign"))
        replacement = EngineFixture::readAll(fixture.metadataPath(EngineFixture::hexOf(EngineFixture::hashOfTorrent(otherTorrent)) + QStringLiteral(".resume")));
    // Catches a paddedTo that found no fitting length, as well as foreign resume data that came
    // back empty.
    QVERIFY(!replacement.isEmpty());
    if (change == QLatin1String("delete"))
        QVERIFY(QFile::remove(resume));
    else
        QVERIFY(!fixture.writeFile(QStringLiteral("metadata/") + EngineFixture::hexOf(hash) + QStringLiteral(".resume"), replacement).isEmpty());

    // Damage the data but keep its size and time, which is all a trusted restart looks at.
    const QDateTime modified = QFileInfo(media).lastModified();
    {
        QFile file(media);
        // ReadWrite does not truncate, so the zeros replace the bytes in place and the size stays
        // at 81920.
        QVERIFY(file.open(QIODevice::ReadWrite));
        QCOMPARE(file.write(QByteArray(content.size(), '\0')), content.size());
        // Comes after the write, since writing changes the modification time.
        QVERIFY(file.setFileTime(modified, QFileDevice::FileModificationTime));
    }

    engine = fixture.restartEngine();
    const lt::torrent_handle again = engine->openLink(torrent);
    QVERIFY(again.is_valid());
    // Either state means that the start is over: seeding if the resume data was believed,
    // downloading if the check found nothing usable.
    QTRY_VERIFY_WITH_TIMEOUT(again.status().state == lt::torrent_status::seeding
                                 || again.status().state == lt::torrent_status::downloading,
                             20000);
    // All five pieces count as present only because the resume data says so, as the file now holds
    // zeros. A real check of that file finds none.
    QCOMPARE(again.status().num_pieces, trusted ? 5 : 0);
}

void TestResumeData::failedWriteKeepsThePreviousCopy()
{
    EngineFixture fixture;
    QVERIFY(fixture.startEngine());
    // The first stop produces the good copy that the second one, under the size limit, must leave
    // alone.
    fixture.engine()->stopSession();
    const QString state = fixture.metadataPath(QStringLiteral(".ses_state"));
    const QByteArray good = EngineFixture::readAll(state);
    // The state has to be longer than the limit set below, or rewriting it would succeed and the
    // test would prove nothing.
    QVERIFY(good.size() > 64);

    // A file size limit makes every write past 64 bytes fail, as a full disk would.
    struct rlimit previous;
    QCOMPARE(getrlimit(RLIMIT_FSIZE, &previous), 0);
    // By default this signal ends the process when a write passes the limit. Ignored, it lets the
    // write fail with an error that the engine can handle.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit tight = previous;
    // Only the soft limit is lowered. The hard one keeps its value, so the process may raise the
    // soft limit again without privileges.
    tight.rlim_cur = 64;
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &tight), 0);
    fixture.engine()->stopSession();
    // Restored before any check, because a failing QCOMPARE returns from the function at once and
    // would leave the whole process under the limit.
    setrlimit(RLIMIT_FSIZE, &previous);
    std::signal(SIGXFSZ, oldHandler);

    QCOMPARE(EngineFixture::readAll(state), good);
    const QStringList files = QDir(fixture.path(QStringLiteral("metadata"))).entryList(QDir::Files | QDir::Hidden);
    // The state file must be the only entry, so a partly written temporary file left beside it
    // would fail here.
    QCOMPARE(files, QStringList{QStringLiteral(".ses_state")});
}

void TestResumeData::restartsKeepOneWebSeed_data()
{
    QTest::addColumn<bool>("later");
    QTest::newRow("add") << false;
    QTest::newRow("addLater") << true;
}

// The saved resume data names the web seed and the tracker of the .torrent; a restart
// must take them instead of adding them once more, however often the data is saved.
void TestResumeData::restartsKeepOneWebSeed()
{
    QFETCH(bool, later);
    constexpr int kFiles = 3;
    constexpr int kStarts = 10;
    EngineFixture fixture;
    const PublishedFiles files = publish(fixture, kFiles);
    QList<qsizetype> firstSizes;
    for (int start = 0; start < kStarts; ++start) {
        TorrentManager *engine = start == 0 ? fixture.engine() : fixture.restartEngine();
        QVERIFY(seedAll(*engine, files, later));
        QVERIFY(fixture.startEngine());
        // Every file fetched in every run: every .resume is written again at each stop.
        QVERIFY(fetchAll(*engine, files, fixture.path(QStringLiteral("fetched%1").arg(start))));
        for (int i = 0; i < kFiles; ++i) {
            const lt::torrent_handle handle = engine->handle(files.hashes[i]);
            QCOMPARE(EngineFixture::webSeedsOf(handle), QStringList{webSeedOf(i)});
            QCOMPARE(EngineFixture::trackersOf(handle), QStringList{kTracker});
        }
        engine->stopSession();
        QList<qsizetype> sizes;
        for (int i = 0; i < kFiles; ++i) {
            const QString resume = files.resumePath(fixture, i);
            QCOMPARE(textsOf(readResume(resume).url_seeds), QStringList{webSeedOf(i)});
            sizes << steadySize(resume);
        }
        if (start == 0)
            firstSizes = sizes;
        QCOMPARE(sizes, firstSizes);
    }
}

// Resume files written while every start added the web seed once more hold it many times:
// the next start seeds with it once, and the next stop writes the file clean.
void TestResumeData::savedDuplicateWebSeedsAreDropped()
{
    EngineFixture fixture;
    const PublishedFiles files = publish(fixture, 1);
    QVERIFY(seedAll(*fixture.engine(), files, false));
    QVERIFY(fixture.startEngine());
    QVERIFY(fetchAll(*fixture.engine(), files, fixture.path(QStringLiteral("fetched"))));
    fixture.engine()->stopSession();

    const QString resume = files.resumePath(fixture, 0);
    lt::add_torrent_params saved = readResume(resume);
    QCOMPARE(saved.info_hashes.v1, files.hashes[0]);
    const QString other = QStringLiteral("http://127.0.0.1:3201/film0.mkv");
    saved.url_seeds = {webSeedOf(0).toStdString(), webSeedOf(0).toStdString(), other.toStdString(),
                       webSeedOf(0).toStdString(), other.toStdString()};
    const std::vector<char> grown = lt::write_resume_data_buf(saved);
    QVERIFY(!fixture.writeFile(QStringLiteral("metadata/") + QFileInfo(resume).fileName(),
                               QByteArray(grown.data(), qsizetype(grown.size()))).isEmpty());

    TorrentManager *engine = fixture.restartEngine();
    QVERIFY(seedAll(*engine, files, false));
    QVERIFY(fixture.startEngine());
    QCOMPARE(EngineFixture::webSeedsOf(engine->handle(files.hashes[0])), QStringList({webSeedOf(0), other}));
    // Mended on the way in, it is written again though nothing moved in this run.
    engine->stopSession();
    QStringList kept = textsOf(readResume(resume).url_seeds);
    kept.sort();
    QCOMPARE(kept, QStringList({webSeedOf(0), other}));
}

QTEST_GUILESS_MAIN(TestResumeData)
#include "tst_resumedata.moc"
