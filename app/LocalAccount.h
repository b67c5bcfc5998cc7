#pragma once

#include <QString>

#include <optional>
#include <sys/types.h>

// The local accounts that meet at a program folder, named for the operator.

// The account's user name ("zrim"), or "uid N" when the system has no name for it.
QString accountName(uid_t uid);

// The effective user of a running process; empty when the process is gone or hidden.
std::optional<uid_t> processAccount(pid_t pid);
