/*
 * Keeps the configuration document current and carries an offered update from its link to its
 * installation, driven by timers and network signals. A fetch fills received and ends in httpDone,
 * which parses it into remote. A changed tracker list goes into current and the cache at once,
 * while an offered update is copied to downloading and followed by timeout until install checks
 * and applies it; record then copies its version and link into current. readXml has to run before
 * the first fetch is handled, because httpDone compares with current and writeXml stores from it.
 */
#include "update/ApplicationUpdate.h"

#include "app/ApplicationSettings.h"
#include "engine/LinkMetadata.h"
#include "engine/TorrentManager.h"
#include "update/UpdateArchive.h"
#include "update/UpdateLog.h"
#include "update/UpdateSignature.h"
#include "update/TrackerUrls.h"
#include "util/CommandLineMessage.h"
#include "util/FileHelpers.h"
#include "util/InfoHash.h"
#include "util/ProgramFolder.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QTimer>
#include <QUrl>
#include <QVersionNumber>

#include <libtorrent/torrent_info.hpp>
#include <libtorrent/torrent_status.hpp>

#include <exception>
#include <memory>
#include <optional>
#include <utility>

namespace {

// QTimer counts in int milliseconds: about 596 hours at most.
constexpr int kLongestPeriodHours = 596;

// The torrent an update link names (see metadataOfLink); all zeros for anything else.
lt::sha1_hash hashOfLink(const QString &link)
{
    const std::unique_ptr<lt::torrent_info> metadata = metadataOfLink(link);
    return metadata ? metadata->info_hashes().v1 : lt::sha1_hash();
}

// The version of a document's update is newer than the running program's; a version that
// cannot be read as one is not.
bool isNewerVersion(const QString &offered, const QString &running)
{
    // Normalized: 1.2.0.0 is 1.2, not a newer version.
    const QVersionNumber version = QVersionNumber::fromString(offered).normalized();
    // Segments compare as numbers, so 1.10 is newer than 1.9, and a suffix is ignored, so 1.3-beta
    // counts as 1.3. Text without a leading number gives a null version and is refused.
    return !version.isNull() && version > QVersionNumber::fromString(running).normalized();
}

bool isInside(const QString &path, const QString &root)
{
    // The added slash keeps /data/files2 from counting as inside /data/files. Both paths must be
    // cleaned beforehand, or a ".." could still lead out after the prefix matched.
    return path.startsWith(root + QLatin1Char('/'));
}

} // namespace

ApplicationUpdate::ApplicationUpdate(TorrentManager &engine, ApplicationSettings &settings, QObject *parent)
    : ApplicationUpdate(engine, settings, Schedule{}, parent)
{
}

ApplicationUpdate::ApplicationUpdate(TorrentManager &engine, ApplicationSettings &settings,
                                     const Schedule &schedule, QObject *parent)
    : QObject(parent), engine(engine), settings(settings), schedule(schedule)
{
    // Runs only while a download is followed; updateWanted relies on that to recognise an update
    // already on its way.
    pollTimer = new QTimer(this);
    pollTimer->setInterval(kPollInterval);
    connect(pollTimer, &QTimer::timeout, this, &ApplicationUpdate::timeout);
    // Connected before readXml can run, so the engine also receives the cached tracker list.
    connect(this, &ApplicationUpdate::trackersChanged, &engine, &TorrentManager::trackersChanged);

    network = new QNetworkAccessManager(this);
    fetchTimer = new QTimer(this);
    connect(fetchTimer, &QTimer::timeout, this, &ApplicationUpdate::fetch);

    // The zero delay postpones this to the event loop, so whoever constructs the object can still
    // connect to trackersChanged first.
    QTimer::singleShot(0, this, &ApplicationUpdate::readXml);
    QTimer::singleShot(schedule.firstFetch, this, [this] {
        std::chrono::milliseconds period = this->schedule.period;
        // The setting is read once, when the first fetch is due; a later change does not alter the
        // running timer. A setting of 0 becomes 1 hour and 1000 becomes 596, which is
        // 2,145,600,000 ms and still fits an int, while 597 hours would not.
        if (period.count() <= 0)
            period = std::chrono::hours(qBound(1, this->settings.xmlConfigHours(), kLongestPeriodHours));
        fetchTimer->start(period);
        fetch();
    });
}

ApplicationUpdate::~ApplicationUpdate()
{
    if (pollTimer->isActive())
        pollTimer->stop();
    // A fetch still under way ends here without reaching httpDone.
    if (reply) {
        // abort emits finished, so the connections must go first or fetchFinished would run on an
        // object being destroyed.
        reply->disconnect(this);
        reply->abort();
    }
}

ApplicationUpdate::AppConfig ApplicationUpdate::parseXml(const QByteArray &data, const QString &source)
{
    if (data.isEmpty()) {
        qCWarning(zrimUpdate) << Q_FUNC_INFO << "xml is empty!";
        return {};
    }
    QDomDocument document(QStringLiteral("mydocument"));
    if (!document.setContent(data)) {
        qCWarning(zrimUpdate) << Q_FUNC_INFO << "Invalid xml file!";
        return {};
    }
    AppConfig config;
    // Only direct children of the root are examined, and the root's own name is not checked.
    // Unknown elements are ignored, and a repeated element replaces what the earlier one set.
    for (QDomNode node = document.documentElement().firstChild(); !node.isNull(); node = node.nextSibling()) {
        const QDomElement element = node.toElement();
        // Comments and text between the elements are nodes too, but convert to a null element.
        if (element.isNull())
            continue;
        if (element.tagName() == QLatin1String("trackerlist")) {
            // Empty parts survive the split: "a,,b" gives a, a blank entry and b, and the blank is
            // kept as a tier separator. Without a trackerlist element the list stays empty, which
            // httpDone takes as no change.
            config.trackerList =
                TrackerUrls::accepted(element.firstChild().toText().data().split(QLatin1Char(',')), source);
        } else if (element.tagName() == QLatin1String("appupdate")) {
            config.version = element.attribute(QStringLiteral("version"));
            config.signature = element.attribute(QStringLiteral("signature"));
            config.appUpdate = element.firstChild().toText().data();
        }
    }
    return config;
}

void ApplicationUpdate::unzipArchive(const QString &archive, const QString &destination)
{
    UpdateArchive::unpack(archive, destination);
}

void ApplicationUpdate::readXml()
{
    const QByteArray cache = settings.xmlCache();
    qCDebug(zrimUpdate) << Q_FUNC_INFO << cache;
    // Must come before removeLastUpdate, which finds the last installed update through
    // current.appUpdate.
    current = parseXml(cache, QStringLiteral("the cached document (xmlCache)"));
    removeLastUpdate();
    if (!current.trackerList.isEmpty())
        emit trackersChanged(current.trackerList);
}

// The last update was recorded only once it was installed; its torrent is kept seeding
// until the next start and goes now. After a restart it is no longer in the session, so
// its saved files and its data are deleted here: nobody else would.
void ApplicationUpdate::removeLastUpdate()
{
    // The link stays in current after the clean-up, so later starts come through here again and
    // the removals then find nothing to delete.
    const lt::sha1_hash hash = hashOfLink(current.appUpdate);
    if (hash.is_all_zeros())
        return;
    qCDebug(zrimUpdate) << Q_FUNC_INFO << "Try to remove last update files!";
    if (engine.findTorrent(hash).is_valid()) {
        engine.remove(hash, 1);
        return;
    }

    const QString hex = hashToText(hash).toLower();
    const QString copy = settings.metadataDir() + QLatin1Char('/') + hex + QStringLiteral(".torrent");
    const std::unique_ptr<lt::torrent_info> info = metadataOfFile(copy);
    // The copy's file list decides what gets deleted, so it counts only if its hash is the one it
    // was looked up by.
    if (info && info->info_hashes().v1 == hash) {
        const QString downloads = QDir::cleanPath(settings.downloadDir());
        const lt::file_storage &files = info->files();
        for (const lt::file_index_t index : files.file_range()) {
            // Cleaning resolves ".." before the test: with downloads at /d, an entry ../x becomes
            // /x, is not inside and stays untouched.
            const QString data = QDir::cleanPath(
                downloads + QLatin1Char('/') + QString::fromStdString(files.file_path(index)));
            if (isInside(data, downloads) && QFile::remove(data))
                qCDebug(zrimUpdate) << Q_FUNC_INFO << "removed" << data;
        }
        // The folder of a torrent of several files, once it is empty.
        if (files.num_files() > 1)
            QDir(downloads).rmdir(QString::fromStdString(files.name()));
    }
    // Both saved files go even if the copy was unreadable or held another torrent.
    QFile::remove(copy);
    QFile::remove(settings.metadataDir() + QLatin1Char('/') + hex + QStringLiteral(".resume"));
}

// Writes from current, not remote, so an update merely on offer does not reach the cache. There it
// would pass for installed: updateWanted would turn it down after the next start, and
// removeLastUpdate would delete its data.
void ApplicationUpdate::writeXml()
{
    QDomDocument document;
    document.appendChild(document.createProcessingInstruction(QStringLiteral("xml"),
                                                              QStringLiteral("version=\"1.0\" encoding=\"UTF-8\"")));
    QDomElement root = document.createElement(QStringLiteral("content"));
    document.appendChild(root);
    QDomElement trackers = document.createElement(QStringLiteral("trackerlist"));
    trackers.appendChild(document.createTextNode(current.trackerList.join(QLatin1Char(','))));
    root.appendChild(trackers);
    QDomElement update = document.createElement(QStringLiteral("appupdate"));
    // The signature is not stored. install takes it from downloading, and the cached version and
    // link only serve to recognise and clean up the last update.
    update.setAttribute(QStringLiteral("version"), current.version);
    update.appendChild(document.createTextNode(current.appUpdate));
    root.appendChild(update);

    const QByteArray text = document.toByteArray(1);
    qCDebug(zrimUpdate) << Q_FUNC_INFO << text;
    settings.setXmlCache(text);
}

void ApplicationUpdate::fetch()
{
    // One fetch at a time; a slow one is cut off long before the next period.
    if (reply)
        return;
    // Read anew for each fetch, so a changed address takes effect without a restart.
    const QString address = settings.xmlConfigUrl().trimmed();
    if (address.isEmpty())
        return;
    const QUrl url(address);
    if (!url.isValid()) {
        qCWarning(zrimUpdate) << Q_FUNC_INFO << "xmlConfigUrl is not a valid address:" << address;
        return;
    }
    qCDebug(zrimUpdate) << Q_FUNC_INFO << url.toString();
    // Both flags of the previous fetch are reset before either branch; the handlers below append
    // to received and would otherwise continue the old document.
    received.clear();
    oversized = false;
    if (url.isLocalFile())
        return readLocalDocument(url.toLocalFile());
    QNetworkReply *pending = network->get(QNetworkRequest(url));
    reply = pending;
    // A deadline for the whole answer: an inactivity time-out would let a server that
    // trickles bytes hold the fetch open.
    const char *where = Q_FUNC_INFO;
    // With pending as context, the timer lapses once the reply is deleted. The lambdas hold
    // pending rather than reply, which fetchFinished sets to null.
    QTimer::singleShot(schedule.timeout, pending, [this, pending, where] {
        if (pending->isFinished())
            return;
        qCWarning(zrimUpdate) << where << "no complete answer within" << schedule.timeout.count() << "ms";
        // Aborting emits finished, so a late answer ends in fetchFinished as an ordinary network
        // error.
        pending->abort();
    });
    connect(pending, &QNetworkReply::metaDataChanged, this, [this, pending] {
        const QVariant length = pending->header(QNetworkRequest::ContentLengthHeader);
        // Ends the fetch before the body arrives if the server announces too much. The header may
        // be absent, so the bytes are counted below as well.
        if (length.isValid() && length.toLongLong() > kDocumentLimit) {
            oversized = true;
            pending->abort();
        }
    });
    connect(pending, &QNetworkReply::readyRead, this, [this, pending] {
        // Asks for at most one byte beyond the limit, enough to prove an excess without storing
        // it: with 60000 of 65536 bytes received, it reads up to 5537.
        received += pending->read(kDocumentLimit + 1 - received.size());
        if (received.size() > kDocumentLimit) {
            oversized = true;
            pending->abort();
        }
    });
    connect(pending, &QNetworkReply::finished, this, &ApplicationUpdate::fetchFinished);
}

// A document in a local file is read at once, as every small file is: the network
// module's own file access would wait in open() for good on a FIFO.
void ApplicationUpdate::readLocalDocument(const QString &path)
{
    const std::optional<SmallFile> file = readSmallFile(path, kDocumentLimit);
    if (file)
        received = file->data;
    else
        qCWarning(zrimUpdate).noquote() << Q_FUNC_INFO << "Can't read the document: " + path;
    // No reply exists on this path, so fetchFinished is bypassed and the result is handled before
    // fetch returns.
    httpDone(!file);
}

void ApplicationUpdate::fetchFinished()
{
    // Cleared first, because a non-null reply makes fetch return at once. The object itself is
    // deleted later, since its own signal is still being delivered.
    QNetworkReply *done = std::exchange(reply, nullptr);
    done->deleteLater();
    bool error = true;
    // Tested before the network error: the abort that follows an excess sets an error too, and the
    // log would then hide the real cause.
    if (oversized) {
        qCWarning(zrimUpdate) << Q_FUNC_INFO << "the answer is longer than" << kDocumentLimit << "bytes";
    } else if (done->error() != QNetworkReply::NoError) {
        const QVariant status = done->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        qCWarning(zrimUpdate).noquote() << Q_FUNC_INFO << done->errorString()
                             << (status.isValid() ? QStringLiteral("(HTTP status %1)").arg(status.toInt()) : QString());
    } else {
        // Takes what arrived after the last readyRead, under the same one-byte-over rule.
        received += done->read(kDocumentLimit + 1 - received.size());
        error = received.size() > kDocumentLimit;
        if (error)
            qCWarning(zrimUpdate) << Q_FUNC_INFO << "the answer is longer than" << kDocumentLimit << "bytes";
    }
    // An incomplete document is dropped, not parsed.
    if (error)
        received.clear();
    httpDone(error);
}

void ApplicationUpdate::httpDone(bool error)
{
    // remote keeps the last document that arrived, and the next attempt waits for the next period.
    if (error) {
        qCWarning(zrimUpdate) << Q_FUNC_INFO << "error!";
        return;
    }
    remote = parseXml(received, QStringLiteral("the document from ") + settings.xmlConfigUrl().trimmed());
    // An empty list never replaces the one in force, and an unchanged one causes neither a signal
    // nor a write.
    if (!remote.trackerList.isEmpty() && remote.trackerList != current.trackerList) {
        current.trackerList = remote.trackerList;
        emit trackersChanged(current.trackerList);
        writeXml();
    }
    // Judged again after each successful fetch. An update that was refused or whose download broke
    // off is not in current, so it is started again if it is still offered.
    if (updateWanted())
        downloadUpdate();
    else
        qCDebug(zrimUpdate) << Q_FUNC_INFO << "This application no update!";
}

bool ApplicationUpdate::updateWanted() const
{
    if (remote.appUpdate.isEmpty() || remote.version.isEmpty())
        return false;
    const QString running = QCoreApplication::applicationVersion();
    // The second comparison covers an update installed while the old program still runs: with 1.2
    // running and 1.3 recorded, an offer of 1.3 is newer than 1.2 but must not be installed twice.
    if (remote.version == running || remote.version == current.version)
        return false;
    // Every update ever signed stays valid for its version: offered again, an old one
    // would take the program back to the faults it mended.
    if (!isNewerVersion(remote.version, running)) {
        qCWarning(zrimUpdate).noquote() << Q_FUNC_INFO
                             << QStringLiteral("Update refused: its version %1 is not newer than this program's %2")
                                    .arg(remote.version, running);
        return false;
    }
    // The same update already on its way is left to finish.
    return !(pollTimer->isActive() && downloading.appUpdate == remote.appUpdate);
}

void ApplicationUpdate::remoteArguments(const QString &args)
{
    qCDebug(zrimUpdate) << Q_FUNC_INFO << args;
    // Whole arguments only: a file name such as pre-exit-scene.mkv must not end the program.
    const QStringList arguments = splitForwardedArguments(args);
    if (arguments.contains(QLatin1String("-exit")) || arguments.contains(QLatin1String("--exit")))
        QCoreApplication::exit(0);
}

void ApplicationUpdate::downloadUpdate()
{
    qCDebug(zrimUpdate) << Q_FUNC_INFO;
    const lt::torrent_handle handle = engine.openLink(remote.appUpdate);
    // Nothing has been changed yet, so a link the engine cannot open leaves the state as it was.
    if (!handle.is_valid())
        return;
    qCDebug(zrimUpdate) << Q_FUNC_INFO << "Download update started!";
    updateHash = handle.info_hashes().v1;
    // A later fetch may replace remote while the torrent is loading. The copy keeps the version
    // and signature that belong to this download for install to check.
    downloading = remote;
    pollTimer->start(kPollInterval);
}

void ApplicationUpdate::timeout()
{
    const lt::torrent_handle handle = engine.findTorrent(updateHash);
    // The torrent may have been removed from the session meanwhile; polling ends, and a later
    // fetch may start it again.
    if (!handle.is_valid()) {
        qCWarning(zrimUpdate) << Q_FUNC_INFO << "Download update error!";
        pollTimer->stop();
        return;
    }
    // The torrent may go between the look-up and the questions; the handle then throws.
    try {
        const lt::torrent_status status = handle.status();
        // A magnet link brings no file list at first, so polling goes on until peers have supplied
        // it.
        if (!status.has_metadata) {
            qCDebug(zrimUpdate) << Q_FUNC_INFO << "Downloading metadata...";
            return;
        }
        if (status.state != lt::torrent_status::finished && status.state != lt::torrent_status::seeding)
            return;
        qCWarning(zrimUpdate) << Q_FUNC_INFO << "Download update finished!";
        // Stopped before installing, so that the next tick cannot install the same file a second
        // time.
        pollTimer->stop();

        const std::shared_ptr<const lt::torrent_info> info = handle.torrent_file();
        if (!info || info->num_files() != 1)
            return;
        // The name is signed with the bytes, and must name a file right in the save folder.
        const QString name = QString::fromStdString(info->files().file_path(lt::file_index_t(0)));
        if (!UpdateSignature::isPlainFileName(name))
            return refuse(UpdateSignature::describe(UpdateSignature::Result::BadFileName) + QStringLiteral(": ") + name);
        const QString path = QString::fromStdString(status.save_path) + QLatin1Char('/') + name;
        // Lower case lets a name ending in .EXE match the suffixes install compares with.
        install(path, fileSuffix(fileNamePart(path)).toLower());
    } catch (const std::exception &failure) {
        qCWarning(zrimUpdate) << Q_FUNC_INFO << "Download update error!" << failure.what();
        pollTimer->stop();
    }
}

void ApplicationUpdate::install(const QString &path, const QString &suffix)
{
    const bool program = suffix == QLatin1String("exe") || suffix == QLatin1String("run");
    if (!program && suffix != QLatin1String("zip")) {
        qCWarning(zrimUpdate) << Q_FUNC_INFO << "Unknow file type!";
        return;
    }
    // Downloaded code runs, or lands beside the program, only with its publisher's signature.
    const UpdateSignature::Result check =
        UpdateSignature::check(path, downloading.version, downloading.signature, settings.updatePublicKey().trimmed());
    // Must stay ahead of both branches below: no file is made executable, started or unpacked
    // before this test.
    if (check != UpdateSignature::Result::Valid)
        return refuse(UpdateSignature::describe(check));

    if (program) {
        // A downloaded file normally lacks the execute bit, without which it cannot be started on
        // Unix. The call replaces the whole set, so group and others get no access.
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                        | QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser);
        const QString folder = QDir::fromNativeSeparators(directoryPart(path));
        // Detached, so the started update can go on after this program has ended. Its working
        // folder is the one that holds the file.
        if (QProcess::startDetached(path, {}, folder))
            qCInfo(zrimUpdate).noquote() << QStringLiteral("Update %1 installed: started %2").arg(downloading.version, path);
        else
            qCWarning(zrimUpdate) << Q_FUNC_INFO << "could not start" << path;
    } else {
        unzipArchive(path, programFolder());
        qCInfo(zrimUpdate).noquote()
            << QStringLiteral("Update %1 installed: %2 unpacked into %3").arg(downloading.version, path, programFolder());
    }
    record();
}

void ApplicationUpdate::refuse(const QString &reason)
{
    qCWarning(zrimUpdate).noquote() << Q_FUNC_INFO << "Update refused:" << reason;
    // record is not called on this path, so current still names the update recorded before.
    engine.remove(updateHash, 1);
}

void ApplicationUpdate::record()
{
    // From now on updateWanted turns this version down, and the next start deletes the torrent
    // this link names. The tracker list is left alone, as httpDone maintains it separately.
    current.version = downloading.version;
    current.appUpdate = downloading.appUpdate;
    writeXml();
}
