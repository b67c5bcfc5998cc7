/*
 * Makes a private folder tree once, in the constructor, and afterwards hands out paths below the
 * same root. isolate() writes those paths into an environment the caller supplies; environment()
 * takes a copy of the test's own, passes it through isolate() and then settles the display.
 */
#include "ProgramEnvironment.h"

#include <QDir>
#include <QFile>

namespace {

const QString kHome = QStringLiteral("/home");
// Where the XDG homes lie inside HOME when nothing names them.
const QString kConfig = QStringLiteral("/home/.config");
const QString kData = QStringLiteral("/home/.local/share");
const QString kState = QStringLiteral("/home/.local/state");
const QString kCache = QStringLiteral("/home/.cache");

} // namespace

ProgramEnvironment::ProgramEnvironment(const QString &root)
    : root(root)
{
    // The empty root is tested first because the paths are plain concatenation: "" + "/tmp" would
    // be the system's own /tmp. The mode is set explicitly since mkpath() leaves it to the umask.
    valid = !root.isEmpty() && QDir().mkpath(tmpDir()) && QDir().mkpath(runtimeDir())
        && QFile::setPermissions(runtimeDir(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    for (const QString &folder : {kConfig, kData, kState, kCache})
        valid = valid && QDir().mkpath(root + folder);
    if (!valid)
        qWarning("cannot make the private folders of a program under %s", qPrintable(root));
}

QString ProgramEnvironment::tmpDir() const
{
    return root + QStringLiteral("/tmp");
}

QString ProgramEnvironment::runtimeDir() const
{
    return root + QStringLiteral("/runtime");
}

QString ProgramEnvironment::homeDir() const
{
    return root + kHome;
}

// insert() replaces a value already in env, so a caller that wants another HOME must set it after
// this call.
void ProgramEnvironment::isolate(QProcessEnvironment &env) const
{
    env.insert(QStringLiteral("TMPDIR"), tmpDir());
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir());
    env.insert(QStringLiteral("HOME"), homeDir());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), root + kConfig);
    env.insert(QStringLiteral("XDG_DATA_HOME"), root + kData);
    env.insert(QStringLiteral("XDG_STATE_HOME"), root + kState);
    env.insert(QStringLiteral("XDG_CACHE_HOME"), root + kCache);
    env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
}

QProcessEnvironment ProgramEnvironment::environment(bool display) const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    isolate(env);
    if (display) {
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    } else {
        // Removed by name because systemEnvironment() brings in the display of whoever runs the
        // tests.
        for (const char *name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
            env.remove(QLatin1String(name));
    }
    env.insert(QStringLiteral("QT_FORCE_STDERR_LOGGING"), QStringLiteral("1"));
    return env;
}
