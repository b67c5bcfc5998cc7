#pragma once

#include <QMainWindow>

// The program's main window. Its construction makes the torrent engine listen; its
// destruction saves the engine's resume data and session state.
class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

public slots:
    // The command line of a later launch, forwarded by that launch; only logged.
    void remoteArguments(const QString &arguments);
    // Makes the engine listen on port ... port + 10 of the settings.
    void startP2pService();
};
