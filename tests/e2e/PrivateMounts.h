#pragma once

#include <QString>

// Tests that need a small file system of their own (a disk that fills up) mount a tmpfs.
// The test process first enters a mount namespace of its own, so that whatever it mounts is
// seen only by itself and the programs it starts, and vanishes with it, even after a crash.
namespace PrivateMounts {

// Call first in main, before any thread starts (the system refuses a new mount namespace to
// a process whose threads share its file-system state). Remembers why it failed, if it did.
void enter();
// Empty when tests may mount; else why they cannot.
QString unavailableReason();

// A tmpfs of the given size at path (an existing directory). False, with the reason.
bool mountTmpfs(const QString &path, qint64 bytes, QString *error);
bool unmount(const QString &path);
// Bytes free for an ordinary user of the file system that holds path; -1 when unknown.
qint64 freeBytes(const QString &path);
// Takes up all but leaveBytes of the free space of path's file system with the file at
// fillerPath (allocated, not written). False when that cannot be done.
bool fillUp(const QString &fillerPath, qint64 leaveBytes);

} // namespace PrivateMounts

// A test main for such tests: enters the namespace, then runs the test class as usual.
#define ZRIM_PRIVATE_MOUNTS_TEST_MAIN(TestClass)                                                   \
    int main(int argc, char *argv[])                                                               \
    {                                                                                              \
        PrivateMounts::enter();                                                                    \
        QCoreApplication application(argc, argv);                                                  \
        TestClass test;                                                                            \
        QTEST_SET_MAIN_SOURCE_PATH                                                                 \
        return QTest::qExec(&test, argc, argv);                                                    \
    }
