#pragma once

#include <QLoggingCategory>

// Category "zrim.api": the remote-control listener, its gate and its calls. Which lines are
// written, and how, the program decides at start: debug lines are off unless asked for.
Q_DECLARE_LOGGING_CATEGORY(zrimApi)
