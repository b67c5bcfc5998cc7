#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>

#include <libtorrent/sha1_hash.hpp>

#include <chrono>

class ApplicationSettings;
class QNetworkAccessManager;
class QNetworkReply;
class QTimer;
class TorrentManager;

// The remote configuration document and the program update it offers.
//
// The document (XML, cached in the setting xmlCache) names the trackers every new torrent
// announces to and the update on offer. At start the cached copy is adopted and its
// tracker list announced with trackersChanged, and the torrent and data of the update last
// installed are deleted. The document is fetched from the setting xmlConfigUrl (nothing
// when empty) a few seconds after start and then every xmlConfigHours hours; a changed
// tracker list is adopted, announced and cached. A document in a local file (a file: URL)
// is read directly. An update whose version is newer than the running program's and
// differs from the one last installed is downloaded through the engine as a torrent and,
// once complete, its one file plainly named and its Ed25519 signature over its version,
// name and bytes (UpdateSignature) valid against the setting UpdatePublicKey, started
// (".exe", ".run") or unpacked into the program folder (".zip"). An update that fails
// these checks is removed with its data and not recorded.
//
// GUI thread only; the engine and the settings store must outlive the object.
class ApplicationUpdate : public QObject
{
    Q_OBJECT

public:
    struct AppConfig
    {
        QStringList trackerList;
        QString version;
        // The update's link: a magnet link or the path of a .torrent file.
        QString appUpdate;
        // 128 hexadecimal digits: the publisher's signature of the update's file.
        QString signature;

        bool operator==(const AppConfig &) const = default;
    };

    // When the document is fetched and how long a fetch may take.
    struct Schedule
    {
        std::chrono::milliseconds firstFetch{5000};
        // Zero: every xmlConfigHours hours.
        std::chrono::milliseconds period{0};
        std::chrono::milliseconds timeout{30000};
    };

    // Answers longer than this are refused.
    static constexpr qint64 kDocumentLimit = 64 * 1024;
    static constexpr int kPollInterval = 2000;

    ApplicationUpdate(TorrentManager &engine, ApplicationSettings &settings, QObject *parent = nullptr);
    ApplicationUpdate(TorrentManager &engine, ApplicationSettings &settings, const Schedule &schedule,
                      QObject *parent = nullptr);
    ~ApplicationUpdate() override;

    // Never fails: unusable input gives an empty AppConfig, with a warning. Tracker
    // entries that are not http, https or udp URLs of at most 2000 characters are dropped
    // with a warning naming the document (blank entries stay: they separate tiers).
    static AppConfig parseXml(const QByteArray &data, const QString &source = QStringLiteral("the document"));
    // See UpdateArchive::unpack.
    static void unzipArchive(const QString &archive, const QString &destination);

signals:
    void trackersChanged(const QStringList &list);

public slots:
    // Adopts the cached document, deletes the last update's torrent and data, and
    // announces the tracker list when it is not empty. Runs once, soon after construction.
    void readXml();
    // Stores the configuration in force as the cached document.
    void writeXml();
    // Handles a finished fetch: the bytes received, or nothing when error is set.
    void httpDone(bool error);
    // Quits the event loop with 0 when one of the forwarded arguments is "-exit" or
    // "--exit" as a whole.
    void remoteArguments(const QString &args);
    // Starts downloading the update named by the last fetched document.
    void downloadUpdate();
    // Follows the download every 2 s and installs the update once it is complete.
    void timeout();

private:
    void fetch();
    void fetchFinished();
    void readLocalDocument(const QString &path);
    bool updateWanted() const;
    void removeLastUpdate();
    void install(const QString &path, const QString &suffix);
    void refuse(const QString &reason);
    void record();

    TorrentManager &engine;
    ApplicationSettings &settings;
    Schedule schedule;
    AppConfig current;
    AppConfig remote;
    // The document's update as it was when its download started.
    AppConfig downloading;
    lt::sha1_hash updateHash;
    QTimer *pollTimer = nullptr;
    QTimer *fetchTimer = nullptr;
    QNetworkAccessManager *network = nullptr;
    QNetworkReply *reply = nullptr;
    // What the last fetch received, at most kDocumentLimit bytes.
    QByteArray received;
    bool oversized = false;
};
