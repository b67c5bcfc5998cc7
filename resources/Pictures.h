#pragma once

#include <QIcon>
#include <QString>

// Where the compiled-in pictures live.

// ":/images/NNN.png" for an image name such as "153" or "dialog-close".
QString imagePath(const QString &name);

// ":/flags/xx.png" for a two-letter country code in either letter case; empty for a code
// that is not two letters, so no lookup is made for it.
QString flagPath(const QString &countryCode);

// The flag of a country; an empty icon when the code names no picture.
QIcon flagIcon(const QString &countryCode);
