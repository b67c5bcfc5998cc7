#include "ui/MainWindow.h"

#include "app/ApplicationSettings.h"
#include "engine/TorrentManager.h"
#include "httpserver/TcpServerThread.h"

#include <QCoreApplication>
#include <QDebug>

MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent)
    , server(std::make_unique<TcpServerThread>())
{
    setWindowTitle(tr("ZRIM Source Server") + QCoreApplication::applicationVersion());
    startP2pService();
    startHttpService();
}

MainWindow::~MainWindow()
{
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
