#pragma once

#include <QLoggingCategory>

// Category "zrim.app": the single-instance channel, the exit signals and the program's own start
// and stop. Which lines are written, and how, the program decides at start: debug lines are off
// unless asked for.
Q_DECLARE_LOGGING_CATEGORY(zrimApp)
