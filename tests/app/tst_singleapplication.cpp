/*
 * Tests messages and requests between two processes, with this executable playing both parts.
 * Without a special first argument, main makes the serving instance and runs the tests; launch
 * then starts the same binary with --send-message or --send-request, and that child contacts the
 * instance and prints the outcome. The first output line is the result and the rest is the answer,
 * so launch and sendAsLaterLaunch must agree on that format and on the argument order. Both sides
 * must use the same application name and the same TMPDIR.
 */
#include "app/SingleApplication.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cstdio>

namespace {

// Must exceed the timeouts given to the child, at most 10000 here, so that the child gives up by
// itself and can still print its result.
constexpr int deadlineMs = 20000;

// What a later launch saw: "answered", "not delivered" or "no answer"; for an answer
// "ok" or "failed" and the answer's text.
struct Launch
{
    // First output line, compared whole, for example "delivered" or "answered ok"; empty if the
    // child printed nothing.
    QString result;
    QString answer;
    qint64 elapsedMs = 0;
};

} // namespace

// Runs inside a SingleApplication of its own, under a private temporary folder.
class TestSingleApplication : public QObject
{
    Q_OBJECT

public:
    // Keeps a reference only; main declares the application before the test object, so it outlives
    // it.
    explicit TestSingleApplication(SingleApplication &application)
        : application(application)
    {
    }

private slots:
    // QtTest runs slots in declaration order, so this stays first: it makes the serving instance's
    // isRunning calls before any child is launched.
    void firstCallerClaimsTheName();
    void plainMessageIsAcknowledged();
    void requestGetsTheAnswer_data();
    void requestGetsTheAnswer();
    void requestWithoutAnyAnswerIsBounded();

private:
    // Runs this executable as a later launch that sends text (a request or, with plain, a
    // message) with the timeout, while this instance's event loop serves it.
    Launch launch(const QString &text, int timeoutMs, bool plain = false);

    SingleApplication &application;
};

Launch TestSingleApplication::launch(const QString &text, int timeoutMs, bool plain)
{
    // If the deadline passes, the destructor kills the child on return, and the result is whatever
    // it had printed by then.
    QProcess child;
    // Keeps warnings on standard error out of the lines parsed below.
    child.setProcessChannelMode(QProcess::SeparateChannels);
    // No shell is involved, so text with a line break arrives as one argument. The child reads the
    // text at index 2 and the timeout at index 3.
    child.start(QCoreApplication::applicationFilePath(),
                {plain ? QStringLiteral("--send-message") : QStringLiteral("--send-request"), text,
                 QString::number(timeoutMs), QStringLiteral("-platform"), QStringLiteral("offscreen")});
    QElapsedTimer clock;
    clock.start();
    // The instance answers from its event loop, so the wait must keep the loop running.
    while (child.state() != QProcess::NotRunning && clock.elapsed() < deadlineMs)
        QTest::qWait(20);
    Launch seen;
    seen.elapsedMs = clock.elapsed();
    const QStringList lines = QString::fromUtf8(child.readAllStandardOutput()).split(QLatin1Char('\n'));
    seen.result = lines.value(0);
    // Joining the remaining lines again restores an answer that has line breaks of its own.
    seen.answer = lines.mid(1).join(QLatin1Char('\n'));
    return seen;
}

void TestSingleApplication::plainMessageIsAcknowledged()
{
    // The spies must exist before launch, because the signals are emitted while it waits.
    QSignalSpy messages(&application, &SingleApplication::messageReceived);
    QSignalSpy requests(&application, &SingleApplication::requestReceived);
    const Launch seen = launch(QStringLiteral("/path/zrim-source-server\n--exit"), 5000, true);
    QCOMPARE(seen.result, QStringLiteral("delivered"));
    QCOMPARE(messages.size(), 1);
    QCOMPARE(messages.at(0).at(0).toString(), QStringLiteral("/path/zrim-source-server\n--exit"));
    QCOMPARE(requests.size(), 0);
}

void TestSingleApplication::requestGetsTheAnswer_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("result");
    QTest::addColumn<QString>("answer");
    QTest::newRow("success") << "now ok" << "answered ok" << "done: --status";
    QTest::newRow("failure") << "now failed" << "answered failed" << "done: --status";
    QTest::newRow("answer given later") << "later" << "answered ok" << "done: --status";
    // Deleting a request without a reply must still give the caller a failure at once, not leave
    // it waiting for its timeout.
    QTest::newRow("dropped unanswered") << "drop" << "answered failed"
                                        << "The running instance did not handle the command.";
    QTest::newRow("nobody takes commands") << "none" << "answered failed"
                                           << "The running instance takes no commands.";
    // Too long to count on arriving in a single read, so the pieces must be put together in full.
    QTest::newRow("long answer") << "long" << "answered ok" << QString(300000, QLatin1Char('x'));
}

void TestSingleApplication::requestGetsTheAnswer()
{
    QFETCH(QString, how);
    QFETCH(QString, result);
    QFETCH(QString, answer);
    QSignalSpy messages(&application, &SingleApplication::messageReceived);
    QMetaObject::Connection handler;
    // For "none" the signal stays unconnected. A spy on requestReceived would itself be a
    // connection, so this test watches messages only.
    if (how != QLatin1String("none")) {
        handler = connect(&application, &SingleApplication::requestReceived, this,
                          [how, answer](RemoteRequest *request) {
            // The request's text is part of the reply, so a matching answer proves that both
            // directions carried their content.
            const QString text = QStringLiteral("done: ") + request->text();
            if (how == QLatin1String("now ok") || how == QLatin1String("now failed"))
                request->reply(how == QLatin1String("now ok"), text);
            else if (how == QLatin1String("later"))
                QTimer::singleShot(300, request, [request, text] { request->reply(true, text); });
            else if (how == QLatin1String("drop"))
                delete request;
            else if (how == QLatin1String("long"))
                request->reply(true, answer);
        });
    }

    const Launch seen = launch(QStringLiteral("--status"), 10000);
    // Comes before the comparisons, which return on failure; a handler left connected would also
    // get the next row's request. For "none" the connection is empty and this does nothing.
    disconnect(handler);

    QCOMPARE(seen.result, result);
    QCOMPARE(seen.answer, answer);
    // A command is no forwarded command line: the window and the updater never see it.
    QCOMPARE(messages.size(), 0);
}

void TestSingleApplication::requestWithoutAnyAnswerIsBounded()
{
    // Holds the requests neither answered nor deleted, since deleting one would count as a failed
    // answer.
    QList<RemoteRequest *> kept;
    const auto handler = connect(&application, &SingleApplication::requestReceived, this,
                                 [&kept](RemoteRequest *request) { kept.append(request); });
    const Launch seen = launch(QStringLiteral("--status"), 1500);
    // The handler refers to the local list, so it must be gone before this function returns.
    disconnect(handler);
    QCOMPARE(seen.result, QStringLiteral("no answer"));
    QCOMPARE(kept.size(), 1);
    // The launch gave up; answering afterwards goes nowhere and harms nothing.
    kept.first()->reply(true, QStringLiteral("late"));
}

void TestSingleApplication::firstCallerClaimsTheName()
{
    QVERIFY(!application.isRunning());
    // Asking again must give the same result: the instance must not take its own claim for another
    // one.
    QVERIFY(!application.isRunning());
    // The running instance has nobody to deliver to.
    QVERIFY(!application.sendMessage(QStringLiteral("to myself"), 1000));
}

// The later launch: sends its text to the running test instance and prints what it saw.
int sendAsLaterLaunch(int argc, char *argv[])
{
    QCoreApplication core(argc, argv);
    SingleApplication application(QStringLiteral("velloran-test"));
    const QStringList arguments = QCoreApplication::arguments();
    const QString text = arguments.value(2);
    const int timeoutMs = arguments.value(3).toInt();
    // The parent doesn't look at the exit code; this line reaches it as a result that no test
    // expects, so the comparison fails.
    if (!application.isRunning()) {
        std::fputs("no instance\n", stdout);
        return 1;
    }
    QByteArray out;
    if (arguments.value(1) == QLatin1String("--send-message")) {
        out = application.sendMessage(text, timeoutMs) ? "delivered\n" : "not delivered\n";
    } else {
        // Filled in by sendRequest and printed for Answered alone; the other outcomes have no
        // answer to show.
        bool success = false;
        QString answer;
        switch (application.sendRequest(text, timeoutMs, &success, &answer)) {
        case SingleApplication::RequestResult::Answered:
            // No line break follows the answer, so the parent can compare it exactly.
            out = (success ? "answered ok\n" : "answered failed\n") + answer.toUtf8();
            break;
        case SingleApplication::RequestResult::NotDelivered:
            out = "not delivered\n";
            break;
        case SingleApplication::RequestResult::NoAnswer:
            out = "no answer\n";
            break;
        }
    }
    std::fwrite(out.constData(), 1, std::size_t(out.size()), stdout);
    return 0;
}

int main(int argc, char *argv[])
{
    // Decided before the temporary folder is made: a child must keep the TMPDIR it inherits, or it
    // would look for the instance in a folder of its own.
    if (argc > 1 && (qstrcmp(argv[1], "--send-request") == 0 || qstrcmp(argv[1], "--send-message") == 0))
        return sendAsLaterLaunch(argc, argv);
    QTemporaryDir tmp;
    // Set before the application objects exist, so that they and the child processes use the
    // private folder and cannot meet another run of this test.
    qputenv("TMPDIR", QFile::encodeName(tmp.path()));
    QCoreApplication core(argc, argv);
    SingleApplication application(QStringLiteral("velloran-test"));
    TestSingleApplication test(application);
    return QTest::qExec(&test, argc, argv);
}

#include "tst_singleapplication.moc"
