#pragma once

#include "webapi/ApiRoutes.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <thread>

namespace boost::asio {
class io_context;
}

class ApiListener;
class ApplicationSettings;
class QJsonObject;
class QTimer;
class SourceServerCore;

// The remote-control API's listener on a thread of its own: one event loop, one thread,
// owned, started and joined here. Requests that need the core are posted to the core's
// thread and their answers posted back into the loop, so no request waits on the core's
// thread and the core never waits on the listener. The core's signals become the events
// stream's events, and its status one event a second while a client listens. Lives on the
// core's thread.
class ApiServer : public QObject
{
    Q_OBJECT

public:
    // settings and core outlive this object.
    ApiServer(const ApplicationSettings &settings, SourceServerCore &core, QObject *parent = nullptr);
    // Stops the listener.
    ~ApiServer() override;

    // Listens on ApiAddress:ApiPort as the settings give them now and starts the loop; nothing
    // with ApiPort 0. False, with the reason in problem() and the log, when it cannot listen.
    bool start();
    // Closes every connection, stops the loop and joins its thread; nothing when not running.
    void stop();

    bool isRunning() const;
    // The port listened on while running, else 0.
    quint16 port() const;
    // Why the last start could not listen; empty otherwise.
    QString problem() const { return listenProblem; }

private:
    // Runs task on the loop of the run given, unless that run has ended (the core's thread
    // only, like stop(), so the two never cross).
    void postToLoop(quint64 run, std::function<void()> task);
    // Runs job on the core's thread, and done on the loop with its answer.
    void askCore(quint64 run, CoreJob job, std::function<void(ApiResponse)> done);
    void connectCore();
    void publish(const char *name, const QJsonObject &data);
    void publishStatus();
    std::string securityPolicy() const;

    const ApplicationSettings &settings;
    SourceServerCore &core;
    QTimer *statusTimer;
    // The loop, the listener and the thread of the current run; the listener is shared with
    // its connections.
    std::unique_ptr<boost::asio::io_context> loop;
    std::shared_ptr<ApiListener> listener;
    std::thread thread;
    quint64 runNumber = 0;
    quint64 eventId = 0;
    QString listenProblem;
};
