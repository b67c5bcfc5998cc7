#pragma once

#include <QLoggingCategory>

// Category "zrim.control": the commands of later launches. Which lines are written, and how, the
// program decides at start: debug lines are off unless asked for.
Q_DECLARE_LOGGING_CATEGORY(zrimControl)
