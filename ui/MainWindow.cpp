#include "ui/MainWindow.h"

#include "app/ApplicationSettings.h"
#include "engine/TorrentManager.h"

#include <QCoreApplication>
#include <QDebug>

MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent)
{
    setWindowTitle(tr("ZRIM Source Server") + QCoreApplication::applicationVersion());
    startP2pService();
}

MainWindow::~MainWindow()
{
    TorrentManager::instance()->stopSession();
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
