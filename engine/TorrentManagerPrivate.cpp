#include "engine/TorrentManagerPrivate.h"

#include "util/FileHelpers.h"

#include <QDebug>
#include <QDir>
#include <QFile>

#include <libtorrent/alert_types.hpp>
#include <libtorrent/bdecode.hpp>
#include <libtorrent/bencode.hpp>
#include <libtorrent/create_torrent.hpp>
#include <libtorrent/fingerprint.hpp>
#include <libtorrent/read_resume_data.hpp>
#include <libtorrent/session_params.hpp>
#include <libtorrent/torrent_info.hpp>
#include <libtorrent/torrent_status.hpp>
#include <libtorrent/write_resume_data.hpp>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <exception>
#include <string>
#include <unordered_set>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// What the engine asks the session to queue: storage, tracker, status and piece progress.
constexpr lt::alert_category_t kAlertMask = lt::alert_category::storage
                                            | lt::alert_category::tracker
                                            | lt::alert_category::status
                                            | lt::alert_category::piece_progress;

// The shutdown waits in steps of kResumeWaitStep for resume data, but no longer than
// kResumeWaitLimit in all: an alert the session dropped must not keep the program alive.
constexpr auto kResumeWaitStep = std::chrono::seconds(10);
constexpr auto kResumeWaitLimit = std::chrono::seconds(60);

constexpr int kStateDepthLimit = 1000;
constexpr int kStateItemLimit = 1000000;

// Plain system calls (readSmallFile): a seed box reads and writes two small files per
// torrent, and at thousands of torrents QFile's extra work per file shows in start-up and
// shutdown.
std::optional<QByteArray> readWholeFile(const QString &path)
{
    std::optional<SmallFile> file = readSmallFile(path, TorrentManagerPrivate::kReadLimit);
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

QString joinPath(const QByteArray &folder, const QString &fileName)
{
    QString path = QString::fromUtf8(folder);
    const QChar separator = QDir::separator();
    if (!path.endsWith(separator))
        path += separator;
    return path + fileName;
}

// The saved session state with the engine's creation settings underneath: whatever the
// saved state sets wins, except that nothing listens before startSession and the alert
// mask is always the engine's.
lt::session_params sessionParams(const QByteArray &dataFolder,
                                 const std::function<void(lt::settings_pack &)> &tune)
{
    lt::session_params params;
    if (const auto saved = readWholeFile(joinPath(dataFolder, QStringLiteral(".ses_state")))) {
        lt::error_code ec;
        const lt::bdecode_node state = lt::bdecode({saved->constData(), saved->size()}, ec,
                                                   nullptr, kStateDepthLimit, kStateItemLimit);
        if (!ec) {
            try {
                params = lt::read_session_params(state);
            } catch (const std::exception &) {
                params = lt::session_params();
            }
        }
    }

    lt::settings_pack &pack = params.settings;
    const auto setDefault = [&pack](int name, auto value) {
        if (!pack.has_val(name)) {
            if constexpr (std::is_same_v<decltype(value), bool>)
                pack.set_bool(name, value);
            else
                pack.set_str(name, value);
        }
    };
    setDefault(lt::settings_pack::peer_fingerprint, lt::generate_fingerprint("LT", 0, 16, 0, 0));
    setDefault(lt::settings_pack::enable_upnp, true);
    setDefault(lt::settings_pack::enable_natpmp, true);
    setDefault(lt::settings_pack::enable_dht, true);
    setDefault(lt::settings_pack::enable_lsd, true);
    pack.set_str(lt::settings_pack::listen_interfaces, std::string());
    pack.set_int(lt::settings_pack::alert_mask, static_cast<int>(kAlertMask));
    if (tune)
        tune(pack);
    return params;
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
void mergeResumeData(lt::add_torrent_params &params, lt::add_torrent_params resume)
{
    if (params.ti)
        resume.ti = std::move(params.ti);
    resume.save_path = std::move(params.save_path);
    resume.flags = params.flags | (resume.flags & kResumeListFlags);
    // Earlier runs added the .torrent's web seed to the saved ones at every start; the
    // cleaned list is saved again at the next stop.
    const bool repeatedSeeds = dropRepeats(resume.url_seeds);
    if (dropRepeats(resume.http_seeds) || repeatedSeeds)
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
}

lt::sha1_hash paramsHash(const lt::add_torrent_params &params)
{
    return params.ti ? params.ti->info_hashes().v1 : params.info_hashes.v1;
}

} // namespace

TorrentManagerPrivate::TorrentManagerPrivate(
    const QByteArray &folder, const std::function<void(lt::settings_pack &)> &tune)
    : session(sessionParams(folder, tune))
    , dataFolder(folder)
    , fileWriter(std::make_unique<QThreadPool>())
    , laterAdder(std::make_unique<QThreadPool>())
{
    // One thread: the writes of one file stay in order.
    fileWriter->setMaxThreadCount(1);
    laterAdder->setMaxThreadCount(1);
}

TorrentManagerPrivate::~TorrentManagerPrivate() = default;

QString TorrentManagerPrivate::filePath(const QString &fileName) const
{
    return joinPath(dataFolder, fileName);
}

std::optional<QByteArray> TorrentManagerPrivate::readFile(const QString &fileName) const
{
    return readWholeFile(filePath(fileName));
}

bool TorrentManagerPrivate::writeFile(const QString &fileName, const QByteArray &data,
                                     WriteMode mode) const
{
    const QByteArray target = QFile::encodeName(filePath(fileName));
    // A file that does not exist yet is written in place: there is no previous copy to
    // keep, and a failed write removes what it began.
    bool exists = false;
    if (writeNewFile(target, data, &exists))
        return true;
    if (!exists)
        return false;
    if (mode == WriteMode::UnlessEqual && readWholeFile(filePath(fileName)) == data)
        return true;
    // An existing file is replaced through a file beside it and a rename, so a failed or
    // interrupted write leaves the previous copy intact. Not QSaveFile: its commit
    // fdatasyncs every file, which would slow the shutdown save of thousands of .resume
    // files. The engine is the only writer of its folder (one instance, GUI thread), so
    // one fixed name per file serves.
    const QByteArray temporary = target + ".part";
    const int fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const bool written = writeAll(fd, data);
    if (::close(fd) != 0 || !written || ::rename(temporary.constData(), target.constData()) != 0) {
        ::unlink(temporary.constData());
        return false;
    }
    return true;
}

QString TorrentManagerPrivate::hexName(const lt::sha1_hash &hash, const char *suffix)
{
    return QString::fromLatin1(QByteArray(hash.data(), int(hash.size())).toHex())
           + QLatin1String(suffix);
}

lt::torrent_handle TorrentManagerPrivate::addTorrent(lt::add_torrent_params params,
                                                     lt::error_code *error)
{
    withResumeData(params);
    lt::error_code ec;
    lt::torrent_handle handle = session.add_torrent(std::move(params), ec);
    if (error)
        *error = ec;
    return handle;
}

void TorrentManagerPrivate::addTorrentLater(lt::add_torrent_params params)
{
    // Reading and decoding the .resume is most of an add's cost here; at thousands of adds
    // on the GUI thread it held the window up. A thread of its own does it (shutdown waits
    // for it); the session reports the add as before.
    auto pending = std::make_shared<lt::add_torrent_params>(std::move(params));
    laterAdder->start([this, pending] {
        withResumeData(*pending);
        session.async_add_torrent(std::move(*pending));
    });
}

void TorrentManagerPrivate::withResumeData(lt::add_torrent_params &params) const
{
    const lt::sha1_hash hash = paramsHash(params);
    bool loaded = false;
    if (const auto data = readFile(hexName(hash, ".resume"))) {
        lt::error_code ec;
        lt::add_torrent_params resume = lt::read_resume_data({data->constData(), data->size()}, ec);
        // A resume file of another torrent (copied or renamed by hand) must not describe this one.
        if (!ec && resume.info_hashes.v1 == hash) {
            mergeResumeData(params, std::move(resume));
            loaded = true;
        }
    }
    // A torrent without a usable .resume gets one at the next shutdown even if nothing
    // about it changes meanwhile.
    if (!loaded)
        params.flags |= lt::torrent_flags::need_save_resume;
}

void TorrentManagerPrivate::saveTorrentCopy(const lt::sha1_hash &hash, const QByteArray &data)
{
    // At thousands of seeded files the comparison with the copy of the previous run, and
    // the first writes, cost the start-up more than the session's own work.
    writeFileLater(hexName(hash, ".torrent"), data, WriteMode::UnlessEqual);
}

void TorrentManagerPrivate::writeFileLater(const QString &fileName, const QByteArray &data, WriteMode mode)
{
    fileWriter->start([this, fileName, data, mode] { writeFile(fileName, data, mode); });
}

void TorrentManagerPrivate::waitForWrites()
{
    fileWriter->waitForDone();
}

void TorrentManagerPrivate::removeTorrent(const lt::torrent_handle &handle, int options)
{
    const lt::sha1_hash hash = handle.info_hashes().v1;
    // A file still waiting to be written would come back after the removal.
    waitForWrites();
    QFile::remove(filePath(hexName(hash, ".torrent")));
    QFile::remove(filePath(hexName(hash, ".resume")));
    session.remove_torrent(handle, options == 1 ? lt::session_handle::delete_files
                                                : lt::remove_flags_t{});
}

void TorrentManagerPrivate::saveTorrentFile(const lt::torrent_handle &handle)
{
    std::shared_ptr<const lt::torrent_info> info;
    std::vector<lt::announce_entry> trackers;
    std::vector<std::string> seeds;
    // The torrent may have left the session since its alert; its handle then throws.
    try {
        info = handle.torrent_file();
        if (!info)
            return;
        // Metadata fetched from peers has no trackers or web seeds of its own: the
        // torrent's are the ones worth keeping.
        if (info->trackers().empty())
            trackers = handle.trackers();
        if (info->web_seeds().empty()) {
            const std::set<std::string> current = handle.url_seeds();
            seeds.assign(current.begin(), current.end());
        }
    } catch (const std::exception &error) {
        qWarning() << Q_FUNC_INFO << error.what();
        return;
    }
    writeTorrentFile(*info, trackers, seeds);
}

void TorrentManagerPrivate::writeTorrentFile(const lt::torrent_info &info,
                                             const std::vector<lt::announce_entry> &trackers,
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
        qWarning() << Q_FUNC_INFO << error.what();
        return;
    }
    // Seeding the same files at every start must not rewrite thousands of unchanged copies.
    writeFile(hexName(info.info_hashes().v1, ".torrent"),
              QByteArray(buffer.data(), qsizetype(buffer.size())), WriteMode::UnlessEqual);
}

void TorrentManagerPrivate::saveResumeData(const lt::save_resume_data_alert &alert)
{
    qDebug() << Q_FUNC_INFO;
    writeResumeData(alert.params);
}

void TorrentManagerPrivate::writeResumeData(const lt::add_torrent_params &params)
{
    const lt::sha1_hash hash = params.info_hashes.v1;
    if (hash.is_all_zeros())
        return;
    const std::vector<char> buffer = lt::write_resume_data_buf(params);
    // Written beside the alert handling: at a stop with thousands of torrents the files
    // are written while the session still prepares the next resume data.
    writeFileLater(hexName(hash, ".resume"), QByteArray(buffer.data(), qsizetype(buffer.size())), WriteMode::Always);
}

void TorrentManagerPrivate::keepBooks(const std::vector<lt::alert *> &alerts)
{
    for (lt::alert *alert : alerts) {
        if (const auto *removed = lt::alert_cast<lt::torrent_removed_alert>(alert))
            removing.removeOne(removed->info_hashes.v1);
        else if (const auto *metadata = lt::alert_cast<lt::metadata_received_alert>(alert)) {
            pendingMetadata.removeOne(metadata->handle.info_hashes().v1);
            saveTorrentFile(metadata->handle);
        }
        else if (const auto *resume = lt::alert_cast<lt::save_resume_data_alert>(alert))
            saveResumeData(*resume);
    }
}

std::optional<bool> TorrentManagerPrivate::listenResult(const std::vector<lt::alert *> &alerts)
{
    std::optional<bool> result;
    for (lt::alert *alert : alerts) {
        if (const auto *done = lt::alert_cast<lt::listen_succeeded_alert>(alert)) {
            if (done->socket_type == lt::socket_type_t::tcp)
                return true;
        } else if (const auto *failed = lt::alert_cast<lt::listen_failed_alert>(alert)) {
            if (failed->socket_type == lt::socket_type_t::tcp)
                result = false;
        }
    }
    return result;
}

void TorrentManagerPrivate::sizeAlertQueue(std::size_t torrentCount)
{
    // Pausing posts one alert per torrent and each resume datum another; the queue must
    // hold both with room to spare, or resume data is dropped.
    const std::size_t wanted = std::min<std::size_t>(2 * torrentCount + 1000, INT_MAX);
    const int current = session.get_settings().get_int(lt::settings_pack::alert_queue_size);
    if (current >= static_cast<int>(wanted))
        return;
    lt::settings_pack pack;
    pack.set_int(lt::settings_pack::alert_queue_size, static_cast<int>(wanted));
    session.apply_settings(std::move(pack));
}

void TorrentManagerPrivate::shutdown()
{
    // Alerts still queued are not pumped any more; taking them makes room for ours, and
    // their books are kept: metadata that arrived since the last pump still gets its copy.
    laterAdder->waitForDone();
    waitForWrites();
    std::vector<lt::alert *> stale;
    session.pop_alerts(&stale);
    keepBooks(stale);
    sizeAlertQueue(session.get_torrents().size());

    session.pause();
    qDebug() << Q_FUNC_INFO << "saving resume data";
    const std::vector<lt::torrent_status> statuses = session.get_torrent_status(
        [](const lt::torrent_status &) { return true; }, lt::torrent_handle::query_name);

    int outstanding = 0;
    for (const lt::torrent_status &status : statuses) {
        const QString name = QString::fromStdString(status.name);
        if (!status.handle.is_valid()) {
            qDebug() << Q_FUNC_INFO << "  skipping, invalid handle";
        } else if (!status.has_metadata) {
            qDebug().noquote() << Q_FUNC_INFO << QStringLiteral("  skipping %1, no metadata").arg(name);
        } else if (status.need_save_resume) {
            status.handle.save_resume_data();
            ++outstanding;
            qDebug().noquote() << Q_FUNC_INFO << QStringLiteral("%1  ").arg(outstanding);
        } else {
            qDebug().noquote() << Q_FUNC_INFO
                               << QStringLiteral("  skipping %1, resume file up-to-date").arg(name);
        }
    }
    qDebug().noquote() << Q_FUNC_INFO << QStringLiteral("waiting for resume data [%1]").arg(outstanding);

    int failed = 0;
    int paused = 0;
    const char *const function = Q_FUNC_INFO;
    const auto progress = [&] {
        qDebug().noquote() << function
                           << QStringLiteral("left: %1 failed: %2 pause: %3 ")
                                  .arg(outstanding).arg(failed).arg(paused);
    };
    const Clock::time_point giveUp = Clock::now() + kResumeWaitLimit;
    while (outstanding > 0) {
        const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(giveUp - Clock::now());
        if (remaining.count() <= 0) {
            qWarning() << Q_FUNC_INFO << "gave up waiting for" << outstanding << "resume data";
            break;
        }
        if (!session.wait_for_alert(std::min<lt::time_duration>(kResumeWaitStep, remaining)))
            continue;
        std::vector<lt::alert *> alerts;
        session.pop_alerts(&alerts);
        for (lt::alert *alert : alerts) {
            if (lt::alert_cast<lt::torrent_paused_alert>(alert)) {
                ++paused;
                progress();
            } else if (lt::alert_cast<lt::save_resume_data_failed_alert>(alert)) {
                ++failed;
                --outstanding;
                progress();
            } else if (const auto *resume = lt::alert_cast<lt::save_resume_data_alert>(alert)) {
                --outstanding;
                progress();
                writeResumeData(resume->params);
            }
        }
    }
    saveSessionState();
    waitForWrites();
}

void TorrentManagerPrivate::saveSessionState()
{
    qDebug() << Q_FUNC_INFO << "saving session state";
    const std::vector<char> state =
        lt::write_session_params_buf(session.session_state(), lt::save_state_flags_t::all());
    writeFile(QStringLiteral(".ses_state"), QByteArray(state.data(), qsizetype(state.size())));
    qDebug() << Q_FUNC_INFO << "closing session";
}
