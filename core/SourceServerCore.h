#pragma once

#include "core/ServerOptions.h"
#include "core/Transfers.h"
#include "publish/LinksFile.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class ApplicationSettings;
class FileTreeModel;
class HttpService;
class HttpViewers;
class ItemModel;
class PublicationCatalogue;
class TcpServerThread;
class TorrentManager;
class WebSeedRewriter;

// What an operation answers: whether it did what was asked, and one text for the operator
// (what was done, or why not).
struct CoreAnswer
{
    bool success = false;
    QString text;
};

struct DirectoryEntry
{
    QString path; // as the operator gave it
    int mediaFiles = 0;
    int publishedFiles = 0;
};

// The three links of a published file.
struct FileLinks
{
    QString http;
    QString magnet;
    QString zrim;
};

struct FileEntry
{
    enum class State { Waiting, Published, Failed };

    QString path; // with "/" separators
    QString name;
    qint64 size = 0;
    State state = State::Waiting;
    int hashingPercent = -1; // while its .torrent is being made, else -1
    QDateTime publishedTime; // the .torrent's time; invalid until published
    QString infoHash;        // 40 upper-case hexadecimal digits; empty until published
    QString failure;         // why it could not be published, when Failed
    // As the export writes them (the link name is the directory's name, "_" and the
    // file's name); empty until published.
    FileLinks links;
    // The HTTP link with the name percent-encoded, which any client accepts, and the address
    // of the file's .torrent; empty until published.
    QString httpUrl;
    QString torrentUrl;
};

// A page of a listing of media files: the files of the page, and how many the whole listing
// holds.
struct FilePage
{
    int total = 0;
    QList<FileEntry> files;
};

// The figures of the status page and of --status.
struct StatusFigures
{
    qint64 uptimeSeconds = 0;
    int publicDirectories = 0;
    int mediaFiles = 0;
    int publishedFiles = 0;
    int waitingFiles = 0; // queued for hashing, or being hashed
    int failedFiles = 0;  // whose .torrent could not be made (see SourceServerCore::failures)
    quint16 httpPort = 0; // served on, or the httpport setting while not serving
    bool httpServing = false;
    quint64 httpBytesSent = 0;
    QString httpProblem; // why the HTTP port could not be opened (httpPortProblem())
    // The HTTP viewers (Transfers::httpViewers()), and what HTTP sends of the published files,
    // bytes per second (the files' httpRate added up).
    int httpViewers = 0;
    qint64 httpRate = 0;
    int bittorrentPort = 0;
    // BitTorrent payload of the movie torrents: bytes per second, and bytes since they
    // joined the session.
    qint64 uploadRate = 0;
    qint64 downloadRate = 0;
    qint64 uploaded = 0;
    qint64 downloaded = 0;
    qint64 connectedPeers = 0;
};

// A media file of a public directory that could not be published, and why ("Permission
// denied", "an empty file" ...).
struct FileFailure
{
    QString path; // with "/" separators
    QString reason;
};

// The operator's operations on the running source server, with no widget: publishing,
// updating and removing directories, their files and links, the status figures, the HTTP
// service, the options and the export of links. The window's pages, the shell's commands
// and any other face drive this object and show what it reports; they never reach into each
// other. Every call and signal is on the thread the object lives on (the GUI thread): other
// threads post their calls.
class SourceServerCore : public QObject
{
    Q_OBJECT

public:
    enum class OptionsProblem { None, IpFormat, DomainFormat, MirrorFormat };

    SourceServerCore(ApplicationSettings &settings, TorrentManager &engine,
                     PublicationCatalogue &catalogue, TcpServerThread &server,
                     QObject *parent = nullptr);
    ~SourceServerCore() override;

    // Directories. dir is a path as the operator gives it; letter case does not tell two
    // public directories apart. Publishing an existing directory that is public already
    // succeeds and changes nothing; a directory that has gone from the disk can still be
    // removed. The answer of a publish or an update names, a line each ("Can't publish FILE:
    // REASON"), the files of the directory known by then not to be publishable (a file that
    // cannot be read is known at once; one whose hashing fails later is reported by
    // fileFailed); it fails when there is one. A folder that cannot be read is neither
    // published nor updated (publishRefusal): an update then leaves its listing as it was.
    CoreAnswer publishDirectory(const QString &dir);
    CoreAnswer updateDirectory(const QString &dir);
    CoreAnswer removeDirectory(const QString &dir);
    bool isPublicDirectory(const QString &dir) const;
    // Why dir cannot be published or updated ("Not a directory: DIR", "Can't read DIR: REASON"
    // with the system's reason); empty when it can.
    static QString publishRefusal(const QString &dir);
    QList<DirectoryEntry> directories() const;
    // Every media file of the public directory in listing order; nothing when it is not
    // public.
    std::optional<QList<FileEntry>> files(const QString &dir) const;
    // The media files of the public directory, or of every public directory for an empty dir
    // (a file that nested directories both list comes once), in listing order; only those
    // in state when it is given (waiting files being hashed included), the page of at most
    // limit from offset. Nothing when dir is given and not public.
    std::optional<FilePage> filePage(const QString &dir, std::optional<FileEntry::State> state, int offset,
                                     int limit) const;

    // The links of published files as the export writes them, one per line without line
    // ends: of one public directory, or of all for an empty dir. Nothing when dir is given
    // and not public.
    std::optional<QStringList> linkLines(int linkType, const QString &dir = QString(),
                                         const std::optional<ExportTimeRange> &range = std::nullopt,
                                         const QString &dirPrefix = QString()) const;
    // The links of a published file: infoHash as 40 hexadecimal digits, name as the link
    // names it (put in as it is).
    FileLinks links(const QString &infoHash, const QString &name) const;
    // Writes the export file of one public directory (all for an empty dir), keeping with a
    // non-empty dirPrefix only the directories whose path starts with it; useTimeRange keeps
    // the public times of the stored range.
    ExportFileResult exportLinksFile(int linkType, const QString &dir, bool useTimeRange,
                                     const QString &dirPrefix = QString());
    // All directories, with the type and the time range the export page stored.
    ExportFileResult exportLinksBySettings();

    // Every figure at once, from counters kept up to date: its cost does not grow with the
    // number of files.
    StatusFigures status() const;
    // Seconds since the core was made; costs nothing.
    qint64 uptimeSeconds() const;
    // The media files of the public directories whose last attempt to be published failed,
    // in path order; each goes from this list when it is queued again, published or no
    // longer listed.
    QList<FileFailure> failures() const;

    // The session's counters and gauges by their library names ("net.sent_payload_bytes"), as
    // the engine's last report gave them (at most a second old): -1 for a name the library
    // does not know, 0 before the first report.
    std::vector<std::int64_t> sessionCounters(const std::vector<std::string> &names) const;
    // The players' HTTP server: the answers it began by status (ascending), and its open
    // connections.
    std::vector<std::pair<int, quint64>> httpAnswersByStatus() const;
    int httpConnections() const;

    // The remote-control token: a new one replaces the old (apiTokenChanged follows) and is
    // returned, to be shown once; only its salted hash is kept (ApiToken), in the settings.
    QString makeApiToken();
    // The hash record of the token in force; empty while none has been made.
    QString apiTokenRecord() const;

    // The engine's transfers and peers, and the HTTP viewers (Transfers::httpViewers(), the
    // per-file HTTP figures in TransferStatus; httpViewersChanged tells when they change).
    const Transfers &transfers() const { return engineTransfers; }

    // The HTTP service: started or failed follows a start; a start while serving changes
    // nothing (the players keep their connections).
    void startHttpService();
    void stopHttpService();
    bool isHttpServing() const;
    // Why the HTTP port could not be opened; empty while serving or stopped on purpose.
    QString httpPortProblem() const;

    ServerOptions options() const;
    // Checks the options as the options page does (and each mirror: "host:port"), then stores
    // them, applies the per-file limits to every torrent and restarts the HTTP service when
    // the port changed (which also starts a stopped service). When the web seeds change (the
    // address links carry, or the mirrors), every published .torrent gets the new ones. Nothing
    // is stored when a check fails.
    OptionsProblem applyOptions(const ServerOptions &options);
    // The web seeds every published .torrent names: this server, then its mirrors, as
    // "host:port"; none when WebSeedInTorrents is false.
    QStringList webSeedAddresses() const;
    // Whether the url-lists of the published .torrent files are being rewritten.
    bool isRewritingWebSeeds() const;

    // What views of the catalogue show: the public directories' keys (one column), the model
    // of a directory (null when not public), the model shown when none is, and the model to
    // show now (shownModelChanged tells when it changes).
    ItemModel *directoryList() const;
    FileTreeModel *directoryModel(const QString &dir) const;
    // The public directory a model lists, as the operator gave it; empty for others.
    QString directoryOf(const FileTreeModel *model) const;
    FileTreeModel *emptyModel() const;
    FileTreeModel *shownModel() const;
    void showDirectory(const QString &dir);

public slots:
    // The trackers every later .torrent announces to.
    void trackersChanged(const QStringList &trackers);

signals:
    // A directory became public (published, or found by the load at start), or stopped
    // being.
    void directoryAdded(QString dir);
    void directoryRemoved(QString dir);
    // path: the media file's, with "/" separators.
    void fileQueued(QString path);
    void fileProgress(QString path, int percent);
    void filePublished(QString path, QString infoHash);
    void fileFailed(QString path, QString reason);
    // The file left the listing with its directory, and no other public directory lists it.
    void fileRemoved(QString path);
    void httpServiceStarted(quint16 port);
    void httpServiceFailed(QString problem);
    void httpServiceStopped();
    void optionsChanged();
    // record: the new token's hash record (ApiToken).
    void apiTokenChanged(QString record);
    void shownModelChanged(FileTreeModel *model);
    // Every published .torrent names the web seeds webSeedAddresses() gives.
    void webSeedsRewritten(int rewritten, int failed);
    // The HTTP viewers or what HTTP sent of a file changed; at most once a second.
    void httpViewersChanged();

private:
    void connectCatalogue();
    // The operator's line once the catalogue of the last run is back.
    void logLoaded() const;
    // A pass over the .torrent files now, or once the catalogue's load is over: the files it
    // re-seeds must be in the engine for their copies to follow.
    void rewriteWebSeeds();
    // address: the server address of the HTTP links (serverAddress() of the settings).
    FileEntry fileEntry(const FileTreeModel &model, const QString &path, const QString &address) const;
    FileEntry::State stateOf(const FileTreeModel &model, const QString &path) const;
    // The answer of a publish or an update: its first line, then the directory's failed files.
    CoreAnswer scanAnswer(const QString &done, const FileTreeModel *model) const;
    void fileFinished(const QString &path);

    ApplicationSettings &settings;
    TorrentManager &engine;
    PublicationCatalogue &catalogue;
    HttpService *http;
    WebSeedRewriter *webSeeds;
    bool catalogueLoaded = false;
    bool rewriteAfterLoad = false;
    HttpViewers *viewers;
    Transfers engineTransfers;
    QElapsedTimer uptime;
    // The files whose last creation failed with the reason, and the one being hashed with its
    // progress.
    QHash<QString, QString> failedFiles;
    QString hashingFile;
    int hashingPercent = -1;
};
