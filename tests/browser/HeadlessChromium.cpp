/*
 * Starts a headless browser process, exchanges NUL-terminated JSON messages with it over two
 * pipes, and builds page actions such as evaluating, clicking and capturing on that exchange.
 * Commands go out through call(), which numbers each one and then runs receive() until the reply
 * with that number is in m_replies; messages without a number collect in m_events. start() has to
 * succeed before the page methods are used, because it opens the pipes and obtains the session id
 * that their commands carry. Everything happens on the caller's thread, so input is read only
 * while a call or a wait is in progress.
 */
#include "HeadlessChromium.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcessEnvironment>
#include <QStandardPaths>

#include <cerrno>
#include <fcntl.h>
#include <csignal>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

namespace {

// Used twice by the destructor, for the polite close and again after the kill, so destruction can
// block for up to 20 seconds.
constexpr int kCloseMs = 10000;

// A descriptor moved to 10 or above (close-on-exec), so that placing the pipe ends at 3 and
// 4 in the browser's process never overwrites one with the other.
int above10(int descriptor)
{
    // The lowest free number from 10 up is taken, so 5 may become 10. The old number is closed
    // even when the copy fails, and -1 is then handed on.
    const int moved = ::fcntl(descriptor, F_DUPFD_CLOEXEC, 10);
    ::close(descriptor);
    return moved;
}

void closeIfOpen(int &descriptor)
{
    // The -1 left behind makes a second call do nothing and makes send() refuse to write.
    if (descriptor >= 0)
        ::close(descriptor);
    descriptor = -1;
}

// A write to the browser's pipe: one to a browser that ended fails with EPIPE instead of
// ending this process with SIGPIPE (the signal is held back for the write, then taken).
ssize_t writeWithoutSignal(int descriptor, const char *data, size_t size)
{
    sigset_t pipeSignal;
    sigset_t previous;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    // Only this thread's mask changes; that is enough, because the SIGPIPE of a failed write goes
    // to the writing thread.
    pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
    const ssize_t written = ::write(descriptor, data, size);
    // Kept aside because the signal calls below may change errno, while send() decides by it
    // whether to try again.
    const int error = errno;
    if (written < 0 && error == EPIPE) {
        // A zero timeout takes the pending signal without waiting. It has to be taken before the
        // old mask returns, or it would be delivered at that moment.
        const timespec none{0, 0};
        sigtimedwait(&pipeSignal, nullptr, &none);
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    errno = error;
    return written;
}

// The browser's home, profile and TMPDIR. Chromium keeps its single-instance socket in
// TMPDIR, and a socket's path must fit in 108 bytes: below a deep TMPDIR the browser would
// not start, so it gets a folder of its own under /tmp then.
std::unique_ptr<QTemporaryDir> browserHome()
{
    // The suffix is 45 characters and sizeof adds its closing NUL, so 108 - 46 leaves 62 bytes for
    // the folder's path.
    constexpr qsizetype kSocketRoom = 108 - qsizetype(sizeof("/org.chromium.Chromium.XXXXXX/SingletonSocket"));
    auto home = std::make_unique<QTemporaryDir>();
    // Measured in encoded bytes, since a non-ASCII letter takes more than one. A folder that is
    // too deep is removed again when home goes out of scope.
    if (home->isValid() && QFile::encodeName(home->path()).size() <= kSocketRoom)
        return home;
    return std::make_unique<QTemporaryDir>(QStringLiteral("/tmp/chromium-XXXXXX"));
}

} // namespace

// The folder is chosen here and not in start(), so it is the TMPDIR at construction that counts.
HeadlessChromium::HeadlessChromium() : m_home(browserHome()) {}

// The process has to end before the members go: m_home is destroyed after m_process and deletes
// the profile the browser was writing to.
HeadlessChromium::~HeadlessChromium()
{
    if (m_process && m_process->state() != QProcess::NotRunning) {
        // Sent without a session id, as it is meant for the browser and not for the tab. The reply
        // is not read; the end of the process is the answer.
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

// QJsonDocument takes only an array or object at its top, so the text is wrapped in an array and
// the brackets are cut off: ["a\"b"] becomes "a\"b". The quotes are part of the result, so callers
// add none.
QString HeadlessChromium::literal(const QString &text)
{
    // A JSON string is a JavaScript string literal.
    return QString::fromUtf8(QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact)).mid(1).chopped(1);
}

// One deadline covers the whole sequence: with 60000 ms given and 2000 spent on starting the
// process, the first command has 58000 left.
bool HeadlessChromium::start(int deadlineMs, const QString &language)
{
    const QDeadlineTimer deadline(deadlineMs);
    int commandPipe[2];
    int answerPipe[2];
    if (!m_home->isValid() || ::pipe(commandPipe) != 0 || ::pipe(answerPipe) != 0) {
        m_error = QStringLiteral("no temporary folder or pipe");
        return false;
    }
    // Each pipe is split by who uses the end: the browser reads commands and writes answers, this
    // object keeps the opposite ends. All four are close-on-exec, so the browser does not inherit
    // this side's ends.
    const int browserReads = above10(commandPipe[0]);
    const int browserWrites = above10(answerPipe[1]);
    m_commands = above10(commandPipe[1]);
    m_answers = above10(answerPipe[0]);

    QStringList arguments{QStringLiteral("--headless"), QStringLiteral("--disable-gpu"), QStringLiteral("--disable-quic"),
                          QStringLiteral("--no-first-run"), QStringLiteral("--disable-background-networking"),
                          QStringLiteral("--disable-component-update"), QStringLiteral("--disable-sync"),
                          QStringLiteral("--mute-audio"), QStringLiteral("--autoplay-policy=no-user-gesture-required"),
                          QStringLiteral("--user-data-dir=") + m_home->filePath(QStringLiteral("profile")),
                          QStringLiteral("--remote-debugging-pipe")};
    if (!language.isEmpty())
        arguments << QStringLiteral("--lang=") + language << QStringLiteral("--accept-lang=") + language;
    // Its sandbox needs an unprivileged account; as root it refuses to start with it.
    if (::geteuid() == 0)
        arguments.append(QStringLiteral("--no-sandbox"));
    arguments.append(QStringLiteral("about:blank"));

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // These all lead into the temporary folder, so what the browser stores by them disappears with
    // it.
    for (const char *name : {"HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_RUNTIME_DIR", "TMPDIR"})
        environment.insert(QString::fromLatin1(name), m_home->path());
    m_process = std::make_unique<QProcess>();
    m_process->setProcessEnvironment(environment);
    // Both streams share one log, which diagnostics() reads; the second is opened for appending so
    // that it does not empty the file again. Writing to a file also keeps the browser from
    // stalling on an output pipe nobody drains.
    m_process->setStandardOutputFile(m_home->filePath(QStringLiteral("output.log")));
    m_process->setStandardErrorFile(m_home->filePath(QStringLiteral("output.log")), QIODevice::Append);
    // Runs in the child before the browser's program is loaded. The copies that dup2() makes at 3
    // and 4 are not close-on-exec, so they stay open while the originals close.
    m_process->setChildProcessModifier([browserReads, browserWrites] {
        ::dup2(browserReads, 3);
        ::dup2(browserWrites, 4);
    });
    m_process->start(executable(), arguments);
    // The browser's ends are closed here once the child has its copies. If this process kept the
    // write end of the answer pipe, receive() would never read the end of file that sets m_ended.
    const bool started = m_process->waitForStarted(int(deadline.remainingTime()));
    ::close(browserReads);
    ::close(browserWrites);
    if (!started) {
        m_error = QStringLiteral("chromium did not start: ") + m_process->errorString();
        return false;
    }

    // Addressed to the browser, because there is no session yet to address a tab with.
    const QJsonObject targets = call(QStringLiteral("Target.getTargets"), {}, int(deadline.remainingTime()), true);
    for (const QJsonValue &target : targets.value(QStringLiteral("targetInfos")).toArray()) {
        if (target[QStringLiteral("type")].toString() != QLatin1String("page"))
            continue;
        // With flatten set, commands for the tab are ordinary messages with a sessionId beside the
        // method, which is the form call() builds.
        const QJsonObject attached =
            call(QStringLiteral("Target.attachToTarget"),
                 {{QStringLiteral("targetId"), target[QStringLiteral("targetId")]}, {QStringLiteral("flatten"), true}},
                 int(deadline.remainingTime()), true);
        m_session = attached.value(QStringLiteral("sessionId")).toString();
        break;
    }
    // An empty session id stands for every failure above: no answer, no page among the targets, or
    // a refused attach. The text shows the target list, or the error object returned in its place.
    if (m_session.isEmpty())
        m_error = QStringLiteral("no tab to attach to: ") + QString::fromUtf8(QJsonDocument(targets).toJson());
    return !m_session.isEmpty();
}

// Sends one numbered command, then alternates between searching m_replies and reading more input.
// On success the caller gets the inner "result" object, which may be empty, so failure is told by
// the "error" key alone.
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
        // Replies are matched by number, since one that comes after its call gave up stays in the
        // list: if command 5 timed out, command 6 passes over the reply numbered 5.
        for (qsizetype i = 0; i < m_replies.size(); ++i) {
            if (m_replies[i].value(QStringLiteral("id")).toInt() != id)
                continue;
            const QJsonObject reply = m_replies.takeAt(i);
            return reply.contains(QStringLiteral("error")) ? reply : reply.value(QStringLiteral("result")).toObject();
        }
        // Looked at after the search, so that a reply read just before the pipe closed is still
        // returned.
        if (m_ended)
            break;
        receive(int(deadline.remainingTime()));
    }
    return {{QStringLiteral("error"), QStringLiteral("no answer to %1").arg(method)}};
}

QJsonValue HeadlessChromium::evaluate(const QString &expression, int deadlineMs)
{
    // returnByValue asks for the value itself as JSON instead of a handle to an object in the
    // page.
    const QJsonObject result = call(QStringLiteral("Runtime.evaluate"),
                                    {{QStringLiteral("expression"), expression},
                                     {QStringLiteral("returnByValue"), true},
                                     {QStringLiteral("awaitPromise"), true}},
                                    deadlineMs);
    // Two kinds of failure: "error" when the command failed or went unanswered, "exceptionDetails"
    // when the command worked but the script threw. m_error is not cleared on success, so it may
    // tell of an earlier failure.
    if (result.contains(QStringLiteral("error")) || result.contains(QStringLiteral("exceptionDetails"))) {
        m_error = QString::fromUtf8(QJsonDocument(result).toJson(QJsonDocument::Compact));
        return QJsonValue(QJsonValue::Undefined);
    }
    // call() has already unwrapped the reply; this "result" is the description of the script's
    // value. A script that yields undefined has no "value" in it and gives an undefined QJsonValue
    // too.
    return result.value(QStringLiteral("result")).toObject().value(QStringLiteral("value"));
}

QJsonValue HeadlessChromium::waitFor(const QString &expression, int deadlineMs)
{
    const QDeadlineTimer deadline(deadlineMs);
    // Every falsy outcome (0, an empty string, null, undefined) becomes false, so one comparison
    // below is enough. The text is put in parentheses and must therefore be an expression, not a
    // statement.
    const QString truthy = QStringLiteral("(async () => { const v = await (%1); return v ? v : false; })()").arg(expression);
    do {
        // Each try gets at least a second, so the last one is not cut short: with 200 ms left it
        // still has 1000, and the wait may overrun its deadline by about that much. A try that
        // throws is repeated like a falsy one.
        const QJsonValue value = evaluate(truthy, int(qMax<qint64>(1000, deadline.remainingTime())));
        if (!value.isUndefined() && value != QJsonValue(false))
            return value;
        // Events that came meanwhile are kept; the page gets a moment to change.
        receive(100);
    } while (!deadline.hasExpired());
    return QJsonValue(QJsonValue::Undefined);
}

bool HeadlessChromium::click(const QString &selector)
{
    // The script answers null, {x, y} or {covered}. It scrolls before it measures, because both
    // the hit test and the mouse events count from the viewport's corner: an element at left 20
    // and 100 wide gives x = 70. contains() also accepts the element itself and its descendants,
    // such as an icon in a button.
    const QJsonValue place = evaluate(
        QStringLiteral("(() => { const e = document.querySelector(%1); if (!e) return null;"
                       " e.scrollIntoView({block: 'center', inline: 'center'}); const r = e.getBoundingClientRect();"
                       " const x = r.left + r.width / 2, y = r.top + r.height / 2;"
                       " const hit = document.elementFromPoint(x, y);"
                       " return e.contains(hit) ? {x, y} : {covered: hit ? hit.outerHTML.slice(0, 300) : 'nothing'}; })()")
            .arg(literal(selector)));
    if (!place.isObject() || place[QStringLiteral("covered")].isString()) {
        m_error = selector + QStringLiteral(": ")
            + (place.isObject() ? QStringLiteral("covered by ") + place[QStringLiteral("covered")].toString() : QStringLiteral("no such element"));
        return false;
    }
    // The page sees a click only when press and release both arrive, at the same point.
    for (const char *type : {"mousePressed", "mouseReleased"}) {
        const QJsonObject done = call(QStringLiteral("Input.dispatchMouseEvent"),
                                      {{QStringLiteral("type"), QLatin1String(type)},
                                       {QStringLiteral("x"), place[QStringLiteral("x")]},
                                       {QStringLiteral("y"), place[QStringLiteral("y")]},
                                       {QStringLiteral("button"), QStringLiteral("left")},
                                       {QStringLiteral("clickCount"), 1}});
        if (done.contains(QStringLiteral("error")))
            return false;
    }
    return true;
}

bool HeadlessChromium::screenshot(const QString &path, int width, int height, bool wholePage)
{
    // A scale factor of 1 makes one image pixel per CSS pixel. The size stays in force after the
    // capture.
    call(QStringLiteral("Emulation.setDeviceMetricsOverride"),
         {{QStringLiteral("width"), width}, {QStringLiteral("height"), height},
          {QStringLiteral("deviceScaleFactor"), 1}, {QStringLiteral("mobile"), false}});
    QJsonObject parameters{{QStringLiteral("format"), QStringLiteral("png")}};
    if (wholePage) {
        const QJsonObject layout = call(QStringLiteral("Page.getLayoutMetrics"));
        // A height that is missing or not a whole number falls back to the requested one, and the
        // clip is never lower than that: with 800 asked for, a page of 600 gives 800 and one of
        // 2400 gives 2400.
        const int pageHeight = layout[QStringLiteral("cssContentSize")][QStringLiteral("height")].toInt(height);
        parameters.insert(QStringLiteral("captureBeyondViewport"), true);
        parameters.insert(QStringLiteral("clip"), QJsonObject{{QStringLiteral("x"), 0}, {QStringLiteral("y"), 0},
                                                              {QStringLiteral("width"), width},
                                                              {QStringLiteral("height"), qMax(height, pageHeight)},
                                                              {QStringLiteral("scale"), 1}});
    }
    const QByteArray png = QByteArray::fromBase64(
        call(QStringLiteral("Page.captureScreenshot"), parameters, 30000)[QStringLiteral("data")].toString().toLatin1());
    QFile file(path);
    // A failed capture leaves png empty, and the file is then not opened, so an earlier picture at
    // that path stays as it was.
    return !png.isEmpty() && file.open(QIODevice::WriteOnly) && file.write(png) == png.size();
}

// Looks only at what earlier calls have already read; it does not read the pipe itself. The list
// is kept for the object's whole life, so repeated calls return the older events again.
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
    QFile log(m_home->filePath(QStringLiteral("output.log")));
    return log.open(QIODevice::ReadOnly) ? log.readAll().right(4000) : QByteArray();
}

bool HeadlessChromium::send(const QJsonObject &message)
{
    // Compact JSON writes a NUL inside a string as an escape, so the byte added here is the only
    // one and marks the message's end.
    const QByteArray bytes = QJsonDocument(message).toJson(QJsonDocument::Compact) + '\0';
    qsizetype written = 0;
    // A write may take only part of the message: of 100000 bytes the first may accept 65536, and
    // the next goes on with the remaining 34464. With no pipe open the loop is skipped and the
    // result is false.
    while (m_commands >= 0 && written < bytes.size()) {
        const ssize_t n = writeWithoutSignal(m_commands, bytes.constData() + written, size_t(bytes.size() - written));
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
    // Waits once, for at most 200 ms: call() with 5000 ms left comes back here repeatedly. A
    // negative time counts as 0, as poll() would take it for no limit.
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
    // Reads do not follow message borders. After one and a half messages, the first is filed and
    // the half stays in m_pending until its NUL arrives.
    m_pending.append(buffer, n);
    qsizetype end;
    while ((end = m_pending.indexOf('\0')) >= 0) {
        file(m_pending.left(end));
        m_pending.remove(0, end + 1);
    }
}

void HeadlessChromium::file(const QByteArray &message)
{
    // Only answers to commands carry an "id" at the top level. Text that is not valid JSON becomes
    // an empty object and lands among the events, where it matches no method name.
    const QJsonObject object = QJsonDocument::fromJson(message).object();
    if (object.contains(QStringLiteral("id")))
        m_replies.append(object);
    else
        m_events.append(object);
}
