#pragma once

#include <QMainWindow>

// The program's main window.
class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit MainWindow(QWidget *parent = nullptr);

public slots:
    // The command line of a later launch, forwarded by that launch; only logged.
    void remoteArguments(const QString &arguments);
};
