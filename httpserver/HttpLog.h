#pragma once

#include <QLoggingCategory>

// Category "zrim.http": the HTTP server and its access log's writer. Which lines are written, and
// how, the program decides at start: debug lines are off unless asked for.
Q_DECLARE_LOGGING_CATEGORY(zrimHttp)
