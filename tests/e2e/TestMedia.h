#pragma once

#include "ExternalTool.h"

#include <QString>

// Real video files made by ffmpeg from its own test sources, so that players have something
// true to read: H.264 in the container the file's suffix names (.mp4 keeps its index at the
// end, as ffmpeg writes it, so a player needs a byte range to find it).
namespace TestMedia {

// seconds of 320x240 at 25 frames per second; source is one of ffmpeg's test patterns
// ("testsrc", "testsrc2", "smptebars", "rgbtestsrc", ...), so that files differ.
ExternalTool::Result makeVideo(const QString &path, int seconds, const QString &source = QStringLiteral("testsrc2"));

// A real video of a few seconds followed by a hole up to size bytes: a large file that costs
// no disk space. Players read its header and frames; the rest reads as zeros.
ExternalTool::Result makeSparseVideo(const QString &path, qint64 size);

} // namespace TestMedia
