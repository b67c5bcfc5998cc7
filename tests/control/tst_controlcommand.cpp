/*
 * Fixes how command-line arguments become a ControlCommand, and how a command is turned into text
 * and read back. Qt Test runs each test once for every row of the function with the same name and
 * "_data". The first test covers parsing against a working directory, the second compares a
 * command with its copy read from text, and the third lists texts that have to be refused.
 * Throughout, a refused command has to carry an error message.
 */
#include "control/ControlCommand.h"

#include <QTest>

// Lets the kind be stored in a QVariant, which is how a test column holds its values.
Q_DECLARE_METATYPE(ControlCommand::Kind)

class TestControlCommand : public QObject
{
    Q_OBJECT

private slots:
    void argumentsBecomeACommand_data();
    void argumentsBecomeACommand();
    void textRoundTrip_data();
    void textRoundTrip();
    void textThatIsNoCommand_data();
    void textThatIsNoCommand();
};

void TestControlCommand::argumentsBecomeACommand_data()
{
    // The order of the columns has to match the order in which the row helper streams its values,
    // and the names and types have to match the QFETCH lines of the test.
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<ControlCommand::Kind>("kind");
    QTest::addColumn<QString>("directory");
    QTest::addColumn<QString>("linkType");

    const auto row = [](const char *name, QStringList args, ControlCommand::Kind kind,
                        const QString &dir = {}, const QString &type = {}) {
        // The first argument is the program's own path, as in a real launch, so the rows list only
        // what follows it.
        args.prepend(QStringLiteral("/opt/zrim/zrim-source-server"));
        QTest::newRow(name) << args << kind << dir << type;
    };
    // None means that the arguments hold no command and are passed on, which is no error.
    row("no arguments", {}, ControlCommand::None);
    row("anything else is forwarded", {"arg1", "arg2"}, ControlCommand::None);
    row("the updater's word stays forwarded", {"-exit"}, ControlCommand::None);
    row("publish relative", {"--publish", "films"}, ControlCommand::Publish, "/home/op/films");
    row("publish with trailing separator", {"--publish", "films/"}, ControlCommand::Publish, "/home/op/films");
    // The doubled slash, the "." and the final slash vanish, and "a/.." cancels out, which leaves
    // /srv/media/films.
    row("publish absolute, cleaned", {"--publish", "/srv//media/./a/../films/"}, ControlCommand::Publish,
        "/srv/media/films");
    row("publish the working directory", {"--publish", "."}, ControlCommand::Publish, "/home/op");
    // Relative paths are resolved against /home/op, so ".." gives /home.
    row("update parent", {"--update", ".."}, ControlCommand::Update, "/home");
    row("remove", {"--remove", "/srv/films"}, ControlCommand::Remove, "/srv/films");
    row("publish without directory", {"--publish"}, ControlCommand::Invalid);
    row("publish two directories", {"--publish", "a", "b"}, ControlCommand::Invalid);
    // An empty directory is refused and does not mean the working directory; that has to be
    // written as ".".
    row("publish empty directory", {"--publish", ""}, ControlCommand::Invalid);
    // Without a type the links are http, and an empty directory means that none was named.
    row("links default", {"--links"}, ControlCommand::Links, "", "http");
    row("links magnet", {"--links", "magnet"}, ControlCommand::Links, "", "magnet");
    row("links zrim of a directory", {"--links", "zrim", "films"}, ControlCommand::Links,
        "/home/op/films", "zrim");
    // A single word that is not a link type is taken as the directory, and the type falls back to
    // http.
    row("links of a directory", {"--links", "films"}, ControlCommand::Links, "/home/op/films", "http");
    row("links with too much", {"--links", "http", "a", "b"}, ControlCommand::Invalid);
    row("status", {"--status"}, ControlCommand::Status);
    // Commands that take no argument refuse one instead of ignoring it.
    row("status with argument", {"--status", "x"}, ControlCommand::Invalid);
    row("failures", {"--failures"}, ControlCommand::Failures);
    row("failures of a directory", {"--failures", "films"}, ControlCommand::Invalid);
    row("start service", {"--start-service"}, ControlCommand::StartService);
    row("stop service", {"--stop-service"}, ControlCommand::StopService);
    row("start service with a port", {"--start-service", "8080"}, ControlCommand::Invalid);
    row("stop service with argument", {"--stop-service", "now"}, ControlCommand::Invalid);
    row("api token", {"--api-token"}, ControlCommand::ApiToken);
    row("api token with argument", {"--api-token", "secret"}, ControlCommand::Invalid);
    // A beginning of a command, here of --start-service, does not count as the command.
    row("the words are whole", {"--start"}, ControlCommand::UnknownOption);
    row("a mistyped command", {"--stauts"}, ControlCommand::UnknownOption);
    // An unknown word with two dashes is refused in a later place too, while a known command is
    // obeyed only in the first: "arg --status" below is forwarded.
    row("an unknown option after an argument", {"film.torrent", "--verbose"}, ControlCommand::UnknownOption);
    row("an unknown option with a value", {"--port=8080"}, ControlCommand::UnknownOption);
    row("a command word after an argument stays forwarded", {"arg", "--status"}, ControlCommand::None);
    row("a lone double dash stays forwarded", {"--", "arg"}, ControlCommand::None);
    row("single-dash arguments stay forwarded", {"-x", "-exit", "-"}, ControlCommand::None);
    row("exit", {"--exit"}, ControlCommand::Exit);
    row("help", {"--help"}, ControlCommand::Help);
}

void TestControlCommand::argumentsBecomeACommand()
{
    QFETCH(QStringList, arguments);
    QFETCH(ControlCommand::Kind, kind);
    QFETCH(QString, directory);
    QFETCH(QString, linkType);
    const ControlCommand command = ControlCommand::fromArguments(arguments, QStringLiteral("/home/op"));
    QCOMPARE(command.kind, kind);
    QCOMPARE(command.directory, directory);
    QCOMPARE(command.linkType, linkType);
    // Ties the message to the kind in both directions: refused commands have one, and all others,
    // None included, have none.
    QCOMPARE(command.error.isEmpty(), kind != ControlCommand::Invalid && kind != ControlCommand::UnknownOption);
}

void TestControlCommand::textRoundTrip_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("publish") << QStringList{"p", "--publish", "/srv/films"};
    // Line breaks also separate the parts of the text form, so this path must not be cut in two at
    // its own.
    QTest::newRow("directory with a line break") << QStringList{"p", "--remove", "/srv/a\nb"};
    // The directory is empty here and has to come back empty.
    QTest::newRow("links of all") << QStringList{"p", "--links", "magnet"};
    QTest::newRow("links of one") << QStringList{"p", "--links", "zrim", "/srv/x"};
    QTest::newRow("status") << QStringList{"p", "--status"};
    QTest::newRow("failures") << QStringList{"p", "--failures"};
    QTest::newRow("start service") << QStringList{"p", "--start-service"};
    QTest::newRow("stop service") << QStringList{"p", "--stop-service"};
    QTest::newRow("api token") << QStringList{"p", "--api-token"};
    QTest::newRow("exit") << QStringList{"p", "--exit"};
}

void TestControlCommand::textRoundTrip()
{
    QFETCH(QStringList, arguments);
    // The directories in these rows are absolute, so the working directory given here does not
    // affect them.
    const ControlCommand sent = ControlCommand::fromArguments(arguments, QStringLiteral("/"));
    const ControlCommand received = ControlCommand::fromText(sent.toText());
    QCOMPARE(received.kind, sent.kind);
    QCOMPARE(received.directory, sent.directory);
    QCOMPARE(received.linkType, sent.linkType);
}

void TestControlCommand::textThatIsNoCommand_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("empty") << "";
    QTest::newRow("unknown word") << "--format\n/";
    // Text comes without a working directory to resolve against, so the path in it has to be
    // absolute already.
    QTest::newRow("relative directory") << "--publish\nfilms";
    QTest::newRow("no directory") << "--update";
    // After the word come the link type and then the directory, here an empty line; it is the type
    // that is refused.
    QTest::newRow("unknown link type") << "--links\nftp\n";
    // A valid argument, yet refused as text.
    QTest::newRow("help is answered by the launch itself") << "--help";
    QTest::newRow("stop service with more") << "--stop-service\n/";
    QTest::newRow("api token with more") << "--api-token\nsecret";
}

void TestControlCommand::textThatIsNoCommand()
{
    QFETCH(QString, text);
    const ControlCommand command = ControlCommand::fromText(text);
    // Even an unknown word is Invalid here, whereas an unknown option among the arguments is
    // UnknownOption.
    QCOMPARE(command.kind, ControlCommand::Invalid);
    QVERIFY(!command.error.isEmpty());
}

QTEST_GUILESS_MAIN(TestControlCommand)
#include "tst_controlcommand.moc"
