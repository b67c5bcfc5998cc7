#pragma once

#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <memory>

// Debian's opentracker on 127.0.0.1. It tracks only the info-hashes of its whitelist, which
// it reads at start and again on SIGHUP.
class OpenTracker
{
public:
    OpenTracker();
    ~OpenTracker();

    // Starts on a free port with these info-hashes (20 bytes each) and waits until it answers.
    bool start(const QList<QByteArray> &infoHashes);
    // Replaces the whitelist and makes the running tracker read it again.
    bool setWhitelist(const QList<QByteArray> &infoHashes);
    void stop();
    bool isRunning() const;

    int port() const { return trackerPort; }
    QString announceUrl() const;

    struct Scrape
    {
        bool answered = false;
        int complete = 0;   // seeds
        int incomplete = 0; // downloaders
        int downloaded = 0;
    };
    // What the tracker knows of one torrent now.
    Scrape scrape(const QByteArray &infoHash) const;
    // How many torrents it lists with a peer now (from its statistics); -1 when it does not
    // answer.
    int listedTorrents() const;

private:
    bool writeWhitelist(const QList<QByteArray> &infoHashes);

    QTemporaryDir folder;
    std::unique_ptr<QProcess> process;
    int trackerPort = 0;
};
