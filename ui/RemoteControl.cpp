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
#include <QFileInfo>
#include <QTimer>

RemoteControl::RemoteControl(MainWindow &window, QObject *parent)
    : QObject(parent)
    , window(window)
{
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
        break;
    }
    answer(false, QStringLiteral("Unknown command"));
}

int RemoteControl::mediaFileCount(const QString &dir) const
{
    const QList<FileTreeModel *> models = window.fileManager()->dirModels(dir);
    return models.isEmpty() ? 0 : int(models.first()->mediaFiles().size());
}

void RemoteControl::publish(const QString &dir, const Answer &answer)
{
    if (!QFileInfo(dir).isDir()) {
        answer(false, QStringLiteral("Not a directory: %1").arg(dir));
        return;
    }
    if (window.fileManager()->containsDir(dir)) {
        answer(true, QStringLiteral("Already public: %1").arg(dir));
        return;
    }
    window.newPublicDir(dir, true);
    answer(true, QStringLiteral("Publishing %1: %2 media files").arg(dir).arg(mediaFileCount(dir)));
}

void RemoteControl::update(const QString &dir, const Answer &answer)
{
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
    if (!window.fileManager()->containsDir(dir)) {
        answer(false, QStringLiteral("Not a public directory: %1").arg(dir));
        return;
    }
    window.fileManager()->removeDir(dir);
    answer(true, QStringLiteral("Removed %1").arg(dir));
}

void RemoteControl::links(const QString &type, const QString &dir, const Answer &answer)
{
    if (!dir.isEmpty() && !window.fileManager()->containsDir(dir)) {
        answer(false, QStringLiteral("Not a public directory: %1").arg(dir));
        return;
    }
    const int linkType = type == QLatin1String("magnet") ? MagnetLinkType
                       : type == QLatin1String("zrim")   ? ZrimLinkType
                                                         : HttpLinkType;
    const QStringList lines = exportLinkLines(window.fileManager()->dirModels(dir), linkType,
                                              std::nullopt, QString(),
                                              serverAddress(window.applicationSettings()));
    answer(true, lines.join(QLatin1Char('\n')));
}

QString RemoteControl::statusText() const
{
    FileManagerDialog *files = window.fileManager();
    TcpServerThread &server = window.httpServer();
    const bool serving = server.isRunning();
    std::int64_t uploadRate = 0;
    std::int64_t downloadRate = 0;
    std::int64_t peers = 0;
    for (const TorrentManager::MovieStatus &torrent : window.torrentEngine().movieStatuses()) {
        uploadRate += torrent.status.upload_payload_rate;
        downloadRate += torrent.status.download_payload_rate;
        peers += torrent.status.num_peers;
    }
    const QList<std::pair<const char *, QString>> figures{
        {"uptime", QStringLiteral("%1 s").arg(uptime.elapsed() / 1000)},
        {"public directories", QString::number(files->dirCount())},
        {"media files", QString::number(files->fileCount())},
        {"published files", QString::number(files->publicedFileCount())},
        {"waiting to be hashed", QString::number(files->catalogue().waitingFileCount())},
        {"http port", QString::number(serving ? server.listeningPort()
                                              : window.applicationSettings().httpPort())},
        {"http serving", serving ? QStringLiteral("yes") : QStringLiteral("no")},
        {"http bytes sent", QString::number(TcpServerThread::bytesSent())},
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
