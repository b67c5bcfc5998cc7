#pragma once

#include <QLoggingCategory>

// Category "zrim.publish": the catalogue, its loads and the creation of .torrent files. Which
// lines are written, and how, the program decides at start: debug lines are off unless asked for.
Q_DECLARE_LOGGING_CATEGORY(zrimPublish)
