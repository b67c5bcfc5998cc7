#include "publish/DirectoryWatcher.h"

#include "publish/PublishLog.h"
#include "util/FileHelpers.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileSystemWatcher>

#include <optional>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

namespace {

// How often the files that are not settled yet are looked at again. The file system
// notifications tell when files appear, vanish or are renamed, not when they are written to,
// so growth is found by looking.
constexpr std::chrono::milliseconds Tick{1000};
// Events are gathered this long before their directories are listed: copying many files into
// a large directory then lists it a few times, not once per file.
constexpr std::chrono::milliseconds Gather{500};

struct Snapshot
{
    qint64 size = 0;
    qint64 modified = 0; // ms since the epoch

    bool operator==(const Snapshot &other) const = default;
};

Snapshot snapshotOf(const struct stat &status)
{
    return {qint64(status.st_size),
            qint64(status.st_mtim.tv_sec) * 1000 + status.st_mtim.tv_nsec / 1000000};
}

// The plain file at the path, not following a symbolic link; nothing when there is none.
std::optional<Snapshot> fileSnapshot(const QString &path)
{
    struct stat status;
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0 || !S_ISREG(status.st_mode))
        return std::nullopt;
    return snapshotOf(status);
}

bool isDirectory(const QString &path)
{
    struct stat status;
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 && S_ISDIR(status.st_mode);
}

struct Listing
{
    QStringList subDirectories;
    QHash<QString, Snapshot> mediaFiles;
};

// What the scan helpers would find in the directory (no hidden entries, no symbolic links,
// plain files and directories only), with the media files' sizes and times. Straight from
// the system: listing through QFileInfo costs about three times as much, and a directory
// of thousands of files is listed again at every change in it. Only media files and entries
// of unknown type are stat'ed. Nothing when the directory cannot be opened.
template<typename IsMedia>
std::optional<Listing> list(const QString &directory, const IsMedia &isMedia)
{
    DIR *handle = ::opendir(QFile::encodeName(directory).constData());
    if (!handle)
        return std::nullopt;
    Listing listing;
    const int descriptor = ::dirfd(handle);
    while (const dirent *entry = ::readdir(handle)) {
        // Hidden entries, "." and "..".
        if (entry->d_name[0] == '.' || entry->d_type == DT_LNK)
            continue;
        const QString name = QFile::decodeName(entry->d_name);
        if (entry->d_type == DT_DIR) {
            listing.subDirectories.append(name);
            continue;
        }
        if (entry->d_type != DT_UNKNOWN && (entry->d_type != DT_REG || !isMedia(name)))
            continue;
        struct stat status;
        if (::fstatat(descriptor, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (S_ISDIR(status.st_mode))
            listing.subDirectories.append(name);
        else if (S_ISREG(status.st_mode) && isMedia(name))
            listing.mediaFiles.insert(name, snapshotOf(status));
    }
    ::closedir(handle);
    return listing;
}

// Paths are built one way everywhere, as the scan helpers build them.
QString childPath(const QString &directory, const QString &name)
{
    return directory.endsWith(QLatin1Char('/')) ? directory + name
                                                : directory + QLatin1Char('/') + name;
}

} // namespace

struct DirectoryWatcher::Watched
{
    struct Directory
    {
        // Media files by name.
        QHash<QString, Snapshot> files;
        // Sub-directories by name.
        QSet<QString> subDirectories;
    };
    struct Unsettled
    {
        QString directory;
        QString name;
        // Clock time since which the file has been seen unchanged.
        qint64 since = 0;
    };

    QString root;
    QSet<QString> suffixes;
    // Every watched directory of the tree, by full path.
    QHash<QString, Directory> directories;
    // By full path.
    QHash<QString, Unsettled> unsettled;
    // A file settled or vanished since the last signal.
    bool changed = false;

    bool isMedia(const QString &name) const { return suffixes.contains(fileSuffix(name).toLower()); }
    std::optional<Listing> listing(const QString &directory) const
    {
        return list(directory, [this](const QString &name) { return isMedia(name); });
    }
};

DirectoryWatcher::Timing DirectoryWatcher::timing(int settleSeconds)
{
    return {std::chrono::seconds(qMax(settleSeconds, 0)), Tick, Gather};
}

DirectoryWatcher::DirectoryWatcher(int settleSeconds, QObject *parent)
    : DirectoryWatcher(timing(settleSeconds), parent)
{
}

DirectoryWatcher::DirectoryWatcher(const Timing &timing, QObject *parent)
    : QObject(parent)
    , settleMs(qMax<qint64>(timing.settle.count(), 0))
{
    clock.start();
    settleTimer.setInterval(timing.tick);
    connect(&settleTimer, &QTimer::timeout, this, &DirectoryWatcher::settleTick);
    rescanTimer.setSingleShot(true);
    rescanTimer.setInterval(timing.gather);
    connect(&rescanTimer, &QTimer::timeout, this, &DirectoryWatcher::rescanPending);
    if (settleMs > 0) {
        watcher = std::make_unique<QFileSystemWatcher>();
        connect(watcher.get(), &QFileSystemWatcher::directoryChanged, this,
                &DirectoryWatcher::directoryEvent);
    }
}

DirectoryWatcher::~DirectoryWatcher() = default;

void DirectoryWatcher::watch(const QString &key, const QString &directory,
                             const QStringList &suffixes)
{
    if (!watcher)
        return;
    unwatch(key);
    auto created = std::make_unique<Watched>();
    Watched &watched = *created;
    watches.emplace(key, std::move(created));
    watched.root = QDir::cleanPath(QDir(directory).absolutePath());
    for (const QString &suffix : suffixes)
        watched.suffixes.insert(suffix.toLower());
    if (!isDirectory(watched.root))
        qCDebug(zrimPublish).noquote() << Q_FUNC_INFO << "no such directory: " + watched.root;
    else
        addTree(watched, key, watched.root, true);
    if (!watched.unsettled.isEmpty() && !settleTimer.isActive())
        settleTimer.start();
}

void DirectoryWatcher::unwatch(const QString &key)
{
    const auto found = watches.find(key);
    if (found == watches.end())
        return;
    const QList<QString> directories = found->second->directories.keys();
    for (const QString &directory : directories)
        stopWatching(key, directory);
    watches.erase(found);
}

bool DirectoryWatcher::isWatching(const QString &key) const
{
    return watches.count(key) != 0;
}

QSet<QString> DirectoryWatcher::unsettledFiles(const QString &key) const
{
    const auto found = watches.find(key);
    if (found == watches.end())
        return {};
    const QList<QString> paths = found->second->unsettled.keys();
    return QSet<QString>(paths.begin(), paths.end());
}

void DirectoryWatcher::startWatching(const QString &key, const QString &directory)
{
    QStringList &keys = keysOfDirectory[directory];
    if (keys.isEmpty() && !watcher->addPath(directory)) {
        // Usually the limit of watches per user (fs.inotify.max_user_watches).
        qCWarning(zrimPublish).noquote() << Q_FUNC_INFO << "Can't watch: " + directory;
    }
    keys.append(key);
}

void DirectoryWatcher::stopWatching(const QString &key, const QString &directory)
{
    const auto found = keysOfDirectory.find(directory);
    if (found == keysOfDirectory.end())
        return;
    found->removeOne(key);
    if (found->isEmpty()) {
        keysOfDirectory.erase(found);
        watcher->removePath(directory);
    }
}

// Watches each directory before listing it, so that nothing created in between is missed.
void DirectoryWatcher::addTree(Watched &watched, const QString &key, const QString &directory,
                               bool initial)
{
    const qint64 recent = QDateTime::currentMSecsSinceEpoch() - settleMs;
    QStringList queue{directory};
    while (!queue.isEmpty()) {
        const QString next = queue.takeFirst();
        if (watched.directories.contains(next))
            continue;
        startWatching(key, next);
        Watched::Directory &entry = watched.directories[next];
        const std::optional<Listing> listing = watched.listing(next);
        if (!listing)
            continue;
        for (const QString &name : listing->subDirectories) {
            entry.subDirectories.insert(name);
            queue.append(childPath(next, name));
        }
        entry.files = listing->mediaFiles;
        for (auto file = entry.files.cbegin(); file != entry.files.cend(); ++file) {
            // Files found at the start count as complete unless written just now.
            if (!initial || file->modified > recent)
                watched.unsettled.insert(childPath(next, file.key()), {next, file.key(), now()});
        }
    }
}

void DirectoryWatcher::dropTree(Watched &watched, const QString &key, const QString &directory)
{
    // The parent must see the name as new if it comes back.
    const int slash = directory.lastIndexOf(QLatin1Char('/'));
    if (directory != watched.root && slash >= 0) {
        const auto parent = watched.directories.find(slash == 0 ? QStringLiteral("/") : directory.left(slash));
        if (parent != watched.directories.end())
            parent->subDirectories.remove(directory.mid(slash + 1));
    }

    QStringList queue{directory};
    while (!queue.isEmpty()) {
        const QString next = queue.takeFirst();
        const auto found = watched.directories.find(next);
        if (found == watched.directories.end())
            continue;
        for (auto file = found->files.cbegin(); file != found->files.cend(); ++file) {
            watched.unsettled.remove(childPath(next, file.key()));
            watched.changed = true;
        }
        for (const QString &name : std::as_const(found->subDirectories))
            queue.append(childPath(next, name));
        watched.directories.erase(found);
        stopWatching(key, next);
    }
}

// Only the directory that changed is listed again; the directories below it only when they
// appeared or vanished.
void DirectoryWatcher::rescan(Watched &watched, const QString &key, const QString &directory)
{
    if (!watched.directories.contains(directory))
        return;
    const std::optional<Listing> listing = watched.listing(directory);
    if (!listing) {
        if (!isDirectory(directory))
            dropTree(watched, key, directory);
        // Otherwise unreadable for now: what was known stays known.
        return;
    }
    Watched::Directory &entry = watched.directories[directory];
    for (auto file = listing->mediaFiles.cbegin(); file != listing->mediaFiles.cend(); ++file) {
        const auto known = entry.files.constFind(file.key());
        if (known != entry.files.cend() && *known == *file)
            continue;
        entry.files.insert(file.key(), *file);
        watched.unsettled.insert(childPath(directory, file.key()), {directory, file.key(), now()});
    }
    for (auto file = entry.files.begin(); file != entry.files.end();) {
        if (listing->mediaFiles.contains(file.key())) {
            ++file;
            continue;
        }
        watched.unsettled.remove(childPath(directory, file.key()));
        watched.changed = true;
        file = entry.files.erase(file);
    }
    const QSet<QString> present(listing->subDirectories.cbegin(), listing->subDirectories.cend());
    QStringList removed;
    for (const QString &name : std::as_const(entry.subDirectories)) {
        if (!present.contains(name))
            removed.append(childPath(directory, name));
    }
    QStringList added;
    for (const QString &name : listing->subDirectories) {
        if (!entry.subDirectories.contains(name))
            added.append(name);
    }
    // `entry` is not used below: dropping and adding directories may move it.
    // Old watches go before new ones: a renamed directory keeps its inode, and dropping the
    // old name after adding the new one would drop the new name's watch with it.
    for (const QString &path : std::as_const(removed))
        dropTree(watched, key, path);
    for (const QString &name : std::as_const(added)) {
        watched.directories[directory].subDirectories.insert(name);
        addTree(watched, key, childPath(directory, name), false);
    }
}

void DirectoryWatcher::directoryEvent(const QString &directory)
{
    pendingDirectories.insert(directory);
    // Not restarted by later events: a steady stream of them must not hold the listing off.
    if (!rescanTimer.isActive())
        rescanTimer.start();
}

void DirectoryWatcher::rescanPending()
{
    const QSet<QString> pending = std::exchange(pendingDirectories, {});
    const QStringList watchedNow = watcher->directories();
    const QSet<QString> stillWatched(watchedNow.cbegin(), watchedNow.cend());
    for (const QString &directory : pending) {
        const QStringList keys = keysOfDirectory.value(directory);
        if (keys.isEmpty())
            continue;
        // A directory that was deleted or moved loses its watch; one made again under the
        // same name needs a new one.
        if (!stillWatched.contains(directory) && isDirectory(directory))
            watcher->addPath(directory);
        for (const QString &key : keys) {
            const auto found = watches.find(key);
            if (found != watches.end())
                rescan(*found->second, key, directory);
        }
    }
    if (!settleTimer.isActive())
        settleTimer.start();
}

void DirectoryWatcher::settleTick()
{
    const qint64 at = now();
    bool pending = false;
    QStringList changedKeys;
    for (auto &[key, watched] : watches) {
        for (auto file = watched->unsettled.begin(); file != watched->unsettled.end();) {
            // Gone with its directory, or found gone by a rescan.
            const auto directory = watched->directories.find(file->directory);
            if (directory == watched->directories.end()) {
                file = watched->unsettled.erase(file);
                continue;
            }
            const auto known = directory->files.find(file->name);
            if (known == directory->files.end()) {
                file = watched->unsettled.erase(file);
                continue;
            }
            const std::optional<Snapshot> snapshot = fileSnapshot(file.key());
            if (!snapshot) {
                directory->files.erase(known);
                watched->changed = true;
                file = watched->unsettled.erase(file);
                continue;
            }
            if (*snapshot != *known) {
                *known = *snapshot;
                file->since = at;
            } else if (at - file->since >= settleMs) {
                watched->changed = true;
                file = watched->unsettled.erase(file);
                continue;
            }
            ++file;
        }
        pending = pending || !watched->unsettled.isEmpty();
        if (watched->changed) {
            watched->changed = false;
            changedKeys.append(key);
        }
    }
    if (!pending)
        settleTimer.stop();
    // A receiver may unwatch keys, or watch new ones, while the signals go out.
    for (const QString &key : std::as_const(changedKeys)) {
        if (isWatching(key))
            emit directoryChanged(key);
    }
}
