#pragma once

#include <QLoggingCategory>

// Category "zrim.engine": the BitTorrent session and its torrents. Which lines are written, and
// how, the program decides at start: debug lines are off unless asked for.
Q_DECLARE_LOGGING_CATEGORY(zrimEngine)
