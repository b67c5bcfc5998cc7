#pragma once

#include <QString>
#include <QtGlobal>

// The string hash of Qt 4 (unseeded), which names the files of the torrents folder:
// folders written by earlier releases are only found again with this exact function.
// "abc" gives 26499.
quint32 qt4StringHash(const QString &text);
