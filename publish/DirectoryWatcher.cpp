#include "publish/DirectoryWatcher.h"

#include "util/FileHelpers.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QFileSystemWatcher>

namespace {

// How often the files that are not settled yet are looked at again. The watcher sees files
// appear, vanish and get renamed, but not their writes, so growth is found by looking.
constexpr int TickMs = 1000;

struct Snapshot
{
    qint64 size = 0;
    qint64 modified = 0;

    bool operator==(const Snapshot &other) const = default;
};

Snapshot snapshotOf(const QFileInfo &info)
{
    return {info.size(), info.lastModified().toMSecsSinceEpoch()};
}

// The entries the scan helpers would list: no hidden entries, no symbolic links.
QFileInfoList entriesOf(const QString &directory)
{
    return QDir(directory).entryInfoList({QStringLiteral("*")},
                                         QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot
                                             | QDir::NoSymLinks,
                                         QDir::Unsorted);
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
};

DirectoryWatcher::DirectoryWatcher(int settleSeconds, QObject *parent)
    : QObject(parent)
    , settleMs(qMax(settleSeconds, 0) * 1000)
{
    clock.start();
    settleTimer.setInterval(TickMs);
    connect(&settleTimer, &QTimer::timeout, this, &DirectoryWatcher::settleTick);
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
    if (!QFileInfo(watched.root).isDir())
        qDebug().noquote() << Q_FUNC_INFO << "no such directory: " + watched.root;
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
        qWarning().noquote() << Q_FUNC_INFO << "Can't watch: " + directory;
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

// Watches the directory before listing it, so that nothing created in between is missed,
// and then every directory below it the same way.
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
        const QFileInfoList entries = entriesOf(next);
        for (const QFileInfo &info : entries) {
            if (info.isDir()) {
                entry.subDirectories.insert(info.fileName());
                queue.append(childPath(next, info.fileName()));
            } else if (watched.isMedia(info.fileName())) {
                const Snapshot snapshot = snapshotOf(info);
                entry.files.insert(info.fileName(), snapshot);
                // Files found at the start count as complete unless written just now.
                if (!initial || snapshot.modified > recent)
                    watched.unsettled.insert(childPath(next, info.fileName()),
                                             {next, info.fileName(), now()});
            }
        }
    }
}

void DirectoryWatcher::dropTree(Watched &watched, const QString &key, const QString &directory)
{
    // The parent must see the name as new if it comes back.
    const QString parent = QFileInfo(directory).path();
    const auto parentEntry = watched.directories.find(parent);
    if (parentEntry != watched.directories.end() && directory != watched.root)
        parentEntry->subDirectories.remove(QFileInfo(directory).fileName());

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

// Only the directory that changed is listed again; its sub-directories are touched only
// when they appeared or vanished.
void DirectoryWatcher::rescan(Watched &watched, const QString &key, const QString &directory)
{
    const auto found = watched.directories.find(directory);
    if (found == watched.directories.end())
        return;
    const QFileInfo self(directory);
    if (!self.isDir() || self.isSymLink()) {
        dropTree(watched, key, directory);
        return;
    }
    Watched::Directory &entry = *found;
    QSet<QString> files;
    QSet<QString> subDirectories;
    QStringList added;
    const QFileInfoList entries = entriesOf(directory);
    for (const QFileInfo &info : entries) {
        const QString name = info.fileName();
        if (info.isDir()) {
            subDirectories.insert(name);
            if (!entry.subDirectories.contains(name))
                added.append(name);
            continue;
        }
        if (!watched.isMedia(name))
            continue;
        files.insert(name);
        const Snapshot snapshot = snapshotOf(info);
        const auto known = entry.files.find(name);
        if (known != entry.files.end() && *known == snapshot)
            continue;
        entry.files.insert(name, snapshot);
        watched.unsettled.insert(childPath(directory, name), {directory, name, now()});
    }
    for (auto file = entry.files.begin(); file != entry.files.end();) {
        if (files.contains(file.key())) {
            ++file;
            continue;
        }
        watched.unsettled.remove(childPath(directory, file.key()));
        watched.changed = true;
        file = entry.files.erase(file);
    }
    QStringList removed;
    for (const QString &name : std::as_const(entry.subDirectories)) {
        if (!subDirectories.contains(name))
            removed.append(childPath(directory, name));
    }
    // Old watches go before new ones: a renamed directory keeps its inode, and dropping the
    // old name after adding the new one would drop the new name's watch with it.
    // `entry` is not used below: adding directories may move it.
    for (const QString &path : std::as_const(removed))
        dropTree(watched, key, path);
    for (const QString &name : std::as_const(added)) {
        watched.directories[directory].subDirectories.insert(name);
        addTree(watched, key, childPath(directory, name), false);
    }
}

void DirectoryWatcher::directoryEvent(const QString &directory)
{
    const QStringList keys = keysOfDirectory.value(directory);
    if (keys.isEmpty())
        return;
    // A directory that was deleted or moved loses its watch; one made again under the same
    // name needs a new one.
    if (!watcher->directories().contains(directory) && QFileInfo(directory).isDir())
        watcher->addPath(directory);
    for (const QString &key : keys) {
        const auto found = watches.find(key);
        if (found != watches.end())
            rescan(*found->second, key, directory);
    }
    // Not restarted while running: a steady stream of events must not keep the check away.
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
            const QFileInfo info(file.key());
            if (!info.isFile() || info.isSymLink()) {
                directory->files.erase(known);
                watched->changed = true;
                file = watched->unsettled.erase(file);
                continue;
            }
            const Snapshot snapshot = snapshotOf(info);
            if (snapshot != *known) {
                *known = snapshot;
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
