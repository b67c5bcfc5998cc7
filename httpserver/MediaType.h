#pragma once

#include <QStringView>

// The media types that answers name in their content-type field.
namespace MediaType {

// A published .torrent file.
inline constexpr const char *Torrent = "application/x-bittorrent";
// A file whose suffix says nothing known.
inline constexpr const char *Unknown = "application/octet-stream";

// The media type of a file, from the suffix of its name or path (any letter case):
// "video/mp4" for "/films/A.MP4", Unknown when the suffix is not in the table or the name
// has none. The text is static.
const char *ofFile(QStringView path);

} // namespace MediaType
