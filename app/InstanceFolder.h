#pragma once

#include <QString>

#include <optional>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/un.h>

// The folder where a program folder's running instance keeps its lock and its command socket:
// the program folder's metadata/. It is opened once and then only used through its
// descriptor, so the lock and the socket are always those of the folder that was looked at,
// and a socket's address stays short however long the folder's path is.
class InstanceFolder
{
public:
    explicit InstanceFolder(const QString &path);
    ~InstanceFolder();
    InstanceFolder(const InstanceFolder &) = delete;
    InstanceFolder &operator=(const InstanceFolder &) = delete;

    // Opens the folder (following a symbolic link to it); with create it is made first when
    // missing. False with errorNumber() set when it cannot be opened. Opening an open folder
    // changes nothing.
    bool open(bool create);
    bool isOpen() const { return fd >= 0; }
    int descriptor() const { return fd; }
    QString path() const { return folderPath; }
    // errno of the last failed call.
    int errorNumber() const { return error; }

    // Of the open folder.
    uid_t owner() const;
    // True when accounts other than the owner may create or replace entries in it.
    bool isWritableByOthers() const;
    // Takes the group's and others' write permission off the folder; false with
    // errorNumber() set when that is not allowed.
    bool restrictToOwner();

    // The address of the socket called name in the folder, through the open descriptor.
    sockaddr_un socketAddress(const char *name) const;
    // The owner of the entry called name; empty when there is none.
    std::optional<uid_t> ownerOf(const char *name) const;
    // The owner of the folder at path, opened or not; empty when it cannot be looked at.
    std::optional<uid_t> ownerOnDisk() const;

private:
    QString folderPath;
    int fd = -1;
    int error = 0;
};
