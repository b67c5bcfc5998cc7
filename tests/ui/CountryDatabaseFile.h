#pragma once

#include <QString>

// Writes a country database in the legacy GeoIP format that places every address of
// 127.0.0.0/8 in one country (code such as "DE") and knows no other address, so peers on
// loopback get a flag. False when the code is unknown or the file cannot be written.
bool writeLoopbackCountryDatabase(const QString &path, const char *countryCode);
