/*
 * Picks user ids that the user database does not know and runs programs under them through
 * setpriv. unavailableReason() and closedFolderOnTheWay() tell beforehand whether that can work
 * here; prepare() and own() rely on root's rights.
 */
#include "OtherAccount.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr uid_t firstCandidate = 61234;

bool isKnown(uid_t uid)
{
    return ::getpwuid(uid) != nullptr;
}

} // namespace

OtherAccount::OtherAccount(int n)
    : id(firstCandidate)
{
    // Known ids are skipped without counting. For n = 1 with 61234 taken, 61235 counts as 0 and
    // 61236 as 1, so id ends at 61236.
    for (int unused = -1;; ++id) {
        if (!isKnown(id) && ++unused == n)
            break;
    }
}

QString OtherAccount::unavailableReason()
{
    if (::geteuid() != 0)
        return QStringLiteral("only root can run programs as other accounts");
    if (QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty())
        return QStringLiteral("setpriv (util-linux) is not installed");
    return {};
}

QString OtherAccount::closedFolderOnTheWay(const QString &path)
{
    // Climbs from path itself to the root, so the deepest closed folder is named; one that cannot
    // be examined counts as closed.
    for (QString folder = QFileInfo(path).absoluteFilePath(); !folder.isEmpty(); folder = QFileInfo(folder).path()) {
        struct stat info = {};
        if (::stat(QFile::encodeName(folder).constData(), &info) != 0 || !(info.st_mode & S_IXOTH))
            return folder;
        if (folder == QLatin1String("/"))
            break;
    }
    return {};
}

void OtherAccount::prepare(QProcess &process, const QString &program, const QStringList &arguments) const
{
    process.setProgram(QStringLiteral("setpriv"));
    process.setArguments(QStringList{QStringLiteral("--reuid=%1").arg(id), QStringLiteral("--regid=%1").arg(id),
                                     QStringLiteral("--clear-groups"), QStringLiteral("--"), program}
                         + arguments);
}

bool OtherAccount::own(const QString &path) const
{
    const auto chown = [this](const QString &entry) {
        // lchown changes a symbolic link itself, never the file it leads to outside the folder.
        return ::lchown(QFile::encodeName(entry).constData(), id, id) == 0;
    };
    bool all = chown(path);
    QDirIterator it(path, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        all = chown(it.next()) && all;
    return all;
}
