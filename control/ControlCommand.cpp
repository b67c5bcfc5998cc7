/*
 * Turns a command line into a ControlCommand, and a ControlCommand into text and back, so that one
 * process can hand a command to another. One table of words serves the parsing, the writing and
 * the error messages. Directories are made absolute while the caller's working directory is known,
 * and the text reader then insists on absolute ones. Bad input is reported in the returned value,
 * through its kind and error text, so a caller has to look at the kind before using the other
 * fields.
 */
#include "control/ControlCommand.h"

#include <QDir>

#include <array>
#include <utility>

namespace {

// The count must equal the number of rows: a smaller one does not compile, a larger one leaves
// rows with a null text, which an empty word would match. Kinds without a row have no word.
const std::array<std::pair<const char *, ControlCommand::Kind>, 11> words{{
    {"--help", ControlCommand::Help},
    {"--publish", ControlCommand::Publish},
    {"--update", ControlCommand::Update},
    {"--remove", ControlCommand::Remove},
    {"--links", ControlCommand::Links},
    {"--status", ControlCommand::Status},
    {"--failures", ControlCommand::Failures},
    {"--start-service", ControlCommand::StartService},
    {"--stop-service", ControlCommand::StopService},
    {"--api-token", ControlCommand::ApiToken},
    {"--exit", ControlCommand::Exit},
}};

const QStringList linkTypes{QStringLiteral("http"), QStringLiteral("magnet"), QStringLiteral("zrim")};

// The match is exact and case-sensitive. An empty word gives None, which is how a command line
// without a command comes out.
ControlCommand::Kind kindOf(const QString &word)
{
    for (const auto &[text, kind] : words) {
        if (word == QLatin1String(text))
            return kind;
    }
    return ControlCommand::None;
}

ControlCommand refused(ControlCommand::Kind kind, const QString &error)
{
    ControlCommand command;
    command.kind = kind;
    command.error = error;
    return command;
}

ControlCommand invalid(const QString &error)
{
    return refused(ControlCommand::Invalid, error);
}

// A mistyped command must not pass for a command line to forward: that would end silently.
// "--" alone and single-dash arguments ("-exit", Qt's own options) stay forwarded.
ControlCommand unknownOptionIn(const QStringList &arguments)
{
    // Looks at each argument, not just the first, but lets known words pass: "file --publish" is
    // forwarded, while "file --publsh" is refused.
    for (const QString &argument : arguments) {
        if (argument.startsWith(QLatin1String("--")) && argument.size() > 2 && kindOf(argument) == ControlCommand::None)
            return refused(ControlCommand::UnknownOption, QStringLiteral("Unknown option: %1").arg(argument));
    }
    return {};
}

} // namespace

QString ControlCommand::word() const
{
    for (const auto &[text, known] : words) {
        if (known == kind)
            return QLatin1String(text);
    }
    return {};
}

ControlCommand ControlCommand::fromArguments(const QStringList &arguments, const QString &workingDirectory)
{
    ControlCommand command;
    qsizetype first = 1;
    // The flag counts only in first place. value() gives an empty string past the end, so a bare
    // program name needs no size check. A second "--headless" is not in the table and ends as an
    // unknown option.
    if (arguments.value(first) == QLatin1String("--headless")) {
        command.headless = true;
        ++first;
    }
    command.kind = kindOf(arguments.value(first));
    if (command.kind == None) {
        ControlCommand forwarded = unknownOptionIn(arguments.mid(first));
        // The forwarded command is a new object, so the flag read above has to be copied into it.
        forwarded.headless = command.headless;
        return forwarded;
    }
    QStringList rest = arguments.mid(first + 1);
    const QString word = command.word();
    // Resolved here because the process that reads the text may run in another folder. With "/srv"
    // as working directory, "../media/" becomes "/media".
    const auto absolute = [&workingDirectory](const QString &dir) {
        return QDir::cleanPath(QDir(workingDirectory).absoluteFilePath(dir));
    };

    switch (command.kind) {
    case Publish:
    case Update:
    case Remove:
        if (rest.size() != 1 || rest.first().isEmpty())
            return invalid(QStringLiteral("%1 needs one directory").arg(word));
        command.directory = absolute(rest.first());
        break;
    case Links:
        command.linkType = QStringLiteral("http");
        // A first argument equal to a link type is taken as the type, so a directory named
        // "magnet" has to be given as "./magnet" or after a type.
        if (!rest.isEmpty() && linkTypes.contains(rest.first()))
            command.linkType = rest.takeFirst();
        // Whatever is left after the type can only be the directory; an empty one is refused
        // rather than read as all directories.
        if (rest.size() > 1 || (rest.size() == 1 && rest.first().isEmpty()))
            return invalid(QStringLiteral("--links takes a link type (http, magnet or zrim) and one directory at most"));
        if (!rest.isEmpty())
            command.directory = absolute(rest.first());
        break;
    case Help:
    case Status:
    case Failures:
    case StartService:
    case StopService:
    case ApiToken:
    case Exit:
        if (!rest.isEmpty())
            return invalid(QStringLiteral("%1 takes no arguments").arg(word));
        break;
    case None:
    case Invalid:
    case UnknownOption:
        break;
    }
    return command;
}

// The word, then the link type for --links, then the directory as the rest of the text, so
// a directory name with line breaks arrives whole.
QString ControlCommand::toText() const
{
    QString text = word();
    if (kind == Links)
        text += QLatin1Char('\n') + linkType;
    // For Links the break is written even when the directory is empty: "--links\nhttp\n" reads
    // back as type http with no directory.
    if (kind == Publish || kind == Update || kind == Remove || kind == Links)
        text += QLatin1Char('\n') + directory;
    return text;
}

// Reads what toText() writes, but checks it anew, since the text may come from elsewhere.
ControlCommand ControlCommand::fromText(const QString &text)
{
    const qsizetype firstBreak = text.indexOf(QLatin1Char('\n'));
    ControlCommand command;
    // Without a line break firstBreak is -1, and left(-1) returns the whole text, so a lone word
    // is still found.
    command.kind = kindOf(text.left(firstBreak));
    QString rest = firstBreak < 0 ? QString() : text.mid(firstBreak + 1);
    switch (command.kind) {
    case Publish:
    case Update:
    case Remove:
        if (!QDir::isAbsolutePath(rest))
            return invalid(QStringLiteral("%1 needs an absolute directory").arg(command.word()));
        // Taken whole, further line breaks included, and not cleaned again.
        command.directory = rest;
        return command;
    case Links: {
        // Only the first break separates type from directory; later ones belong to the directory
        // name.
        const qsizetype typeEnd = rest.indexOf(QLatin1Char('\n'));
        command.linkType = rest.left(typeEnd);
        command.directory = typeEnd < 0 ? QString() : rest.mid(typeEnd + 1);
        if (!linkTypes.contains(command.linkType)
            || (!command.directory.isEmpty() && !QDir::isAbsolutePath(command.directory)))
            return invalid(QStringLiteral("--links needs a link type and an absolute directory"));
        return command;
    }
    case Status:
    case Failures:
    case StartService:
    case StopService:
    case ApiToken:
    case Exit:
        // Even a trailing break counts as an argument: "--status\n" is refused.
        if (firstBreak >= 0)
            return invalid(QStringLiteral("%1 takes no arguments").arg(command.word()));
        return command;
    // Help has a word but is not accepted as text, so it gets the same answer as a word that is
    // not in the table.
    case Help:
    case None:
    case Invalid:
    case UnknownOption:
        break;
    }
    return invalid(QStringLiteral("Unknown command"));
}

QString ControlCommand::usage()
{
    return QStringLiteral(
        "Usage: zrim-source-server [--headless] [COMMAND]\n"
        "Without a command the program starts, or shows the running one. With --headless, or\n"
        "without a display, it starts without its window, driven by the commands below.\n"
        "Commands for the running instance:\n"
        "  --publish DIR      publish the media files of the directory (starts the program when\n"
        "                     none runs)\n"
        "  --update DIR       scan a public directory again\n"
        "  --remove DIR       stop publishing a directory\n"
        "  --links [http|magnet|zrim] [DIR]\n"
        "                     print the links of every published file, of all public directories\n"
        "                     or of DIR (default: http)\n"
        "  --status           print the running instance's figures\n"
        "  --failures         print the files that could not be published, with the reason\n"
        "  --start-service    start the HTTP service (as the Control menu's Start service)\n"
        "  --stop-service     stop the HTTP service; players and web seeds get no answer\n"
        "                     until it is started again\n"
        "  --api-token        print a new token for the remote-control API; it replaces the\n"
        "                     previous one, and only its hash is kept\n"
        "  --exit             end the running instance\n"
        "  --help             print this text\n"
        "Any other command line is handed to the running instance.\n"
        "Exit status: 0 when the command succeeded, 1 when it failed or no instance answered,\n"
        "2 for an unknown option.\n");
}
