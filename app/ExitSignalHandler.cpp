/*
 * Carries SIGTERM and SIGINT out of signal context into the Qt event loop through a non-blocking
 * pipe. The constructor opens the pipe before it installs the handlers, so a handler has a
 * descriptor to write to. The pipe outlives the object, and a later one in the same process reuses
 * it.
 */
#include "app/ExitSignalHandler.h"

#include "app/AppLog.h"

#include <QCoreApplication>
#include <QDebug>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

// One pipe per process: written by the signal handlers, read on the GUI thread.
int pipeFds[2] = {-1, -1};

extern "C" void handleExitSignal(int signal)
{
    // Only async-signal-safe calls here; SA_RESETHAND has already restored the default.
    const int saved = errno;
    const unsigned char number = static_cast<unsigned char>(signal);
    [[maybe_unused]] const ssize_t written = ::write(pipeFds[1], &number, 1);
    errno = saved;
}

void install(int signal)
{
    struct sigaction action = {};
    action.sa_handler = handleExitSignal;
    sigemptyset(&action.sa_mask);
    // SA_RESTART lets many interrupted system calls resume instead of failing with EINTR.
    action.sa_flags = SA_RESETHAND | SA_RESTART;
    ::sigaction(signal, &action, nullptr);
}

} // namespace

ExitSignalHandler::ExitSignalHandler(QObject *parent)
    : QObject(parent)
{
    // Without a pipe no handler is installed, and both signals keep the disposition they had.
    if (pipeFds[0] < 0 && ::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0) {
        qCWarning(zrimApp) << Q_FUNC_INFO << "cannot create the signal pipe";
        return;
    }
    auto *notifier = new QSocketNotifier(pipeFds[0], QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &ExitSignalHandler::readSignal);
    install(SIGTERM);
    install(SIGINT);
}

ExitSignalHandler::~ExitSignalHandler()
{
    ::signal(SIGTERM, SIG_DFL);
    ::signal(SIGINT, SIG_DFL);
}

void ExitSignalHandler::readSignal()
{
    unsigned char number = 0;
    // The read end does not block: once the pipe is empty, read() returns -1 and the loop ends.
    while (::read(pipeFds[0], &number, 1) == 1) {
        if (number == SIGINT)
            qCDebug(zrimApp) << Q_FUNC_INFO << "Catching SIGINT, exiting cleanly";
        else if (number == SIGTERM)
            qCDebug(zrimApp) << Q_FUNC_INFO << "Catching SIGTERM, exiting cleanly";
        QCoreApplication::exit(0);
    }
}
