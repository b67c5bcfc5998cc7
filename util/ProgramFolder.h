#pragma once

#include <QString>

// The folder of the executable: config.ini, metadata/ and torrents/ live there.
// Without an override it is the application's directory.
QString programFolder();

// Points programFolder() elsewhere (tests and benchmarks use a temporary folder);
// an empty text restores the application's directory.
void setProgramFolder(const QString &folder);
