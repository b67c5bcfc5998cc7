#include "ui/MainWindow.h"

#include "app/ApplicationSettings.h"
#include "engine/TorrentManager.h"
#include "httpserver/TcpServerThread.h"
#include "publish/FileManagerDialog.h"

#include <QCoreApplication>
#include <QDebug>
#include <QStatusBar>

MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent)
    , server(std::make_unique<TcpServerThread>())
{
    fileManager = new FileManagerDialog(*TorrentManager::instance(),
                                        *ApplicationSettings::instance(), this);
    setCentralWidget(fileManager);
    connect(fileManager, &FileManagerDialog::torrentPubliced, this,
            [this](const QString &number, const QString &torrent, const QString &movie) {
                server->addPublishedFile(number, torrent, movie);
            });
    connect(fileManager, &FileManagerDialog::exportFinished, this,
            [this](const QString &message) { statusBar()->showMessage(message); });

    setWindowTitle(tr("ZRIM Source Server") + QCoreApplication::applicationVersion());
    startP2pService();
    startHttpService();
}

MainWindow::~MainWindow()
{
    fileManager->saveState();
    TorrentManager::instance()->stopSession();
    server.reset();
}

void MainWindow::remoteArguments(const QString &arguments)
{
    qDebug() << Q_FUNC_INFO << arguments;
}

void MainWindow::startP2pService()
{
    const int port = ApplicationSettings::instance()->port();
    TorrentManager::instance()->startSession({port, port + 10});
}

void MainWindow::startHttpService()
{
    server->start(QByteArray::number(ApplicationSettings::instance()->httpPort()), "localhost");
}
