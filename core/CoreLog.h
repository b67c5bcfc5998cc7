#pragma once

#include <QLoggingCategory>

// Category "zrim.core": the operator's operations and the HTTP service. Which lines are written,
// and how, the program decides at start: debug lines are off unless asked for.
Q_DECLARE_LOGGING_CATEGORY(zrimCore)
