/*
 * Maps a parsed command to calls on the main window's objects and reports the outcome through the
 * caller's answer function. execute() chooses the handler; the folder commands check the path or
 * the public list before they act and answer within the same call. Starting the HTTP service is
 * different: its answer comes later, from a timer that watches the server. Apart from the uptime
 * clock nothing is stored here, so each command reads the current state through the window.
 */
#include "ui/RemoteControl.h"

#include "app/ApplicationSettings.h"
#include "engine/TorrentManager.h"
#include "httpserver/TcpServerThread.h"
#include "publish/FileManagerDialog.h"
#include "publish/FileTreeModel.h"
#include "publish/LinksFile.h"
#include "publish/PublicationCatalogue.h"
#include "publish/PublishLinks.h"
#include "ui/ControlCommand.h"
#include "ui/MainWindow.h"

#include <QCoreApplication>
#include <QDebug>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <cerrno>
#include <cstring>
#include <memory>
#include <unistd.h>

namespace {

// How often and how long a start is watched for its outcome: well inside the 10 s a launch
// waits for its answer.
constexpr int startPollMs = 50;
// With a look every 50 ms this gives a start about 100 looks before it is reported as failed.
constexpr int startWaitMs = 5000;

} // namespace

RemoteControl::RemoteControl(MainWindow &window, QObject *parent)
    : QObject(parent)
    , window(window)
{
    // Uptime counts from the construction of this object, not from the start of the process.
    uptime.start();
}

void RemoteControl::execute(const ControlCommand &command, const Answer &answer)
{
    qDebug() << Q_FUNC_INFO << command.toText();
    switch (command.kind) {
    case ControlCommand::Publish:
        publish(command.directory, answer);
        return;
    case ControlCommand::Update:
        update(command.directory, answer);
        return;
    case ControlCommand::Remove:
        remove(command.directory, answer);
        return;
    case ControlCommand::Links:
        links(command.linkType, command.directory, answer);
        return;
    case ControlCommand::Status:
        answer(true, statusText());
        return;
    case ControlCommand::StartService:
        // This handler can return before the answer is given, so whatever answer refers to has to
        // stay usable after execute() returns.
        setService(true, answer);
        return;
    case ControlCommand::StopService:
        setService(false, answer);
        return;
    case ControlCommand::Exit:
        answer(true, QStringLiteral("Exiting"));
        // After the answer has left: the ordinary shutdown follows the event loop.
        QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(0); });
        return;
    case ControlCommand::Invalid:
        answer(false, command.error);
        return;
    case ControlCommand::Help:
    case ControlCommand::None:
    case ControlCommand::UnknownOption:
        break;
    }
    // Reached by the kinds that break out above, and by a value that matches no case, so the
    // caller is not left without an answer.
    answer(false, QStringLiteral("Unknown command"));
}

// Counts the files of the first model found for dir. Without a model the count is 0, so the
// answers of publish() and update() read "0 media files" instead of failing.
int RemoteControl::mediaFileCount(const QString &dir) const
{
    const QList<FileTreeModel *> models = window.fileManager()->dirModels(dir);
    return models.isEmpty() ? 0 : int(models.first()->mediaFiles().size());
}

QString RemoteControl::publishRefusal(const QString &dir)
{
    // isDir() is also false for a path that does not exist, so a missing folder and a plain file
    // get the same reason.
    if (!QFileInfo(dir).isDir())
        return QStringLiteral("Not a directory: %1").arg(dir);
    // Listing takes the right to read it, looking at its files the right to search it; a
    // folder without them would publish as an empty one.
    if (::access(QFile::encodeName(dir).constData(), R_OK | X_OK) != 0)
        return QStringLiteral("Can't read %1: %2").arg(dir, QString::fromLocal8Bit(::strerror(errno)));
    // The empty string is the go-ahead that publish() tests for.
    return {};
}

void RemoteControl::publish(const QString &dir, const Answer &answer)
{
    // Checked before the public list, so a public folder that has vanished or become unreadable is
    // refused here rather than reported as already public.
    const QString refusal = publishRefusal(dir);
    if (!refusal.isEmpty()) {
        answer(false, refusal);
        return;
    }
    // Publishing the same folder twice counts as success and leaves the existing entry untouched.
    if (window.fileManager()->containsDir(dir)) {
        answer(true, QStringLiteral("Already public: %1").arg(dir));
        return;
    }
    // Has to come before the answer is built: mediaFileCount() looks for the folder's model, and
    // until this call the folder is not on the public list.
    window.newPublicDir(dir, true);
    answer(true, QStringLiteral("Publishing %1: %2 media files").arg(dir).arg(mediaFileCount(dir)));
}

void RemoteControl::update(const QString &dir, const Answer &answer)
{
    // The disk is checked before the public list, so a public folder deleted from the disk gets
    // "Not a directory" and its entry is left as it was; remove() is the command that still
    // accepts it.
    if (!QFileInfo(dir).isDir()) {
        answer(false, QStringLiteral("Not a directory: %1").arg(dir));
        return;
    }
    if (!window.fileManager()->containsDir(dir)) {
        answer(false, QStringLiteral("Not a public directory: %1").arg(dir));
        return;
    }
    window.fileManager()->updateDir(dir);
    answer(true, QStringLiteral("Updating %1: %2 media files").arg(dir).arg(mediaFileCount(dir)));
}

// A public directory that has gone from the disk can still be removed: that is what the
// operator wants then.
void RemoteControl::remove(const QString &dir, const Answer &answer)
{
    // Unlike a repeated publish, removing a folder that is not on the list is a failure.
    if (!window.fileManager()->containsDir(dir)) {
        answer(false, QStringLiteral("Not a public directory: %1").arg(dir));
        return;
    }
    window.fileManager()->removeDir(dir);
    answer(true, QStringLiteral("Removed %1").arg(dir));
}

void RemoteControl::links(const QString &type, const QString &dir, const Answer &answer)
{
    // Only a named folder has to be public; an empty dir skips the check and goes to dirModels()
    // as it is.
    if (!dir.isEmpty() && !window.fileManager()->containsDir(dir)) {
        answer(false, QStringLiteral("Not a public directory: %1").arg(dir));
        return;
    }
    // The match is exact and case-sensitive, and whatever is left over means HTTP: "magnet" gives
    // magnet links, while "Magnet" or an empty type gives HTTP ones.
    const int linkType = type == QLatin1String("magnet") ? MagnetLinkType
                       : type == QLatin1String("zrim")   ? ZrimLinkType
                                                         : HttpLinkType;
    const QStringList lines = exportLinkLines(window.fileManager()->dirModels(dir), linkType,
                                              std::nullopt, QString(),
                                              serverAddress(window.applicationSettings()));
    // No links is still a success, with an empty text. The last line carries no line break.
    answer(true, lines.join(QLatin1Char('\n')));
}

// A start while serving changes nothing, so the players keep their connections. A start
// that could not open its port is tried again by the next start, as with the menu.
void RemoteControl::setService(bool start, const Answer &answer)
{
    TcpServerThread &server = window.httpServer();
    if (!start) {
        // Also ends a start that is still opening its port or has failed to.
        const unsigned short port = server.listeningPort();
        // The port was read first because the answer names it after the stop. A port of 0 only
        // changes the wording; the stop runs either way.
        window.stopHttpService();
        answer(true, port != 0 ? QStringLiteral("The HTTP service on port %1 is stopped").arg(port)
                               : QStringLiteral("The HTTP service is not running"));
        return;
    }
    if (server.isRunning()) {
        answer(true, QStringLiteral("The HTTP service is already serving on port %1").arg(server.listeningPort()));
        return;
    }
    window.startHttpService();
    // The server thread opens the port: its outcome is looked at until it is known.
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    // Owned by this object, which is also the context of the connection below, so no tick runs
    // once the object is gone.
    auto *watch = new QTimer(this);
    watch->setInterval(startPollMs);
    // The answer is captured by copy because setService() has returned before the first tick. The
    // server is captured by reference to the window's own object, which must outlive the watch.
    connect(watch, &QTimer::timeout, this, [watch, clock, answer, &server] {
        const QString error = server.listenError();
        // Success is tested first, so an error text counts only while the server is not running.
        if (server.isRunning()) {
            answer(true, QStringLiteral("The HTTP service is serving on port %1").arg(server.listeningPort()));
        } else if (!error.isEmpty()) {
            answer(false, QStringLiteral("The HTTP port %1 could not be opened: %2")
                              .arg(QString::fromLatin1(server.serverPort()), error));
        } else if (clock->elapsed() >= startWaitMs) {
            // Only the watching ends here; the start itself is not cancelled. The text says 5 s,
            // from 5000 / 1000.
            answer(false, QStringLiteral("The HTTP service did not start listening within %1 s")
                              .arg(startWaitMs / 1000));
        } else {
            // Still undecided: leaving here skips the clean-up below, so the timer ticks again.
            return;
        }
        // Stopping at once rules out a second answer. Deletion is deferred because this code runs
        // inside the timer's own signal, and deleting the timer here would destroy the running
        // lambda.
        watch->stop();
        watch->deleteLater();
    });
    watch->start();
}

QString RemoteControl::statusText() const
{
    FileManagerDialog *files = window.fileManager();
    TcpServerThread &server = window.httpServer();
    // Read once, so the port line and the serving line below agree even if the server changes
    // state meanwhile.
    const bool serving = server.isRunning();
    std::int64_t uploadRate = 0;
    std::int64_t downloadRate = 0;
    std::int64_t peers = 0;
    // Sums over the torrents in 64 bits; with no torrents the figures stay 0. A peer connected for
    // two torrents counts twice.
    for (const TorrentManager::MovieStatus &torrent : window.torrentEngine().movieStatuses()) {
        uploadRate += torrent.status.upload_payload_rate;
        downloadRate += torrent.status.download_payload_rate;
        peers += torrent.status.num_peers;
    }
    // The order here is the order of the output lines. While not serving, the port shown is the
    // configured one instead of the one listened on. Uptime drops the fraction: 61999 ms reads "61
    // s".
    const QList<std::pair<const char *, QString>> figures{
        {"uptime", QStringLiteral("%1 s").arg(uptime.elapsed() / 1000)},
        {"public directories", QString::number(files->dirCount())},
        {"media files", QString::number(files->fileCount())},
        {"published files", QString::number(files->publicedFileCount())},
        {"waiting to be hashed", QString::number(files->catalogue().waitingFileCount())},
        {"http port", QString::number(serving ? server.listeningPort()
                                              : window.applicationSettings().httpPort())},
        {"http serving", serving ? QStringLiteral("yes") : QStringLiteral("no")},
        {"http bytes sent", QString::number(server.bytesSent())},
        {"bittorrent port", QString::number(window.torrentEngine().listenPort())},
        {"upload rate", QStringLiteral("%1 B/s").arg(uploadRate)},
        {"download rate", QStringLiteral("%1 B/s").arg(downloadRate)},
        {"connected peers", QString::number(peers)},
    };
    QStringList lines;
    for (const auto &[name, value] : figures)
        lines.append(QLatin1String(name) + QLatin1String(": ") + value);
    return lines.join(QLatin1Char('\n'));
}
