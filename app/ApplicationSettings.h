#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

class QSettings;

// The program's persistent options: one typed getter per key of config.ini in the
// program folder, with the key's default, and a setter for every key the pages or the
// updater change. Getters never write their default back. Its owner creates it before
// everything that reads it and deletes it after them; pending changes are written then.
class ApplicationSettings : public QObject
{
    Q_OBJECT

public:
    // Opens config.ini in the program folder as it is now; a missing file reads as empty.
    ApplicationSettings();
    ~ApplicationSettings() override;

    QString comment() const;
    int pieceSize() const;
    quint16 port() const;

    int singleFileUploadLimit() const;
    void setSingleFileUploadLimit(int limit);
    int singleFileConnectionsLimit() const;
    void setSingleFileConnectionsLimit(int limit);
    int singleFileSourceLimit() const;
    void setSingleFileSourceLimit(int limit);

    // Which host HTTP links carry: 0 = httpAddress(), 1 = domainName().
    int useWhat() const;
    void setUseWhat(int which);
    QString domainName() const;
    void setDomainName(const QString &name);
    // The stored text (even empty) when the key exists, else the local host's first
    // IPv4 address, else "127.0.0.1". The fallback does a blocking host lookup.
    QString httpAddress() const;
    void setHttpAddress(const QString &address);
    quint16 httpPort() const;
    void setHttpPort(quint16 port);

    // Stored compressed; a value that does not decompress reads as empty.
    QByteArray xmlCache() const;
    void setXmlCache(const QByteArray &document);

    int exportLinksType() const;
    void setExportLinksType(int type);
    bool useTimeRange() const;
    void setUseTimeRange(bool use);
    QStringList timeRange() const;
    void setTimeRange(const QStringList &range);

    // Media suffixes in lower case; empty items kept, nothing trimmed; empty when unset.
    QStringList movieExts() const;
    // The stored folder, else "MediaFiles" on the largest fixed volume (recomputed each call).
    QString downloadDir() const;

    // Whether a published .torrent names this server as its web seed; default true.
    bool webSeedInTorrents() const;
    // Other servers that publish the same files, as "host:port" each (the form HTTP links
    // carry): every published .torrent names them as web seeds after this server. The
    // stored items trimmed, in order, each once; items that are no such address are left
    // out. Empty by default. An empty list removes the key.
    QStringList webSeedMirrors() const;
    void setWebSeedMirrors(const QStringList &mirrors);
    // Whether text is "host:port": a host name or IPv4 address, or an IPv6 address in
    // brackets, then a port from 1 to 65535.
    static bool isServerAddress(const QString &text);
    // Seconds a new media file in a public directory must keep its size and time before it
    // is published by itself; default 10, 0 turns watching off.
    int autoPublishSeconds() const;

    // Address of the remote configuration document; empty (the default) fetches nothing.
    QString xmlConfigUrl() const;
    // Hours between fetches of that document; default 6.
    int xmlConfigHours() const;
    // The update publisher's Ed25519 public key as 64 hexadecimal digits; empty by
    // default, which refuses every update.
    QString updatePublicKey() const;

    // The file every HTTP answer gets a line in: the stored path, taken from the program folder
    // when relative; empty (the default, or "off") writes no access log.
    QString accessLog() const;
    // How many files the access log keeps (the current one among them), at least 1; default 5.
    int accessLogFiles() const;
    // The size in MiB at which the access log moves on to a new file, at least 1; default 10.
    int accessLogMegabytes() const;

    // Whether the program writes its debug lines (every subsystem's); default false.
    bool debugLog() const;

    // The remote-control listener: its TCP port (default 3201, 0 = no listener), the address
    // it listens on (default "127.0.0.1"; "0.0.0.0" opens it) and the further host names
    // requests may name (comma-separated, trimmed, empty items left out; default none).
    quint16 apiPort() const;
    QString apiAddress() const;
    QStringList apiHosts() const;
    // The salted hash of the remote-control token, as ApiToken writes it; empty until a token
    // is made. Written to config.ini at once.
    QString apiTokenHash() const;
    void setApiTokenHash(const QString &hash);

    // The program folder followed by "/metadata"; nothing is created.
    QString metadataDir() const;

    // One warning per stored value that cannot be used as it stands (a port that is no
    // number or beyond 65535, a count that is no number, a boolean that is neither true nor
    // false, ...), naming the key, the value found and the value the getter gives instead.
    // Nothing for absent keys, which take their defaults.
    QStringList unusableValues() const;

private:
    void store(const QString &key, const QVariant &value);

    std::unique_ptr<QSettings> settings;
};
