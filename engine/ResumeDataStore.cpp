#include "engine/ResumeDataStore.h"

#include "engine/EngineLog.h"
#include "util/FileHelpers.h"

#include <QDebug>
#include <QDir>
#include <QFile>

#include <libtorrent/bencode.hpp>
#include <libtorrent/create_torrent.hpp>
#include <libtorrent/read_resume_data.hpp>
#include <libtorrent/torrent_info.hpp>
#include <libtorrent/write_resume_data.hpp>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <unordered_set>

#include <fcntl.h>
#include <unistd.h>

namespace {

// Plain system calls (readSmallFile): a seed box reads and writes two small files per
// torrent, and at thousands of torrents QFile's extra work per file shows in start-up and
// shutdown.
std::optional<QByteArray> readWholeFile(const QString &path)
{
    std::optional<SmallFile> file = readSmallFile(path, ResumeDataStore::kReadLimit);
    if (!file)
        return std::nullopt;
    return std::move(file->data);
}

bool writeAll(int fd, const QByteArray &data)
{
    qsizetype done = 0;
    while (done < data.size()) {
        const ssize_t wrote = ::write(fd, data.constData() + done, std::size_t(data.size() - done));
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0)
            return false;
        done += wrote;
    }
    return true;
}

// Writes a file that must not exist yet; false (and nothing left behind) when it exists
// or the write fails.
bool writeNewFile(const QByteArray &path, const QByteArray &data, bool *exists)
{
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        *exists = errno == EEXIST;
        return false;
    }
    const bool written = writeAll(fd, data);
    if (::close(fd) != 0 || !written) {
        ::unlink(path.constData());
        return false;
    }
    return true;
}

// Flags that read_resume_data sets to say how its lists are to be read: the saved trackers
// and web seeds replace the .torrent's instead of being added to them.
constexpr lt::torrent_flags_t kResumeListFlags = lt::torrent_flags::override_trackers
                                                 | lt::torrent_flags::override_web_seeds;

// Each entry once, in the order first given; true when some were dropped.
bool dropRepeats(std::vector<std::string> &items)
{
    std::unordered_set<std::string> seen;
    const auto repeated = std::remove_if(items.begin(), items.end(),
                                         [&seen](const std::string &item) { return !seen.insert(item).second; });
    if (repeated == items.end())
        return false;
    items.erase(repeated, items.end());
    return true;
}

// The caller decides what the torrent is, where it lives and its limits; the resume data
// adds what the session learnt about it (pieces present, priorities, statistics, peers).
// True when the saved lists had to be mended.
bool mergeResumeData(lt::add_torrent_params &params, lt::add_torrent_params resume)
{
    if (params.ti)
        resume.ti = std::move(params.ti);
    resume.save_path = std::move(params.save_path);
    resume.flags = params.flags | (resume.flags & kResumeListFlags);
    // Earlier runs added the .torrent's web seed to the saved ones at every start; the
    // cleaned list is saved again at the next stop.
    const bool repeatedSeeds = dropRepeats(resume.url_seeds);
    const bool mended = dropRepeats(resume.http_seeds) || repeatedSeeds;
    if (mended)
        resume.flags |= lt::torrent_flags::need_save_resume;
    resume.upload_limit = params.upload_limit;
    resume.download_limit = params.download_limit;
    resume.max_connections = params.max_connections;
    resume.max_uploads = params.max_uploads;
    if (!params.trackers.empty()) {
        resume.trackers = std::move(params.trackers);
        resume.tracker_tiers = std::move(params.tracker_tiers);
    }
    if (!params.url_seeds.empty())
        resume.url_seeds = std::move(params.url_seeds);
    params = std::move(resume);
    return mended;
}

lt::sha1_hash paramsHash(const lt::add_torrent_params &params)
{
    return params.ti ? params.ti->info_hashes().v1 : params.info_hashes.v1;
}

} // namespace

ResumeDataStore::ResumeDataStore(const QByteArray &folder)
    : dataFolder(folder)
    , writer(std::make_unique<QThreadPool>())
{
    writer->setMaxThreadCount(1);
}

ResumeDataStore::~ResumeDataStore()
{
    waitForWrites();
}

QString ResumeDataStore::filePath(const QString &fileName) const
{
    QString path = QString::fromUtf8(dataFolder);
    const QChar separator = QDir::separator();
    if (!path.endsWith(separator))
        path += separator;
    return path + fileName;
}

QString ResumeDataStore::hexName(const lt::sha1_hash &hash, const char *suffix)
{
    return QString::fromLatin1(QByteArray(hash.data(), int(hash.size())).toHex())
           + QLatin1String(suffix);
}

std::optional<QByteArray> ResumeDataStore::readFile(const QString &fileName) const
{
    return readWholeFile(filePath(fileName));
}

bool ResumeDataStore::writeFile(const QString &fileName, const QByteArray &data, WriteMode mode) const
{
    const QByteArray target = QFile::encodeName(filePath(fileName));
    // A file that does not exist yet is written in place: there is no previous copy to
    // keep, and a failed write removes what it began.
    bool exists = false;
    if (writeNewFile(target, data, &exists))
        return true;
    if (!exists)
        return false;
    if (mode == WriteMode::UnlessEqual && readFile(fileName) == data)
        return true;
    // An existing file is replaced through a file beside it and a rename, so a failed or
    // interrupted write leaves the previous copy intact. Not QSaveFile: its commit
    // fdatasyncs every file, which would slow the shutdown save of thousands of .resume
    // files. The engine is the only writer of its folder (one instance, GUI thread), so
    // one fixed name per file serves.
    const QByteArray temporary = target + ".part";
    // Not through a FIFO or a link someone left under that name: the open would wait for a
    // reader, or write elsewhere.
    const int fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW, 0600);
    if (fd < 0)
        return false;
    const bool written = writeAll(fd, data);
    if (::close(fd) != 0 || !written || ::rename(temporary.constData(), target.constData()) != 0) {
        ::unlink(temporary.constData());
        return false;
    }
    return true;
}

void ResumeDataStore::writeFileLater(const QString &fileName, const QByteArray &data, WriteMode mode)
{
    writer->start([this, fileName, data, mode] { writeFile(fileName, data, mode); });
}

void ResumeDataStore::waitForWrites()
{
    writer->waitForDone();
}

void ResumeDataStore::addResumeData(lt::add_torrent_params &params)
{
    const lt::sha1_hash hash = paramsHash(params);
    bool loaded = false;
    if (const auto data = readFile(hexName(hash, ".resume"))) {
        lt::error_code ec;
        lt::add_torrent_params resume = lt::read_resume_data({data->constData(), data->size()}, ec);
        // A resume file of another torrent (copied or renamed by hand) must not describe this one.
        if (!ec && resume.info_hashes.v1 == hash) {
            if (mergeResumeData(params, std::move(resume))) {
                const std::lock_guard<std::mutex> guard(mendedLock);
                mended.insert(hash);
            }
            loaded = true;
        }
    }
    // A torrent without a usable .resume gets one at the next shutdown even if nothing
    // about it changes meanwhile.
    if (!loaded)
        params.flags |= lt::torrent_flags::need_save_resume;
}

bool ResumeDataStore::mustSave(const lt::sha1_hash &hash) const
{
    const std::lock_guard<std::mutex> guard(mendedLock);
    return mended.count(hash) != 0;
}

void ResumeDataStore::mustSaveLater(const lt::sha1_hash &hash)
{
    const std::lock_guard<std::mutex> guard(mendedLock);
    mended.insert(hash);
}

void ResumeDataStore::saveResumeData(const lt::add_torrent_params &resume)
{
    const lt::sha1_hash hash = resume.info_hashes.v1;
    if (hash.is_all_zeros())
        return;
    const std::vector<char> buffer = lt::write_resume_data_buf(resume);
    // Written beside the alert handling: at a stop with thousands of torrents the files
    // are written while the session still prepares the next resume data.
    writeFileLater(hexName(hash, ".resume"), QByteArray(buffer.data(), qsizetype(buffer.size())), WriteMode::Always);
}

void ResumeDataStore::saveTorrentFile(const lt::torrent_info &info, const std::vector<lt::announce_entry> &trackers,
                                      const std::vector<std::string> &seeds)
{
    if (!info.is_valid())
        return;
    std::vector<char> buffer;
    try {
        lt::create_torrent creator(info);
        for (const lt::announce_entry &tracker : trackers)
            creator.add_tracker(tracker.url, tracker.tier);
        for (const std::string &seed : seeds)
            creator.add_url_seed(seed);
        lt::bencode(std::back_inserter(buffer), creator.generate());
    } catch (const std::exception &error) {
        qCWarning(zrimEngine) << Q_FUNC_INFO << error.what();
        return;
    }
    // Seeding the same files at every start must not rewrite thousands of unchanged copies.
    writeFile(hexName(info.info_hashes().v1, ".torrent"),
              QByteArray(buffer.data(), qsizetype(buffer.size())), WriteMode::UnlessEqual);
}

void ResumeDataStore::removeFiles(const lt::sha1_hash &hash)
{
    // A file still waiting to be written would come back after the removal.
    waitForWrites();
    QFile::remove(filePath(hexName(hash, ".torrent")));
    QFile::remove(filePath(hexName(hash, ".resume")));
}

std::optional<QByteArray> ResumeDataStore::sessionState() const
{
    return readFile(QStringLiteral(".ses_state"));
}

void ResumeDataStore::saveSessionState(const std::vector<char> &state)
{
    writeFile(QStringLiteral(".ses_state"), QByteArray(state.data(), qsizetype(state.size())), WriteMode::Always);
}
