/*
 * Encodes a generated ffmpeg pattern into a small H.264 file, which the sparse variant then
 * lengthens in place.
 */
#include "TestMedia.h"

#include <QFile>

namespace {

constexpr int kDeadlineMs = 120000;

} // namespace

ExternalTool::Result TestMedia::makeVideo(const QString &path, int seconds, const QString &source)
{
    // For testsrc2 and 4 seconds the input is testsrc2=size=320x240:rate=25:duration=4, and -g 25
    // gives a keyframe at least every second.
    return ExternalTool::run(
        QStringLiteral("ffmpeg"),
        {QStringLiteral("-nostdin"), QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error"),
         QStringLiteral("-y"), QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
         QStringLiteral("%1=size=320x240:rate=25:duration=%2").arg(source).arg(seconds),
         QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-preset"), QStringLiteral("ultrafast"),
         QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"), QStringLiteral("-g"), QStringLiteral("25"), path},
        kDeadlineMs);
}

ExternalTool::Result TestMedia::makeSparseVideo(const QString &path, qint64 size)
{
    // size must exceed what these 4 seconds encode to, or the resize below cuts the video short.
    ExternalTool::Result made = makeVideo(path, 4, QStringLiteral("smptebars"));
    if (!made.succeeded())
        return made;
    QFile file(path);
    // Growing a file by truncation leaves a hole: no block is written.
    if (!file.resize(size)) {
        // ffmpeg itself succeeded, so its result has to be turned into a failure here.
        made.exitCode = 1;
        made.error += "cannot grow " + path.toUtf8() + " to " + QByteArray::number(size) + " bytes: "
            + file.errorString().toUtf8();
    }
    return made;
}
