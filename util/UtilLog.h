#pragma once

#include <QLoggingCategory>

// Category "zrim.util": the helpers every layer uses (file reads). Which lines are written, and
// how, the program decides at start: debug lines are off unless asked for.
Q_DECLARE_LOGGING_CATEGORY(zrimUtil)
