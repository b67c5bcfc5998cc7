#pragma once

#include <QString>
#include <QStringList>

#include <sys/types.h>

class QProcess;

// A local account other than the test's own, for programs run as it through setpriv. The
// suite runs as root, which may take any user id; ids without an entry in the user database
// stand for accounts that nobody uses.
class OtherAccount
{
public:
    // The n-th unused account (0, 1, ...).
    explicit OtherAccount(int n = 0);

    uid_t uid() const { return id; }
    // How the program names it: an id without a user name.
    QString name() const { return QStringLiteral("uid %1").arg(id); }

    // Why no other account can be used here (not root, no setpriv); empty when one can.
    static QString unavailableReason();
    // A folder on the way to path that other accounts cannot enter; empty when none is.
    static QString closedFolderOnTheWay(const QString &path);

    // Makes process run program with the arguments as this account, in no group.
    void prepare(QProcess &process, const QString &program, const QStringList &arguments) const;
    // Gives this account the file or folder and, for a folder, all it holds.
    bool own(const QString &path) const;

private:
    uid_t id;
};
