/*
 * Tests the control channel between processes: the test process claims a temporary program folder
 * and stays its instance, while later launches run the same executable again with --later. main
 * picks the role from the first argument; a child does the one operation its arguments name and
 * prints the outcome as text, which the tests compare, together with what the instance's signals
 * recorded. The tests share the folder and the channel claimed in initTestCase, and the test's
 * event loop has to run while a child waits for the instance. The silent and raw operations bypass
 * the ControlChannel client and write bytes to the socket, which shows how the instance itself
 * treats them.
 */
#include "app/ControlChannel.h"
#include "app/ControlFrame.h"
#include "app/InstanceFolder.h"
#include "app/RemoteRequest.h"

#include "OtherAccount.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <memory>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Limit for one child's run in launch and for one wait in rawConnection, so that a hang ends as a
// failed comparison and not as a stuck test.
constexpr int deadlineMs = 20000;

// What every entry of the folder is, to see that a launch wrote nothing there.
QStringList snapshot(const QString &folder)
{
    QStringList entries;
    // QDir::System brings sockets into the listing and QDir::Hidden the dot files; without them a
    // change to the instance's socket would go unseen.
    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // lstat describes a symbolic link itself, not its target. The zeroed struct gives an entry
        // that vanished meanwhile a defined line of zeros.
        struct stat info = {};
        ::lstat(QFile::encodeName(path).constData(), &info);
        // Path, owner, mode in octal, size and modification time in nanoseconds: 2 s and 5 ns
        // become 2000000005. The time shows a rewrite that keeps the size.
        entries.append(QStringLiteral("%1 %2 %3 %4 %5").arg(path).arg(info.st_uid).arg(info.st_mode, 0, 8)
                           .arg(info.st_size).arg(info.st_mtim.tv_nsec + info.st_mtim.tv_sec * 1000000000LL));
    }
    // The iterator promises no order; sorted lists can be compared directly.
    entries.sort();
    return entries;
}

} // namespace

// This process is the instance of a temporary program folder, over a plain QCoreApplication:
// the channel needs no widget. Later launches are this executable run again (laterLaunch).
class TestControlChannel : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    // Qt Test runs these slots in the order of declaration, all on the same claimed channel. A
    // slot ending in _data supplies the rows for the slot of the same name.
    void claimTakesTheFolder();
    void laterStartFindsTheInstance_data();
    void laterStartFindsTheInstance();
    void plainMessageIsAcknowledged();
    void requestGetsTheAnswer_data();
    void requestGetsTheAnswer();
    void requestWithoutAnyAnswerIsBounded();
    void silentConnectionsAreClosed();
    void otherAccountGetsNothing_data();
    void otherAccountGetsNothing();

private:
    // Runs this executable as a later launch in the program folder (as account when given),
    // while this instance's event loop serves it; what it printed.
    QString launch(const QStringList &arguments, const OtherAccount *account = nullptr);
    // Why other accounts cannot be used here; empty when they can.
    QString withoutOtherAccounts() const;

    // Declared first and so destroyed last: the channel is gone before the directory under it is
    // removed.
    QTemporaryDir root;
    QString folder;
    // Created in initTestCase, because it needs the folder's path, and kept to the end of the run.
    std::unique_ptr<ControlChannel> channel;
};

// Qt Test calls this once before the first test and runs no test when a check here fails, so the
// tests may rely on a claimed channel.
void TestControlChannel::initTestCase()
{
    QVERIFY(root.isValid());
    // Other accounts reach the folder and a copy of this executable.
    QVERIFY(QFile::setPermissions(root.path(), QFile::permissions(root.path()) | QFile::ExeOther | QFile::ReadOther));
    folder = root.filePath(QStringLiteral("program"));
    QVERIFY(QDir().mkpath(folder));
    // The copy lies beside the program folder, not in it. QFile::copy carries the permissions
    // over, so the copy can be executed like the original.
    QVERIFY(QFile::copy(QCoreApplication::applicationFilePath(), root.filePath(QStringLiteral("launch"))));
    channel = std::make_unique<ControlChannel>(folder);
    QCOMPARE(channel->claim(), ControlChannel::Claim::Claimed);
}

// The result is the child's standard output alone: the exit code is not looked at, and standard
// error is kept apart so that messages there cannot mix with the compared text. A child still
// running at the deadline is killed by QProcess's destructor.
QString TestControlChannel::launch(const QStringList &arguments, const OtherAccount *account)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::SeparateChannels);
    const QString program = root.filePath(QStringLiteral("launch"));
    // laterLaunch reads these by position: 1 is --later, 2 the folder, 3 the operation, 4 its
    // text, 5 a timeout in milliseconds.
    const QStringList all = QStringList{QStringLiteral("--later"), folder} + arguments;
    if (account) {
        account->prepare(child, program, all);
    } else {
        child.setProgram(program);
        child.setArguments(all);
    }
    child.start();
    // A child that cannot be started returns to NotRunning and ends the loop; the empty output
    // then equals no expected text.
    QElapsedTimer clock;
    clock.start();
    // The instance answers from its event loop, so the wait must keep the loop running.
    while (child.state() != QProcess::NotRunning && clock.elapsed() < deadlineMs)
        QTest::qWait(20);
    return QString::fromUtf8(child.readAllStandardOutput());
}

// The first obstacle found is returned and becomes the text of QSKIP: first what rules out other
// accounts in general, then a closed folder on the way to the program folder.
QString TestControlChannel::withoutOtherAccounts() const
{
    if (const QString reason = OtherAccount::unavailableReason(); !reason.isEmpty())
        return reason;
    if (const QString closed = OtherAccount::closedFolderOnTheWay(folder); !closed.isEmpty())
        return QStringLiteral("other accounts cannot enter %1").arg(closed);
    return {};
}

void TestControlChannel::claimTakesTheFolder()
{
    // Claiming again while already holding the folder succeeds; it does not report the instance as
    // a foreign one.
    QCOMPARE(channel->claim(), ControlChannel::Claim::Claimed);
    QVERIFY(QFile::exists(folder + QStringLiteral("/metadata/instance.lock")));
    struct stat info = {};
    QCOMPARE(::stat(QFile::encodeName(folder + QStringLiteral("/metadata/instance.socket")).constData(), &info), 0);
    QVERIFY(S_ISSOCK(info.st_mode));
    // The mask strips the file type bits. On Linux, connecting to a Unix socket needs write
    // permission on it, so 0600 already keeps other unprivileged accounts out.
    QCOMPARE(info.st_mode & 0777, 0600u);
}

void TestControlChannel::laterStartFindsTheInstance_data()
{
    // folder can be used in the rows below because data functions run after initTestCase.
    QTest::addColumn<bool>("otherAccount");
    QTest::addColumn<QString>("seen");
    QTest::newRow("same account: hands its command line over") << false << "running\n";
    QTest::newRow("another account: refused, naming the owner")
        << true << "refused\nThe ZRIM Source Server already runs in " + folder + " as account root.\n";
}

void TestControlChannel::laterStartFindsTheInstance()
{
    QFETCH(bool, otherAccount);
    QFETCH(QString, seen);
    // The row with the same account runs everywhere; the other one is skipped where a second
    // account cannot be used.
    if (const QString why = withoutOtherAccounts(); otherAccount && !why.isEmpty())
        QSKIP(qPrintable(why));
    const OtherAccount other;
    // Taken of root and not just of the program folder, so the executable's copy is compared as
    // well.
    const QStringList before = snapshot(root.path());
    QCOMPARE(launch({QStringLiteral("claim")}, otherAccount ? &other : nullptr), seen);
    QCOMPARE(snapshot(root.path()), before);
    // Asking whether an instance runs gives both accounts the same answer, even though the claim
    // of the other account is refused.
    QCOMPARE(launch({QStringLiteral("running")}, otherAccount ? &other : nullptr), QStringLiteral("yes\n"));
}

void TestControlChannel::plainMessageIsAcknowledged()
{
    QSignalSpy messages(channel.get(), &ControlChannel::messageReceived);
    QSignalSpy requests(channel.get(), &ControlChannel::requestReceived);
    // The text holds a line break to show that it arrives as one message with the break intact;
    // 5000 is the timeout handed to sendMessage.
    const QString seen = launch({QStringLiteral("message"), QStringLiteral("/path/zrim-source-server\n--exit"),
                                 QStringLiteral("5000")});
    QCOMPARE(seen, QStringLiteral("reached\n"));
    // Checked before at(0), which needs an element to exist.
    QCOMPARE(messages.size(), 1);
    QCOMPARE(messages.at(0).at(0).toString(), QStringLiteral("/path/zrim-source-server\n--exit"));
    QCOMPARE(requests.size(), 0);
}

void TestControlChannel::requestGetsTheAnswer_data()
{
    // how selects what the handler does, result is the first line the child prints, answer is all
    // that follows it.
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("result");
    QTest::addColumn<QString>("answer");
    // The handler builds "done: --status" from the text it received, so this answer also proves
    // that the request's text came through.
    QTest::newRow("success") << "now ok" << "answered ok" << "done: --status";
    QTest::newRow("failure") << "now failed" << "answered failed" << "done: --status";
    QTest::newRow("answer given later") << "later" << "answered ok" << "done: --status";
    // In this row and the next the handler gives no reply, so the failure and its text come from
    // the channel.
    QTest::newRow("dropped unanswered") << "drop" << "answered failed"
                                        << "The running instance did not handle the command.";
    QTest::newRow("nobody takes commands") << "none" << "answered failed"
                                           << "The running instance takes no commands.";
    // Long enough that the answer can hardly pass through the socket in one piece, so both ends
    // have to deal with partial transfers.
    QTest::newRow("long answer") << "long" << "answered ok" << QString(300000, QLatin1Char('x'));
}

void TestControlChannel::requestGetsTheAnswer()
{
    QFETCH(QString, how);
    QFETCH(QString, result);
    QFETCH(QString, answer);
    QSignalSpy messages(channel.get(), &ControlChannel::messageReceived);
    // Stays empty for "none", where nothing may be connected to requestReceived. A QSignalSpy on
    // that signal would be a receiver too, which is why this test spies on messages alone.
    QMetaObject::Connection handler;
    if (how != QLatin1String("none")) {
        handler = connect(channel.get(), &ControlChannel::requestReceived, this,
                          [how, answer](RemoteRequest *request) {
            // Copied out of the request before it is answered or deleted. In the "later" row the
            // timer has the request as its context, so it does not fire once the request is gone.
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

    const QString seen = launch({QStringLiteral("request"), QStringLiteral("--status"), QStringLiteral("10000")});
    // Otherwise the handler would stay on the shared channel and act on the next row's request as
    // well. For the empty connection of "none" this does nothing.
    disconnect(handler);

    // For the first row this is "answered ok\ndone: --status"; the child prints the answer without
    // a line break of its own.
    QCOMPARE(seen, result + QLatin1Char('\n') + answer);
    // A command is no forwarded command line: the window and the updater never see it.
    QCOMPARE(messages.size(), 0);
}

void TestControlChannel::requestWithoutAnyAnswerIsBounded()
{
    // Holds the request unanswered until after the child has ended.
    QList<RemoteRequest *> kept;
    const auto handler = connect(channel.get(), &ControlChannel::requestReceived, this,
                                 [&kept](RemoteRequest *request) { kept.append(request); });
    // The 1500 ms are the child's own limit, well below deadlineMs, so "no answer" is what the
    // child reports and not a launch cut short.
    const QString seen = launch({QStringLiteral("request"), QStringLiteral("--status"), QStringLiteral("1500")});
    disconnect(handler);
    QCOMPARE(seen, QStringLiteral("no answer\n"));
    QCOMPARE(kept.size(), 1);
    // The launch gave up; answering afterwards goes nowhere and harms nothing.
    kept.first()->reply(true, QStringLiteral("late"));
}

// Connections that bring nothing, or never the whole message, are dropped by the instance;
// the three wait at the same time.
void TestControlChannel::silentConnectionsAreClosed()
{
    QSignalSpy messages(channel.get(), &ControlChannel::messageReceived);
    QSignalSpy requests(channel.get(), &ControlChannel::requestReceived);
    // Nothing at all, two bytes, and a frame that announces 10 bytes but carries 3. The length 2
    // must be given, because a C string would end at its first zero byte.
    const QList<QByteArray> sent{QByteArray(), QByteArray("\0\0", 2), ControlFrame::frame(10, "abc")};
    std::vector<std::unique_ptr<QProcess>> children;
    for (const QByteArray &bytes : sent) {
        // QProcess can be neither copied nor moved; the pointers let the vector grow while the
        // processes stay where they are.
        auto &child = children.emplace_back(std::make_unique<QProcess>());
        // Zero bytes cannot stand in a command-line argument, so the bytes travel in hexadecimal,
        // two of them as "0000", and laterLaunch turns them back.
        child->start(root.filePath(QStringLiteral("launch")),
                     {QStringLiteral("--later"), folder, QStringLiteral("silent"), QString::fromLatin1(bytes.toHex())});
    }
    // Waiting here runs the event loop, which the instance needs to drop the connections. The
    // limit exceeds the 20 s after which a child gives up by itself, so a connection left open
    // shows in the child's output.
    QVERIFY(QTest::qWaitFor([&] {
        for (const auto &child : children) {
            if (child->state() != QProcess::NotRunning)
                return false;
        }
        return true;
    }, 3 * deadlineMs));
    for (const auto &child : children)
        QCOMPARE(child->readAllStandardOutput(), QByteArray("closed after 0 bytes\n"));
    QCOMPARE(messages.size(), 0);
    QCOMPARE(requests.size(), 0);
}

void TestControlChannel::otherAccountGetsNothing_data()
{
    // socketMode is set on the socket for the row, mode is the child's operation, seen its exact
    // output.
    QTest::addColumn<int>("socketMode");
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("seen");
    const QString named = "other account\nThe ZRIM Source Server in " + folder
        + " runs as account root: run the command as that account.\n";
    // Each row gets past one more barrier: the first meets the file mode, the second can connect
    // but meets the client's own check, the third skips the client and depends on the instance
    // refusing the peer.
    QTest::newRow("socket closed to others: the command names the owner") << 0600 << "request" << named;
    QTest::newRow("socket open to all: the command sends nothing to another account") << 0666 << "request" << named;
    QTest::newRow("socket open to all: another account is not served") << 0666 << "raw" << "closed after 0 bytes\n";
}

void TestControlChannel::otherAccountGetsNothing()
{
    QFETCH(int, socketMode);
    QFETCH(QString, mode);
    QFETCH(QString, seen);
    if (const QString why = withoutOtherAccounts(); !why.isEmpty())
        QSKIP(qPrintable(why));
    const QString socket = folder + QStringLiteral("/metadata/instance.socket");
    QCOMPARE(::chmod(QFile::encodeName(socket).constData(), mode_t(socketMode)), 0);
    QSignalSpy messages(channel.get(), &ControlChannel::messageReceived);
    QSignalSpy requests(channel.get(), &ControlChannel::requestReceived);
    const OtherAccount other;

    // The raw operation takes the text but ignores the timeout.
    const QString output = launch({mode, QStringLiteral("--exit"), QStringLiteral("5000")}, &other);
    // Put back before the comparisons: a failing QCOMPARE returns at once and would leave the
    // socket open to all for whatever follows.
    QCOMPARE(::chmod(QFile::encodeName(socket).constData(), 0600), 0);

    QCOMPARE(output, seen);
    QCOMPARE(messages.size(), 0);
    QCOMPARE(requests.size(), 0);
}

namespace {

void print(const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), stdout);
}

// Connects past every check of the channel, sends bytes and reads until the instance closes
// (or 20 s pass): how many bytes came back.
int rawConnection(const QString &folderPath, const QByteArray &bytes)
{
    // The tests see the printed line and not the return value, which is why the failures to open
    // and to connect are printed too.
    InstanceFolder folder(folderPath + QStringLiteral("/metadata"));
    if (!folder.open(false)) {
        print(QStringLiteral("cannot open the folder: %1\n").arg(qt_error_string(folder.errorNumber())));
        return 1;
    }
    const int descriptor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_un address = folder.socketAddress("instance.socket");
    if (::connect(descriptor, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        print(QStringLiteral("cannot connect: %1\n").arg(qt_error_string(errno)));
        return 1;
    }
    // With no bytes nothing is written and the connection stays silent. A short write counts as a
    // failure; the frames sent here are small enough for one call.
    if (!bytes.isEmpty() && ::write(descriptor, bytes.constData(), std::size_t(bytes.size())) != bytes.size())
        return 1;
    qint64 received = 0;
    for (;;) {
        pollfd wait = {descriptor, POLLIN, 0};
        // Each wait has the full 20 s again, so the limit applies to silence and not to the whole
        // connection. A timeout and a poll error both end here.
        if (::poll(&wait, 1, deadlineMs) != 1) {
            print(QStringLiteral("still open after %1 bytes\n").arg(received));
            return 0;
        }
        char buffer[4096];
        const ssize_t got = ::read(descriptor, buffer, sizeof buffer);
        // 0 is an orderly close, a negative value an error such as the reset Linux reports when
        // the peer closes with unread data. Both count as closed by the instance.
        if (got <= 0)
            break;
        received += got;
    }
    print(QStringLiteral("closed after %1 bytes\n").arg(received));
    return 0;
}

// The channel comes by reference and errorString is read in here, so in
// describe(channel.sendMessage(...), channel) the text belongs to the call just finished.
QString describe(ControlChannel::Reach reach, const ControlChannel &channel)
{
    switch (reach) {
    case ControlChannel::Reach::Reached:
        return QStringLiteral("reached\n");
    case ControlChannel::Reach::NoInstance:
        return QStringLiteral("no instance\n");
    case ControlChannel::Reach::OtherAccount:
        return QStringLiteral("other account\n") + channel.errorString() + QLatin1Char('\n');
    // Leaves the switch instead of returning, so the function ends with a return on every path;
    // without a default label the compiler can warn about an enumerator not handled.
    case ControlChannel::Reach::NoAnswer:
        break;
    }
    return QStringLiteral("no answer\n");
}

// A later launch in the program folder: arguments after --later are the folder, what to do
// and its arguments. Prints what it saw.
int laterLaunch(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    // value gives an empty string for an index that is not there, so claim and running work
    // without text or timeout, which then becomes 0.
    const QStringList arguments = QCoreApplication::arguments();
    const QString folder = arguments.value(2);
    const QString what = arguments.value(3);
    const QString text = arguments.value(4);
    const int timeoutMs = arguments.value(5).toInt();
    if (what == QLatin1String("silent"))
        return rawConnection(folder, QByteArray::fromHex(text.toLatin1()));
    if (what == QLatin1String("raw")) {
        // A well-formed request: the flag is combined with the payload's length, 6 for "--exit",
        // so that a refusal cannot be due to a broken frame.
        const QByteArray payload = text.toUtf8();
        return rawConnection(folder, ControlFrame::frame(ControlFrame::requestFlag | quint32(payload.size()), payload));
    }
    ControlChannel channel(folder);
    if (what == QLatin1String("claim")) {
        const ControlChannel::Claim claim = channel.claim();
        // errorString is printed for the refused claim alone; the other two results need no
        // explanation.
        print(claim == ControlChannel::Claim::Claimed   ? QStringLiteral("claimed\n")
              : claim == ControlChannel::Claim::Running ? QStringLiteral("running\n")
                                                        : QStringLiteral("refused\n") + channel.errorString() + '\n');
    } else if (what == QLatin1String("running")) {
        print(channel.isRunning() ? QStringLiteral("yes\n") : QStringLiteral("no\n"));
    } else if (what == QLatin1String("message")) {
        print(describe(channel.sendMessage(text, timeoutMs), channel));
    } else {
        // Any other operation is taken as a request. Both values are printed just when the
        // instance was reached.
        bool success = false;
        QString answer;
        const ControlChannel::Reach reach = channel.sendRequest(text, timeoutMs, &success, &answer);
        print(reach == ControlChannel::Reach::Reached
                  ? (success ? QStringLiteral("answered ok\n") : QStringLiteral("answered failed\n")) + answer
                  : describe(reach, channel));
    }
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    // Decided before Qt Test parses the arguments, since it would reject --later as an unknown
    // option.
    if (argc > 1 && qstrcmp(argv[1], "--later") == 0)
        return laterLaunch(argc, argv);
    QCoreApplication application(argc, argv);
    // The spies record the requests.
    qRegisterMetaType<RemoteRequest *>();
    TestControlChannel test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_controlchannel.moc"
