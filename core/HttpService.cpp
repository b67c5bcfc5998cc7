/*
 * Starts and stops the server thread and finds out by polling how a start ended. start() arms a
 * timer whose look() runs until the server is running, reports a listen error or exceeds the time
 * limit, and then emits one signal. The getters read the server directly, so they hold no copy
 * that could go stale.
 */
#include "core/HttpService.h"

#include "app/ApplicationSettings.h"
#include "core/CoreLog.h"
#include "httpserver/TcpServerThread.h"

#include <QDebug>
#include <QTimer>

namespace {

// How often a start is looked at until it listens or fails.
constexpr int watchIntervalMs = 50;

} // namespace

HttpService::HttpService(TcpServerThread &server, const ApplicationSettings &settings, QObject *parent)
    : QObject(parent)
    , server(server)
    , settings(settings)
    , watch(new QTimer(this))
{
    watch->setInterval(watchIntervalMs);
    connect(watch, &QTimer::timeout, this, &HttpService::look);
}

void HttpService::start()
{
    wanted = true;
    // The setting is read at each start, so a changed port takes effect with the next one.
    server.start(QByteArray::number(settings.httpPort()));
    sinceStart.start();
    watch->start();
}

void HttpService::stop()
{
    // Makes portProblem() empty from now on, even if the server still holds an old listen error.
    wanted = false;
    watch->stop();
    server.stop();
    qCInfo(zrimCore) << "HTTP service stopped";
    emit stopped();
}

bool HttpService::isServing() const
{
    return server.isRunning();
}

quint16 HttpService::port() const
{
    return server.isRunning() ? server.listeningPort() : settings.httpPort();
}

QByteArray HttpService::startedPort() const
{
    return server.serverPort();
}

quint64 HttpService::bytesSent() const
{
    return server.bytesSent();
}

std::vector<std::pair<int, quint64>> HttpService::answersByStatus() const
{
    return server.answersByStatus();
}

int HttpService::liveConnections() const
{
    return server.liveConnections();
}

QString HttpService::portProblem() const
{
    if (!wanted || server.isRunning())
        return {};
    const QString error = server.listenError();
    if (error.isEmpty())
        return {};
    // Names the port text of the attempt, since the setting may have changed since.
    return tr("The HTTP port %1 could not be opened: %2").arg(QString::fromLatin1(server.serverPort()), error);
}

void HttpService::look()
{
    if (server.isRunning()) {
        // The timer stops before the signal, so a slot that calls start() again keeps its newly
        // armed watch.
        watch->stop();
        qCInfo(zrimCore).noquote() << QStringLiteral("HTTP service serving on port %1").arg(server.listeningPort());
        emit started(server.listeningPort());
        return;
    }
    QString problem = portProblem();
    // No error yet and time left: at 4990 ms this waits, and the next look, about 50 ms later,
    // reports the timeout.
    if (problem.isEmpty() && sinceStart.elapsed() < startWaitMs)
        return;
    if (problem.isEmpty())
        problem = tr("The HTTP service did not start listening within %1 s").arg(startWaitMs / 1000);
    watch->stop();
    qCWarning(zrimCore).noquote() << Q_FUNC_INFO << problem;
    emit failed(problem);
}
