/*
 * Carries operator requests to the catalogue, the torrent engine and the HTTP service, and turns
 * their events into this object's own signals. A publish or update goes to the catalogue, whose
 * later signals tell how the hashing of each file went. The handlers for those signals keep the
 * failed files and the file being hashed, and bring them up to date before they emit, so a
 * listener that asks back gets the new state. Listings join the catalogue's models with that
 * state, and an info hash in the model outranks both. Web seed passes wait until the catalogue has
 * loaded.
 */
#include "core/SourceServerCore.h"

#include "app/ApplicationSettings.h"
#include "core/ApiToken.h"
#include "core/CoreLog.h"
#include "core/HttpService.h"
#include "core/HttpViewers.h"
#include "core/WebSeedRewriter.h"
#include "engine/TorrentManager.h"
#include "models/ItemModel.h"
#include "publish/FileTreeModel.h"
#include "publish/PublicationCatalogue.h"
#include "publish/PublishLinks.h"
#include "util/FileHelpers.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <unistd.h>

namespace {

// Gives the path before the last "/": "/films/new/a.mkv" gives "/films/new". lastIndexOf() gives
// -1 when there is no "/", and left(-1) would return the whole text, so qMax() makes it 0 and the
// result is empty.
QString parentPath(const QString &path)
{
    return path.left(qMax(path.lastIndexOf(QLatin1Char('/')), 0));
}

// A page of files asks for the server's address once, not once per file.
FileLinks linksAt(const QString &address, const QString &infoHash, const QString &name)
{
    return {httpLink(address, infoHash, name), magnetLink(infoHash, name), zrimLink(infoHash, name)};
}

} // namespace

// Members are built in the order the header declares them, not in the order of this list. viewers
// must stay declared before engineTransfers, which is built from *viewers.
SourceServerCore::SourceServerCore(ApplicationSettings &settings, TorrentManager &engine,
                                   PublicationCatalogue &catalogue, TcpServerThread &server, QObject *parent)
    : QObject(parent)
    , settings(settings)
    , engine(engine)
    , catalogue(catalogue)
    , http(new HttpService(server, settings, this))
    , webSeeds(new WebSeedRewriter(settings, engine, this))
    , viewers(new HttpViewers(server, engine, this))
    , engineTransfers(engine, *viewers)
{
    // The timer must run before anything asks for the uptime: logLoaded() and status() both read
    // it, and elapsed() means nothing on a timer that was never started.
    uptime.start();
    connectCatalogue();
    connect(http, &HttpService::started, this, &SourceServerCore::httpServiceStarted);
    connect(http, &HttpService::failed, this, &SourceServerCore::httpServiceFailed);
    connect(http, &HttpService::stopped, this, &SourceServerCore::httpServiceStopped);
    connect(webSeeds, &WebSeedRewriter::passFinished, this, &SourceServerCore::webSeedsRewritten);
    connect(viewers, &HttpViewers::changed, this, &SourceServerCore::httpViewersChanged);
}

SourceServerCore::~SourceServerCore() = default;

void SourceServerCore::connectCatalogue()
{
    // Each connection names this object as its context, so the lambdas are no longer called once
    // it is destroyed.
    PublicationCatalogue *c = &catalogue;
    connect(c, &PublicationCatalogue::dirListLoaded, this, [this](const QStringList &dirs) {
        for (const QString &dir : dirs)
            emit directoryAdded(dir);
    });
    connect(c, &PublicationCatalogue::fileQueued, this, [this](const QString &path) {
        // A file queued again gets a new chance. Its old failure goes before the signal, so a
        // listener that lists the file now sees it Waiting, not Failed.
        failedFiles.remove(path);
        emit fileQueued(path);
    });
    connect(c, &PublicationCatalogue::hashingProgress, this, [this](const QString &path, int percent) {
        // One file is remembered at a time: progress of another path replaces both values, and the
        // earlier file then lists with -1 again.
        hashingFile = path;
        hashingPercent = percent;
        emit fileProgress(path, percent);
    });
    connect(c, &PublicationCatalogue::creationFailed, this, [this](const QString &path, const QString &reason) {
        // This comes before the insert because fileFinished() also removes the path from
        // failedFiles; the other way round the new reason would be lost at once.
        fileFinished(path);
        failedFiles.insert(path, reason);
        emit fileFailed(path, reason);
    });
    // The first argument is passed on as the info hash of filePublished, the third is the media
    // file's path; the second is not used.
    connect(c, &PublicationCatalogue::torrentPubliced, this,
            [this](const QString &number, const QString &, const QString &movie) {
                fileFinished(movie);
                emit filePublished(movie, number);
            });
    connect(c, &PublicationCatalogue::showModel, this, &SourceServerCore::shownModelChanged);
    // Qt calls the slots of a signal in the order they were connected, so the figures are logged
    // before the handler below begins a web seed pass.
    connect(c, &PublicationCatalogue::loadFinished, this, &SourceServerCore::logLoaded);
    connect(c, &PublicationCatalogue::webSeedsOutdated, this, &SourceServerCore::rewriteWebSeeds);
    // A start with other web seeds in config.ini than the files name rewrites them.
    connect(c, &PublicationCatalogue::loadFinished, this, [this] {
        // From here on rewriteWebSeeds() acts at once. A request that came during the load is
        // carried out now and rewrites every file; without one the rewriter is asked to act only
        // on a change.
        catalogueLoaded = true;
        if (rewriteAfterLoad)
            webSeeds->rewriteAll();
        else
            webSeeds->rewriteIfChanged();
    });
}

void SourceServerCore::logLoaded() const
{
    // elapsed() counts milliseconds; divided as a double and printed with one decimal, 2340 ms
    // reads "2.3 s".
    const StatusFigures figures = status();
    qCInfo(zrimCore).noquote() << QStringLiteral("Catalogue loaded %1 s after the start: %2 public directories, %3 media files, "
                                                 "%4 published, %5 waiting to be hashed")
                                      .arg(double(uptime.elapsed()) / 1000, 0, 'f', 1)
                                      .arg(figures.publicDirectories)
                                      .arg(figures.mediaFiles)
                                      .arg(figures.publishedFiles)
                                      .arg(figures.waitingFiles);
}

void SourceServerCore::rewriteWebSeeds()
{
    // Before the load is over a request only sets a flag, so several early requests end in one
    // pass, run by the loadFinished handler.
    if (catalogueLoaded)
        webSeeds->rewriteAll();
    else
        rewriteAfterLoad = true;
}

// Forgets what is kept about a file whose hashing ended or that left the listing. The progress is
// reset only when it belongs to this path, so removing one file does not disturb the display of
// another being hashed.
void SourceServerCore::fileFinished(const QString &path)
{
    failedFiles.remove(path);
    if (hashingFile == path) {
        hashingFile.clear();
        hashingPercent = -1;
    }
}

QString SourceServerCore::publishRefusal(const QString &dir)
{
    // Tested first, so that a missing path or a plain file gets this plain answer and not a system
    // error from access().
    if (!QFileInfo(dir).isDir())
        return tr("Not a directory: %1").arg(dir);
    // Listing takes the right to read it, looking at its files the right to search it; a
    // folder without them would publish as an empty one.
    if (::access(QFile::encodeName(dir).constData(), R_OK | X_OK) != 0)
        return tr("Can't read %1: %2").arg(dir, QString::fromLocal8Bit(::strerror(errno)));
    // An empty text means no objection; callers test it with isEmpty().
    return {};
}

CoreAnswer SourceServerCore::publishDirectory(const QString &dir)
{
    // The refusal comes before the test for a public directory: one that is public but can no
    // longer be read is answered with the reason, not with "Already public".
    const QString refusal = publishRefusal(dir);
    if (!refusal.isEmpty())
        return {false, refusal};
    if (catalogue.containsDir(dir))
        return {true, tr("Already public: %1").arg(dir)};
    // The directory enters the catalogue before directoryAdded is emitted, so a listener can
    // already ask for its model and files. The model is looked up only afterwards, for the count
    // in the answer.
    catalogue.publicDir(dir);
    emit directoryAdded(dir);
    const FileTreeModel *model = directoryModel(dir);
    const int files = model ? int(model->mediaFiles().size()) : 0;
    qCInfo(zrimCore).noquote() << QStringLiteral("Directory published: %1 (%2 media files)").arg(dir).arg(files);
    return scanAnswer(tr("Publishing %1: %2 media files").arg(dir).arg(files), model);
}

CoreAnswer SourceServerCore::updateDirectory(const QString &dir)
{
    // A folder that can no longer be read would scan as an empty one: its files would leave
    // the listing, and the answer would count none, as if nothing were wrong.
    const QString refusal = publishRefusal(dir);
    if (!refusal.isEmpty())
        return {false, refusal};
    // An update never publishes: a readable directory that is not public is refused here, and the
    // catalogue is not touched.
    if (!catalogue.containsDir(dir))
        return {false, tr("Not a public directory: %1").arg(dir)};
    catalogue.updateDir(dir);
    const FileTreeModel *model = directoryModel(dir);
    const int files = model ? int(model->mediaFiles().size()) : 0;
    qCInfo(zrimCore).noquote() << QStringLiteral("Directory updated: %1 (%2 media files)").arg(dir).arg(files);
    return scanAnswer(tr("Updating %1: %2 media files").arg(dir).arg(files), model);
}

// Success means that no line was added to the first one. With two failed files in the directory
// the answer has three lines and success is false, although the publish or update itself was
// carried out.
CoreAnswer SourceServerCore::scanAnswer(const QString &done, const FileTreeModel *model) const
{
    QStringList lines{done};
    // With no failures at all the walk over the directory's files is skipped, which matters for
    // large folders.
    if (model && !failedFiles.isEmpty()) {
        for (const QString &path : model->mediaFiles()) {
            const auto failure = failedFiles.constFind(path);
            if (failure != failedFiles.constEnd())
                lines.append(tr("Can't publish %1: %2").arg(path, *failure));
        }
    }
    return {lines.size() == 1, lines.join(QLatin1Char('\n'))};
}

CoreAnswer SourceServerCore::removeDirectory(const QString &dir)
{
    // There is no publishRefusal() here, so a directory that has vanished from the disk can still
    // be removed: what counts is that the catalogue has a model for it.
    const FileTreeModel *model = directoryModel(dir);
    if (!model)
        return {false, tr("Not a public directory: %1").arg(dir)};
    // The list is taken before the removal, because the model must not be used once removeDir()
    // has dropped the directory. The isListed() test below, in turn, needs the directory to be
    // gone already, or every file would still count as listed.
    const QStringList files = model->mediaFiles();
    catalogue.removeDir(dir);
    // A file that another public directory lists stays published.
    for (const QString &path : files) {
        if (catalogue.isListed(path))
            continue;
        fileFinished(path);
        emit fileRemoved(path);
    }
    // Comes after the fileRemoved signals, so listeners hear of the files first and of their
    // directory last.
    emit directoryRemoved(dir);
    qCInfo(zrimCore).noquote() << QStringLiteral("Directory removed: %1").arg(dir);
    return {true, tr("Removed %1").arg(dir)};
}

bool SourceServerCore::isPublicDirectory(const QString &dir) const
{
    return catalogue.containsDir(dir);
}

QList<DirectoryEntry> SourceServerCore::directories() const
{
    // In the order they were loaded or published; the list holds their keys.
    QList<DirectoryEntry> entries;
    // Each row holds a key, not the text the operator gave; the model found by the key supplies
    // that text through directoryOf(). A key without a model is left out.
    const ItemModel *keys = catalogue.directoryList();
    for (int row = 0; row < keys->rowCount(); ++row) {
        if (const FileTreeModel *model = directoryModel(keys->value(row, 0).toString()))
            entries.append({directoryOf(model), int(model->mediaFiles().size()), model->publicedCount()});
    }
    return entries;
}

std::optional<QList<FileEntry>> SourceServerCore::files(const QString &dir) const
{
    // directoryModel() gives null for an empty dir, so unlike filePage() this does not take an
    // empty dir as all directories. The dereference below relies on containsDir() agreeing that a
    // directory with a model is public.
    if (!directoryModel(dir))
        return std::nullopt;
    return filePage(dir, std::nullopt, 0, std::numeric_limits<int>::max())->files;
}

std::optional<FilePage> SourceServerCore::filePage(const QString &dir, std::optional<FileEntry::State> state,
                                                   int offset, int limit) const
{
    if (!dir.isEmpty() && !catalogue.containsDir(dir))
        return std::nullopt;
    // Only the files of the page are looked at closely (their sizes on the disk, their links).
    FilePage page;
    // files() passes the largest int as limit; capping it by the number of files keeps the
    // reservation within what can be listed.
    page.files.reserve(std::min(limit, catalogue.fileCount()));
    const QString address = serverAddress(settings);
    QSet<QString> seen;
    const QList<FileTreeModel *> models = catalogue.dirModels(dir);
    for (const FileTreeModel *model : models) {
        for (const QString &path : model->mediaFiles()) {
            // Duplicates can come only from several directories, so a listing of one directory
            // does without the set. The first model that lists a path is the one that counts.
            if (models.size() > 1) {
                if (seen.contains(path))
                    continue;
                seen.insert(path);
            }
            // Filtered before counting, so total is the number of files in the wanted state, not
            // of all files.
            if (state && stateOf(*model, path) != *state)
                continue;
            // total grows for every match, also before and after the page, because the increment
            // is on the left of the &&. With offset 2, limit 2 and five matches, the matches
            // numbered 2 and 3 (from 0) are taken and total ends at 5.
            if (page.total++ >= offset && page.files.size() < limit)
                page.files.append(fileEntry(*model, path, address));
        }
    }
    return page;
}

// Decides by the same rule as fileEntry(): a hash in the model first, then a recorded failure,
// else Waiting. The two must stay in step, or a page filtered by state would hold entries showing
// another one.
FileEntry::State SourceServerCore::stateOf(const FileTreeModel &model, const QString &path) const
{
    if (!model.indexOfFile(path).siblingAtColumn(FileTreeModel::HashColumn).data(Qt::EditRole).toString().isEmpty())
        return FileEntry::State::Published;
    return failedFiles.contains(path) ? FileEntry::State::Failed : FileEntry::State::Waiting;
}

FileEntry SourceServerCore::fileEntry(const FileTreeModel &model, const QString &path, const QString &address) const
{
    FileEntry entry;
    entry.path = path;
    entry.name = fileNamePart(path);
    // Read from the disk at each call; QFileInfo gives 0 for a file that is gone.
    entry.size = QFileInfo(path).size();
    const QModelIndex name = model.indexOfFile(path);
    entry.infoHash = name.siblingAtColumn(FileTreeModel::HashColumn).data(Qt::EditRole).toString();
    if (!entry.infoHash.isEmpty()) {
        entry.state = FileEntry::State::Published;
        entry.publishedTime = name.siblingAtColumn(FileTreeModel::TimeColumn).data(Qt::EditRole).toDateTime();
        // The plain links carry this name as it is, while httpUrl carries it percent-encoded: a
        // space becomes "%20". The encoded bytes are ASCII, so fromLatin1() loses nothing.
        const QString linkName = exportLinkName(parentPath(path), entry.name);
        entry.links = linksAt(address, entry.infoHash, linkName);
        entry.httpUrl = httpLink(address, entry.infoHash, QString::fromLatin1(QUrl::toPercentEncoding(linkName)));
        entry.torrentUrl = httpLink(address, entry.infoHash, QStringLiteral("TORRENT"));
    } else if (const auto failure = failedFiles.constFind(path); failure != failedFiles.constEnd()) {
        entry.state = FileEntry::State::Failed;
        entry.failure = *failure;
    } else if (path == hashingFile) {
        // The state stays Waiting, its default; only the percentage tells a file being hashed from
        // one still in the queue.
        entry.hashingPercent = hashingPercent;
    }
    return entry;
}

FileLinks SourceServerCore::links(const QString &infoHash, const QString &name) const
{
    return linksAt(serverAddress(settings), infoHash, name);
}

std::optional<QStringList> SourceServerCore::linkLines(int linkType, const QString &dir,
                                                       const std::optional<ExportTimeRange> &range,
                                                       const QString &dirPrefix) const
{
    // An empty dir asks for all directories and passes; an unknown one gives nothing, which
    // callers can tell from a public directory with no links.
    if (!dir.isEmpty() && !catalogue.containsDir(dir))
        return std::nullopt;
    return exportLinkLines(catalogue.dirModels(dir), linkType, range, dirPrefix, serverAddress(settings));
}

ExportFileResult SourceServerCore::exportLinksFile(int linkType, const QString &dir, bool useTimeRange,
                                                   const QString &dirPrefix)
{
    std::optional<ExportTimeRange> range;
    // The stored range is read only on request; otherwise range stays empty and no time limit is
    // handed to the export.
    if (useTimeRange)
        range = exportTimeRangeFromTexts(settings.timeRange());
    // A directory that is not public exports nothing: the file is still rewritten, empty.
    const ExportFileResult result = writeExportFile(linkLines(linkType, dir, range, dirPrefix).value_or(QStringList()));
    if (result.written)
        qCDebug(zrimCore).noquote() << Q_FUNC_INFO << result.message;
    else
        qCWarning(zrimCore).noquote() << Q_FUNC_INFO << result.message;
    return result;
}

ExportFileResult SourceServerCore::exportLinksBySettings()
{
    return exportLinksFile(settings.exportLinksType(), QString(), settings.useTimeRange());
}

StatusFigures SourceServerCore::status() const
{
    StatusFigures figures;
    figures.uptimeSeconds = uptimeSeconds();
    figures.publicDirectories = catalogue.dirCount();
    figures.mediaFiles = catalogue.fileCount();
    figures.publishedFiles = catalogue.publicedFileCount();
    figures.waitingFiles = catalogue.waitingFileCount();
    // Failures are counted from this object's own table, while the other file counts come from the
    // catalogue.
    figures.failedFiles = int(failedFiles.size());
    figures.httpServing = http->isServing();
    figures.httpPort = http->port();
    figures.httpBytesSent = http->bytesSent();
    figures.httpProblem = http->portProblem();
    figures.httpViewers = viewers->count();
    figures.httpRate = viewers->totalRate();
    figures.bittorrentPort = engine.listenPort();
    // Sums the engine keeps as statuses come in: a question costs the same at a million files.
    const TorrentManager::MovieTotals &totals = engine.movieTotals();
    figures.uploadRate = totals.uploadRate;
    figures.downloadRate = totals.downloadRate;
    figures.uploaded = totals.uploaded;
    figures.downloaded = totals.downloaded;
    figures.connectedPeers = totals.peers;
    return figures;
}

QList<FileFailure> SourceServerCore::failures() const
{
    QList<FileFailure> list;
    list.reserve(failedFiles.size());
    for (auto failure = failedFiles.cbegin(); failure != failedFiles.cend(); ++failure)
        list.append({failure.key(), failure.value()});
    // A QHash has no stable order, so the list is sorted to give the same answer each time.
    std::sort(list.begin(), list.end(), [](const FileFailure &a, const FileFailure &b) { return a.path < b.path; });
    return list;
}

std::vector<std::int64_t> SourceServerCore::sessionCounters(const std::vector<std::string> &names) const
{
    return engine.sessionCounters(names);
}

std::vector<std::pair<int, quint64>> SourceServerCore::httpAnswersByStatus() const
{
    return http->answersByStatus();
}

int SourceServerCore::httpConnections() const
{
    return http->liveConnections();
}

// The token itself goes to the caller alone. The settings and the signal get the hash record, and
// the log line names neither; keep it so, since a token in the log would be readable later.
QString SourceServerCore::makeApiToken()
{
    const ApiToken::Made made = ApiToken::make();
    settings.setApiTokenHash(made.record);
    qCInfo(zrimCore).noquote() << Q_FUNC_INFO << "A new remote-control token replaces the previous one";
    emit apiTokenChanged(made.record);
    return made.token;
}

QString SourceServerCore::apiTokenRecord() const
{
    return settings.apiTokenHash();
}

qint64 SourceServerCore::uptimeSeconds() const
{
    // Whole seconds, rounded down: 59999 ms gives 59.
    return uptime.elapsed() / 1000;
}

void SourceServerCore::startHttpService()
{
    // The signal is repeated for a service already running, so a caller waiting for an outcome
    // still gets one.
    if (http->isServing()) {
        emit httpServiceStarted(http->port());
        return;
    }
    http->start();
}

void SourceServerCore::stopHttpService()
{
    http->stop();
}

bool SourceServerCore::isHttpServing() const
{
    return http->isServing();
}

QString SourceServerCore::httpPortProblem() const
{
    return http->portProblem();
}

ServerOptions SourceServerCore::options() const
{
    return ServerOptions::of(settings);
}

SourceServerCore::OptionsProblem SourceServerCore::applyOptions(const ServerOptions &options)
{
    // Only the address in use is checked, the domain or the IP address. All checks come before
    // storeIn(), so a refused set of options leaves the settings as they were.
    if (options.useDomain && !ServerOptions::isDomainText(options.domainName))
        return OptionsProblem::DomainFormat;
    if (!options.useDomain && !ServerOptions::isIpText(options.ipAddress))
        return OptionsProblem::IpFormat;
    if (!ServerOptions::badMirrors(options.mirrors).isEmpty())
        return OptionsProblem::MirrorFormat;
    // Must be read before storeIn(): the list is worked out from the settings, and afterwards
    // there would be nothing to compare with.
    const QStringList webSeedsBefore = webSeedAddresses();
    options.storeIn(settings);

    // Takes no values of its own, so the new options have to be stored by now.
    engine.applyFileLimits();
    if (webSeedAddresses() != webSeedsBefore)
        rewriteWebSeeds();
    // Only a new port restarts the service: the players keep their connections otherwise.
    if (quint16(http->startedPort().toUInt()) != settings.httpPort()) {
        // Called directly and not through startHttpService(), which does not start a service that
        // is already serving.
        http->stop();
        http->start();
    }
    // Emitted last, when the settings are stored and the engine and the HTTP service have been
    // told, so listeners read the new options.
    emit optionsChanged();
    return OptionsProblem::None;
}

QStringList SourceServerCore::webSeedAddresses() const
{
    // The leading :: picks the free function; without it the name would mean this method, which
    // takes no argument.
    return ::webSeedAddresses(settings);
}

bool SourceServerCore::isRewritingWebSeeds() const
{
    return webSeeds->isRewriting();
}

ItemModel *SourceServerCore::directoryList() const
{
    return catalogue.directoryList();
}

FileTreeModel *SourceServerCore::directoryModel(const QString &dir) const
{
    // For an empty dir dirModels() gives the models of all directories, so that case must give
    // null here, or the first directory would pass for the answer.
    const QList<FileTreeModel *> models = catalogue.dirModels(dir);
    return dir.isEmpty() || models.isEmpty() ? nullptr : models.first();
}

QString SourceServerCore::directoryOf(const FileTreeModel *model) const
{
    // The catalogue keeps the directory text on each of its models.
    return model && model != catalogue.emptyModel() ? model->property("DirPath").toString() : QString();
}

FileTreeModel *SourceServerCore::emptyModel() const
{
    return catalogue.emptyModel();
}

FileTreeModel *SourceServerCore::shownModel() const
{
    return catalogue.shownModel();
}

void SourceServerCore::showDirectory(const QString &dir)
{
    catalogue.showDir(dir);
}

void SourceServerCore::trackersChanged(const QStringList &trackers)
{
    catalogue.trackersChanged(trackers);
}
