#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QString>

#include <utility>
#include <vector>

class ApplicationSettings;
class QTimer;
class TcpServerThread;

// The HTTP service as the operator drives it: started on the httpport setting, stopped, and
// watched after each start until it listens or has failed, which it then reports. The server
// thread sets its running state itself; this object only looks at it. GUI thread only.
class HttpService : public QObject
{
    Q_OBJECT

public:
    // How long a start may take to listen before it counts as failed.
    static constexpr int startWaitMs = 5000;

    HttpService(TcpServerThread &server, const ApplicationSettings &settings,
                QObject *parent = nullptr);

    // (Re)starts the server on httpport; started or failed follows.
    void start();
    // Stops the server (joining its thread), also a start still opening its port; stopped
    // follows at once.
    void stop();

    bool isServing() const;
    // The port served on while serving, else httpport.
    quint16 port() const;
    // The port text of the last start, as the server keeps it.
    QByteArray startedPort() const;
    // Media-file bytes the server has sent since the process started.
    quint64 bytesSent() const;
    // The answers the server began by status, and its open connections (TcpServerThread).
    std::vector<std::pair<int, quint64>> answersByStatus() const;
    int liveConnections() const;
    // Why the last start could not open its port, for the operator; empty while serving,
    // while a start is still under way, and after a stop.
    QString portProblem() const;

signals:
    void started(quint16 port);
    // problem: the port's failure (portProblem()), or that no listen came in time.
    void failed(QString problem);
    void stopped();

private:
    void look();

    TcpServerThread &server;
    const ApplicationSettings &settings;
    QTimer *watch;
    QElapsedTimer sinceStart;
    // Whether the service was last started rather than stopped.
    bool wanted = false;
};
