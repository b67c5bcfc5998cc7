#pragma once

#include "ProgramEnvironment.h"
#include "ProgramProcess.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariantMap>

#include <memory>
#include <sys/types.h>
#include <vector>

// The real program as the operator runs it, in a temporary folder: each program folder holds
// a copy of build/bin/zrim-source-server and a config.ini with the shipped defaults, test
// ports and downloads inside the folder. Each program folder has its own single instance (its
// lock and socket live in its metadata/). All runs and launches share the sandbox's private
// per-account folders (ProgramEnvironment: TMPDIR, the runtime and XDG folders, HOME), so a
// run never writes into the account's own. Runs still going when the sandbox is destroyed
// are killed.
class ProgramSandbox
{
public:
    // Under the system's temporary folder, or under base when it is given (a mount point).
    explicit ProgramSandbox(const QString &base = QString());
    ~ProgramSandbox();

    bool isValid() const { return root && root->isValid() && env->isValid(); }
    QString path(const QString &relative = QString()) const;

    // A new program folder ("programN" in the sandbox, or at folder when it is given). Settings
    // given here replace the defaults: HTTP, remote-control and BitTorrent ports of this test's own
    // (TestPorts), HttpAddress 127.0.0.1, downloads inside the folder. Empty on failure, with a
    // warning.
    QString makeProgramFolder(const QVariantMap &settings = {}, const QString &folder = QString());
    // The program binary each folder gets a copy of (a sanitizer build's is several times larger).
    static QString programFile();
    static bool writeSettings(const QString &folder, const QVariantMap &settings);
    static QVariant setting(const QString &folder, const QString &key);
    // The cached remote configuration document, stored as the program stores it.
    static bool writeXmlCache(const QString &folder, const QByteArray &document);
    // A configuration document that names these trackers and offers no update.
    static QByteArray configurationDocument(const QStringList &trackers);

    // One public directory of a catalogue file: its path as the operator gave it, its
    // sub-directories and its media files (full paths).
    struct CatalogueEntry
    {
        QString dir;
        QStringList directories;
        QStringList mediaFiles;
    };
    // The entry of a directory as a scan finds it now: every sub-directory, and every file
    // whose suffix is one of suffixes, sorted.
    static CatalogueEntry scanForCatalogue(const QString &dir, const QStringList &suffixes);
    // Writes metadata/model.state in folder as the program stores its catalogue (big-endian,
    // Qt 4.8 data stream, keys lower-cased), encoded here without the program's code.
    static bool writeCatalogue(const QString &folder, const QList<CatalogueEntry> &entries);
    // The Qt 4 string hash that names .torrent files (torrents/<hash of key><file name>.torrent).
    static uint qt4StringHash(const QString &text);

    // Whether the runs and launches from now on have a display (Qt's offscreen platform, the
    // default) or none at all.
    void setDisplay(bool available) { display = available; }

    // Starts the program in folder with these arguments, in workingDirectory (the program
    // folder by default); the sandbox owns the run.
    ProgramProcess *start(const QString &folder, const QStringList &arguments = {},
                          const QString &workingDirectory = QString());
    // Waits until the run has put up its single-instance socket (not one left by a killed run)
    // and answers a forwarded command line. False when it ended or the deadline passed.
    bool waitUntilServing(ProgramProcess *run, int deadlineMs = 30000);

    // A launch that forwards its command line to the running instance (or, with no instance,
    // becomes one): it runs in workingDirectory (the program folder by default) and must end
    // within the deadline.
    struct Launch
    {
        bool finished = false;
        bool crashed = false;
        int exitCode = -1;
        QByteArray output;
        QByteArray error;
        QByteArray describe() const;
    };
    Launch launch(const QString &folder, const QStringList &arguments, int deadlineMs = 30000,
                  const QString &workingDirectory = QString());

    // The environment of every run and launch.
    const ProgramEnvironment &environment() const { return *env; }
    // The single-instance socket of the program folder's running copy.
    static QString socketPath(const QString &folder);

private:
    struct SocketIdentity
    {
        ino_t inode = 0;
        qint64 changedNs = 0;
        bool operator==(const SocketIdentity &) const = default;
    };
    static SocketIdentity socketIdentity(const QString &folder);

    struct Run
    {
        std::unique_ptr<ProgramProcess> process;
        SocketIdentity socketBefore;
    };

    std::unique_ptr<QTemporaryDir> root;
    std::unique_ptr<ProgramEnvironment> env;
    std::vector<Run> runs;
    int folders = 0;
    int logs = 0;
    bool display = true;
};
