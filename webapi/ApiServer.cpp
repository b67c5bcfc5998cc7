/*
 * Runs the remote-control listener on its own thread and carries work between that thread and the
 * core's. A request's job is queued to the core's thread by the callback given to the listener,
 * runs through askCore, and its answer returns through postToLoop. Core signals go one way only:
 * publish turns them into event texts and posts those to the hub. Each start takes a new run
 * number and stop takes another, so jobs and answers of an ended run are dropped instead of
 * reaching a later loop.
 */
#include "webapi/ApiServer.h"

#include "app/ApplicationSettings.h"
#include "core/SourceServerCore.h"
#include "publish/PublishLinks.h"
#include "webapi/ApiJson.h"
#include "webapi/ApiListener.h"
#include "webapi/ApiLog.h"

#include <QCoreApplication>
#include <QDebug>
#include <QJsonDocument>
#include <QPointer>
#include <QRegularExpression>
#include <QTimer>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <pthread.h>

namespace {

QJsonObject pathData(const QString &path)
{
    return {{QStringLiteral("path"), path}};
}

// One event of the stream; id 0 gives none.
std::string eventText(const char *name, quint64 id, const QJsonObject &data)
{
    const std::string idLine = id > 0 ? "\nid: " + std::to_string(id) : std::string();
    // Compact JSON holds no raw line break, so the data stays on one line and the blank line ends
    // the event: id 7 gives "event: fileQueued\nid: 7\ndata: {...}\n\n".
    return "event: " + std::string(name) + idLine + "\ndata: "
         + QJsonDocument(data).toJson(QJsonDocument::Compact).toStdString() + "\n\n";
}

} // namespace

ApiServer::ApiServer(const ApplicationSettings &settings, SourceServerCore &core, QObject *parent)
    : QObject(parent)
    , settings(settings)
    , core(core)
    , statusTimer(new QTimer(this))
{
    statusTimer->setInterval(1000);
    connect(statusTimer, &QTimer::timeout, this, &ApiServer::publishStatus);
    // Connected once for the object's life, not per run: while nothing runs, publish and
    // postToLoop drop what the signals bring.
    connectCore();
}

ApiServer::~ApiServer()
{
    stop();
}

bool ApiServer::start()
{
    stop();
    listenProblem.clear();
    const quint16 wanted = settings.apiPort();
    if (wanted == 0)
        return true;
    // The first start makes run 1, its stop moves the number to 2 and the next start to 3, so a
    // job still queued with 1 matches nothing.
    const quint64 run = ++runNumber;
    loop = std::make_unique<boost::asio::io_context>(1);
    // The core is the context object of the post because it outlives this server; whether the
    // server still exists is checked only when the job runs on the core's thread.
    listener = std::make_shared<ApiListener>(*loop, [target = &core, run, owner = QPointer<ApiServer>(this)](
                                                        CoreJob job, std::function<void(ApiResponse)> done) {
        // On the listener's thread: only the post crosses, to an object of the core's thread.
        QMetaObject::invokeMethod(
            target,
            [owner, run, job = std::move(job), done = std::move(done)] {
                if (owner)
                    owner->askCore(run, job, done);
            },
            Qt::QueuedConnection);
    });
    // Tried before the thread exists, so a failure can be returned directly and thread stays
    // unjoinable, which isRunning and stop take as not running.
    listenProblem = listener->listen(settings.apiAddress(), wanted);
    if (!listenProblem.isEmpty()) {
        qCWarning(zrimApi).noquote() << "Remote control: cannot listen on" << listenProblem;
        listener.reset();
        loop.reset();
        return false;
    }
    // Nothing runs the loop yet, so the listener can be set up from this thread. Later changes
    // must go through postToLoop, as in connectCore.
    listener->gate().setTokenRecord(core.apiTokenRecord());
    listener->gate().setHostNames(settings.apiHosts());
    listener->setSecurityPolicy(securityPolicy());
    listener->setHelloEvent(eventText("hello", 0, {{QStringLiteral("version"), QCoreApplication::applicationVersion()}}));
    listener->start();
    thread = std::thread([context = loop.get()] {
        pthread_setname_np(pthread_self(), "zrim-api");
        context->run();
    });
    statusTimer->start();
    qCInfo(zrimApi).noquote() << "Remote control: listening on" << settings.apiAddress() << "port" << listener->port();
    return true;
}

void ApiServer::stop()
{
    if (!thread.joinable())
        return;
    statusTimer->stop();
    // The listener closes everything it holds, so the loop runs out of work; whatever is
    // still pending then goes with the loop.
    boost::asio::post(*loop, [held = listener, context = loop.get()] {
        held->stop();
        context->stop();
    });
    // After the join no handler runs any more, so this thread may release both objects; the
    // listener goes before the loop it was built on.
    thread.join();
    ++runNumber;
    listener.reset();
    loop.reset();
}

bool ApiServer::isRunning() const
{
    return thread.joinable();
}

quint16 ApiServer::port() const
{
    return listener ? listener->port() : 0;
}

void ApiServer::postToLoop(quint64 run, std::function<void()> task)
{
    // The number alone is not enough: after a failed start it is still current while loop is null.
    if (run == runNumber && loop)
        boost::asio::post(*loop, std::move(task));
}

void ApiServer::askCore(quint64 run, CoreJob job, std::function<void(ApiResponse)> done)
{
    if (run != runNumber)
        return;
    QPointer<ApiServer> owner(this);
    job(core, [owner, run, done](Deferred deferred) {
        // The deferred part is evaluated on the loop's thread, which keeps its cost off the
        // core's. If the run has ended meanwhile, done is dropped without being called.
        if (owner)
            owner->postToLoop(run, [deferred = std::move(deferred), done] { done(deferred()); });
    });
}

void ApiServer::connectCore()
{
    SourceServerCore *c = &core;
    connect(c, &SourceServerCore::fileQueued, this, [this](const QString &path) { publish("fileQueued", pathData(path)); });
    connect(c, &SourceServerCore::fileProgress, this, [this](const QString &path, int percent) {
        publish("fileProgress", {{QStringLiteral("path"), path}, {QStringLiteral("percent"), percent}});
    });
    connect(c, &SourceServerCore::filePublished, this, [this](const QString &path, const QString &infoHash) {
        publish("filePublished", {{QStringLiteral("path"), path}, {QStringLiteral("infoHash"), infoHash}});
    });
    connect(c, &SourceServerCore::fileFailed, this, [this](const QString &path) { publish("fileFailed", pathData(path)); });
    connect(c, &SourceServerCore::fileRemoved, this, [this](const QString &path) { publish("fileRemoved", pathData(path)); });
    connect(c, &SourceServerCore::directoryAdded, this,
            [this](const QString &path) { publish("directoryAdded", pathData(path)); });
    connect(c, &SourceServerCore::directoryRemoved, this,
            [this](const QString &path) { publish("directoryRemoved", pathData(path)); });
    connect(c, &SourceServerCore::httpServiceStarted, this,
            [this](quint16 port) { publish("serviceStarted", {{QStringLiteral("port"), port}}); });
    connect(c, &SourceServerCore::httpServiceFailed, this,
            [this](const QString &problem) { publish("serviceFailed", {{QStringLiteral("problem"), problem}}); });
    connect(c, &SourceServerCore::httpServiceStopped, this, [this] { publish("serviceStopped", {}); });
    connect(c, &SourceServerCore::optionsChanged, this, [this] {
        // The policy is built here, on the core's thread, and handed over by value. With no run
        // the captured listener is null, but postToLoop then drops the task.
        postToLoop(runNumber, [held = listener, policy = securityPolicy()] { held->setSecurityPolicy(policy); });
        publish("optionsChanged", ApiJson::options(core.options(), ServerOptions::localIpv4Addresses()));
    });
    connect(c, &SourceServerCore::apiTokenChanged, this, [this](const QString &record) {
        postToLoop(runNumber, [held = listener, record] { held->gate().setTokenRecord(record); });
    });
}

void ApiServer::publish(const char *name, const QJsonObject &data)
{
    if (!listener)
        return;
    // One text is shared by all clients. The id keeps counting across restarts, since stop does
    // not reset it.
    const auto text = std::make_shared<const std::string>(eventText(name, ++eventId, data));
    postToLoop(runNumber, [hub = listener->events(), text] { hub->publish(text); });
}

void ApiServer::publishStatus()
{
    // Only while the stream has clients: nobody else reads this event.
    if (listener && listener->events()->clients() > 0)
        publish("status", ApiJson::status(core.status(), QCoreApplication::applicationVersion()));
}

std::string ApiServer::securityPolicy() const
{
    // The players' server, where the links lead, may be played from; only a plain host and
    // port can stand in the policy.
    static const QRegularExpression hostAndPort(QStringLiteral("^[A-Za-z0-9.\\[\\]:-]+$"));
    const QString address = serverAddress(settings);
    const QString media = hostAndPort.match(address).hasMatch() ? QStringLiteral(" http://") + address : QString();
    return QStringLiteral("default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
                          "connect-src 'self'; font-src 'self'; media-src 'self'%1; manifest-src 'self'; "
                          "base-uri 'none'; form-action 'self'; frame-ancestors 'none'")
        .arg(media)
        .toStdString();
}
