/*
 * Looks up accounts in the user database and in /proc, falling back to a number or an empty result
 * when a lookup fails.
 */
#include "app/LocalAccount.h"

#include <QFile>

#include <pwd.h>
#include <unistd.h>

#include <vector>

QString accountName(uid_t uid)
{
    // sysconf() gives -1 when it has no limit to name.
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? std::size_t(size) : 16384);
    passwd entry{};
    passwd *found = nullptr;
    // An unknown uid also returns 0, but leaves found null.
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_name)
        return QString::fromLocal8Bit(found->pw_name);
    return QStringLiteral("uid %1").arg(uid);
}

std::optional<uid_t> processAccount(pid_t pid)
{
    if (pid <= 0)
        return std::nullopt;
    // "Uid:" lists the real, effective, saved and file-system user; the effective one is
    // what the process acts as.
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return std::nullopt;
    for (QByteArray line = status.readLine(4096); !line.isEmpty(); line = status.readLine(4096)) {
        if (!line.startsWith("Uid:"))
            continue;
        // "Uid: 1000 0 0 0" becomes the fields 1000, 0, 0, 0, and field 1 gives 0; a missing field
        // fails the conversion.
        const QList<QByteArray> fields = line.mid(4).simplified().split(' ');
        bool ok = false;
        const uint uid = fields.value(1).toUInt(&ok);
        return ok ? std::optional<uid_t>(uid_t(uid)) : std::nullopt;
    }
    return std::nullopt;
}
