#include "HeadlessChromium.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcessEnvironment>
#include <QStandardPaths>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace {

constexpr int kCloseMs = 10000;

// A descriptor moved to 10 or above (close-on-exec), so that placing the pipe ends at 3 and
// 4 in the browser's process never overwrites one with the other.
int above10(int descriptor)
{
    const int moved = ::fcntl(descriptor, F_DUPFD_CLOEXEC, 10);
    ::close(descriptor);
    return moved;
}

void closeIfOpen(int &descriptor)
{
    if (descriptor >= 0)
        ::close(descriptor);
    descriptor = -1;
}

} // namespace

HeadlessChromium::HeadlessChromium() = default;

HeadlessChromium::~HeadlessChromium()
{
    if (m_process && m_process->state() != QProcess::NotRunning) {
        send(QJsonObject{{QStringLiteral("id"), ++m_lastId}, {QStringLiteral("method"), QStringLiteral("Browser.close")}});
        if (!m_process->waitForFinished(kCloseMs)) {
            m_process->kill();
            m_process->waitForFinished(kCloseMs);
        }
    }
    closeIfOpen(m_commands);
    closeIfOpen(m_answers);
}

QString HeadlessChromium::executable()
{
    return QStandardPaths::findExecutable(QStringLiteral("chromium"));
}

bool HeadlessChromium::start(int deadlineMs)
{
    const QDeadlineTimer deadline(deadlineMs);
    int commandPipe[2];
    int answerPipe[2];
    if (!m_home.isValid() || ::pipe(commandPipe) != 0 || ::pipe(answerPipe) != 0) {
        m_error = QStringLiteral("no temporary folder or pipe");
        return false;
    }
    const int browserReads = above10(commandPipe[0]);
    const int browserWrites = above10(answerPipe[1]);
    m_commands = above10(commandPipe[1]);
    m_answers = above10(answerPipe[0]);

    QStringList arguments{QStringLiteral("--headless"), QStringLiteral("--disable-gpu"), QStringLiteral("--disable-quic"),
                          QStringLiteral("--no-first-run"), QStringLiteral("--disable-background-networking"),
                          QStringLiteral("--disable-component-update"), QStringLiteral("--disable-sync"),
                          QStringLiteral("--mute-audio"), QStringLiteral("--autoplay-policy=no-user-gesture-required"),
                          QStringLiteral("--user-data-dir=") + m_home.filePath(QStringLiteral("profile")),
                          QStringLiteral("--remote-debugging-pipe")};
    // Its sandbox needs an unprivileged account; as root it refuses to start with it.
    if (::geteuid() == 0)
        arguments.append(QStringLiteral("--no-sandbox"));
    arguments.append(QStringLiteral("about:blank"));

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_RUNTIME_DIR", "TMPDIR"})
        environment.insert(QString::fromLatin1(name), m_home.path());
    m_process = std::make_unique<QProcess>();
    m_process->setProcessEnvironment(environment);
    m_process->setStandardOutputFile(m_home.filePath(QStringLiteral("output.log")));
    m_process->setStandardErrorFile(m_home.filePath(QStringLiteral("output.log")), QIODevice::Append);
    m_process->setChildProcessModifier([browserReads, browserWrites] {
        ::dup2(browserReads, 3);
        ::dup2(browserWrites, 4);
    });
    m_process->start(executable(), arguments);
    const bool started = m_process->waitForStarted(int(deadline.remainingTime()));
    ::close(browserReads);
    ::close(browserWrites);
    if (!started) {
        m_error = QStringLiteral("chromium did not start: ") + m_process->errorString();
        return false;
    }

    const QJsonObject targets = call(QStringLiteral("Target.getTargets"), {}, int(deadline.remainingTime()), true);
    for (const QJsonValue &target : targets.value(QStringLiteral("targetInfos")).toArray()) {
        if (target[QStringLiteral("type")].toString() != QLatin1String("page"))
            continue;
        const QJsonObject attached =
            call(QStringLiteral("Target.attachToTarget"),
                 {{QStringLiteral("targetId"), target[QStringLiteral("targetId")]}, {QStringLiteral("flatten"), true}},
                 int(deadline.remainingTime()), true);
        m_session = attached.value(QStringLiteral("sessionId")).toString();
        break;
    }
    if (m_session.isEmpty())
        m_error = QStringLiteral("no tab to attach to: ") + QString::fromUtf8(QJsonDocument(targets).toJson());
    return !m_session.isEmpty();
}

QJsonObject HeadlessChromium::call(const QString &method, const QJsonObject &params, int deadlineMs, bool toBrowser)
{
    const QDeadlineTimer deadline(deadlineMs);
    const int id = ++m_lastId;
    QJsonObject message{{QStringLiteral("id"), id}, {QStringLiteral("method"), method}, {QStringLiteral("params"), params}};
    if (!toBrowser)
        message.insert(QStringLiteral("sessionId"), m_session);
    if (!send(message))
        return {{QStringLiteral("error"), QStringLiteral("the command could not be sent")}};
    while (!deadline.hasExpired()) {
        for (qsizetype i = 0; i < m_replies.size(); ++i) {
            if (m_replies[i].value(QStringLiteral("id")).toInt() != id)
                continue;
            const QJsonObject reply = m_replies.takeAt(i);
            return reply.contains(QStringLiteral("error")) ? reply : reply.value(QStringLiteral("result")).toObject();
        }
        if (m_ended)
            break;
        receive(int(deadline.remainingTime()));
    }
    return {{QStringLiteral("error"), QStringLiteral("no answer to %1").arg(method)}};
}

QJsonValue HeadlessChromium::evaluate(const QString &expression, int deadlineMs)
{
    const QJsonObject result = call(QStringLiteral("Runtime.evaluate"),
                                    {{QStringLiteral("expression"), expression},
                                     {QStringLiteral("returnByValue"), true},
                                     {QStringLiteral("awaitPromise"), true}},
                                    deadlineMs);
    if (result.contains(QStringLiteral("error")) || result.contains(QStringLiteral("exceptionDetails"))) {
        m_error = QString::fromUtf8(QJsonDocument(result).toJson(QJsonDocument::Compact));
        return QJsonValue(QJsonValue::Undefined);
    }
    return result.value(QStringLiteral("result")).toObject().value(QStringLiteral("value"));
}

QList<QJsonObject> HeadlessChromium::events(const QString &method) const
{
    QList<QJsonObject> found;
    for (const QJsonObject &event : m_events) {
        if (event.value(QStringLiteral("method")).toString() == method)
            found.append(event.value(QStringLiteral("params")).toObject());
    }
    return found;
}

QByteArray HeadlessChromium::diagnostics() const
{
    QFile log(m_home.filePath(QStringLiteral("output.log")));
    return log.open(QIODevice::ReadOnly) ? log.readAll().right(4000) : QByteArray();
}

bool HeadlessChromium::send(const QJsonObject &message)
{
    const QByteArray bytes = QJsonDocument(message).toJson(QJsonDocument::Compact) + '\0';
    qsizetype written = 0;
    while (m_commands >= 0 && written < bytes.size()) {
        const ssize_t n = ::write(m_commands, bytes.constData() + written, size_t(bytes.size() - written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        written += n;
    }
    return written == bytes.size();
}

void HeadlessChromium::receive(int deadlineMs)
{
    pollfd ready{m_answers, POLLIN, 0};
    // In short steps, so that a browser that ended is noticed.
    if (::poll(&ready, 1, qBound(0, deadlineMs, 200)) <= 0)
        return;
    char buffer[65536];
    const ssize_t n = ::read(m_answers, buffer, sizeof buffer);
    // The browser's end closes the pipe.
    m_ended = n == 0;
    if (n <= 0)
        return;
    m_pending.append(buffer, n);
    qsizetype end;
    while ((end = m_pending.indexOf('\0')) >= 0) {
        file(m_pending.left(end));
        m_pending.remove(0, end + 1);
    }
}

void HeadlessChromium::file(const QByteArray &message)
{
    const QJsonObject object = QJsonDocument::fromJson(message).object();
    if (object.contains(QStringLiteral("id")))
        m_replies.append(object);
    else
        m_events.append(object);
}
