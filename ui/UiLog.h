#pragma once

#include <QLoggingCategory>

// Category "zrim.ui": the window and its pages. Which lines are written, and how, the program
// decides at start: debug lines are off unless asked for.
Q_DECLARE_LOGGING_CATEGORY(zrimUi)
