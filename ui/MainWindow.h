#pragma once

#include <QMainWindow>

#include <memory>

class FileManagerDialog;
class TcpServerThread;

// The program's main window. Its construction makes the torrent engine listen and starts
// the HTTP source server; every file the catalogue publishes is handed to that server. Its
// destruction saves the catalogue, then the engine's resume data and session state, and
// stops the server.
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
    // (Re)starts the HTTP source server on the httpport of the settings.
    void startHttpService();

private:
    std::unique_ptr<TcpServerThread> server;
    FileManagerDialog *fileManager;
};
