#pragma once

#include <QString>
#include <QStringList>

// A command line that drives a running instance from a shell:
//   --publish DIR, --update DIR, --remove DIR, --links [http|magnet|zrim] [DIR], --status,
//   --failures, --start-service, --stop-service, --api-token, --exit, --help; and --headless, which starts the
//   program without its window (alone, or before --publish DIR).
// A launch turns its arguments into a command (DIR made absolute against its own working
// directory and cleaned), sends it as text to the running instance, which reads it back and
// answers with a text. A command line with an option ("--" and a word) that is none of these
// is refused (UnknownOption); any other command line is no command.
class ControlCommand
{
public:
    enum Kind {
        None,    // not a command: forwarded and logged as before
        Invalid,       // a command word with wrong arguments; error says why
        UnknownOption, // an argument "--WORD" that is no command word; error names it
        Help,
        Publish,
        Update,
        Remove,
        Links,
        Status,
        Failures,     // the files that could not be published, with the reason
        StartService, // the window's "Start service"
        StopService,  // and "Stop service"
        ApiToken,     // a new remote-control token
        Exit,
    };

    Kind kind = None;
    QString directory; // absolute and clean; empty for --links of all directories
    QString linkType;  // "http", "magnet" or "zrim" (--links)
    QString error;
    // --headless came first: a start runs without a window.
    bool headless = false;

    // arguments as the program gets them, its own path first.
    static ControlCommand fromArguments(const QStringList &arguments, const QString &workingDirectory);
    // The text sent to the running instance, and back; a text that is no command gives Invalid.
    QString toText() const;
    static ControlCommand fromText(const QString &text);

    static QString usage();
    // The word of the command ("--publish", ...); empty for None and Invalid.
    QString word() const;

    // The exit status of a launch whose command line is refused as an unknown option.
    static constexpr int UsageErrorStatus = 2;
};
