#pragma once

#include <QProcessEnvironment>
#include <QString>

// What the program shares with every other program of its account, made private to one test:
// TMPDIR, XDG_RUNTIME_DIR (mode 0700, as the system makes it), HOME and the XDG config, data,
// cache and state homes inside it, all folders under one root. Without them the program
// would meet another test's instance (a single-instance lock or socket) or write into the
// account's own folders. The session bus of the account is left out as well.
class ProgramEnvironment
{
public:
    // Makes the folders under root, an existing folder; invalid, making nothing, for an empty
    // root.
    explicit ProgramEnvironment(const QString &root);

    bool isValid() const { return valid; }
    QString tmpDir() const;
    QString runtimeDir() const;
    QString homeDir() const;

    // Puts the private folders into env (and takes the session bus out of it).
    void isolate(QProcessEnvironment &env) const;
    // The test's own environment, isolated, for a program that logs to its standard error:
    // with display, on Qt's offscreen platform; without, with no display and no platform at
    // all.
    QProcessEnvironment environment(bool display = true) const;

private:
    QString root;
    bool valid = false;
};
