#pragma once

#include <QLoggingCategory>

// Category "zrim.update": the remote configuration document and program updates. Which lines are
// written, and how, the program decides at start: debug lines are off unless asked for.
Q_DECLARE_LOGGING_CATEGORY(zrimUpdate)
