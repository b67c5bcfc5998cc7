#include "ui/MainWindow.h"

#include <QCoreApplication>
#include <QDebug>

MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent)
{
    setWindowTitle(tr("ZRIM Source Server") + QCoreApplication::applicationVersion());
}

void MainWindow::remoteArguments(const QString &arguments)
{
    qDebug() << Q_FUNC_INFO << arguments;
}
