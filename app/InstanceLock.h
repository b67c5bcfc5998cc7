#pragma once

#include <QString>

#include <optional>
#include <sys/types.h>

class InstanceFolder;

// The lock that makes one running instance per program folder: a POSIX write lock on
// instance.lock in the instance folder, held for as long as the instance runs. The kernel
// drops it when the process ends, however it ends, so a killed instance never blocks the
// next start. Only an account that may write the file (its owner, or root) can take it;
// every account can see who holds it.
//
// A POSIX lock belongs to the process, and closing any descriptor of the file drops it: a
// process keeps one InstanceLock per folder and opens the file nowhere else.
class InstanceLock
{
public:
    explicit InstanceLock(const InstanceFolder &folder);
    ~InstanceLock();
    InstanceLock(const InstanceLock &) = delete;
    InstanceLock &operator=(const InstanceLock &) = delete;

    enum class Result {
        Taken,  // this process holds it until the lock is destroyed
        Held,   // another process holds it
        Failed, // errorString() says why
    };
    // Tries once, without waiting. The file is made when missing (mode 0644); a file that does
    // not belong to the folder's owner is not used.
    Result tryLock();
    bool isTaken() const { return taken; }

    // The process that holds the lock now, 0 when it runs where this process cannot see its
    // number; empty when nobody holds it. Never takes the lock, and makes no file.
    std::optional<pid_t> holder() const;

    QString errorString() const { return error; }

private:
    bool openFile();

    const InstanceFolder &folder;
    int fd = -1;
    bool taken = false;
    QString error;
};
