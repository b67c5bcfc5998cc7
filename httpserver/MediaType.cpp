#include "httpserver/MediaType.h"

#include <array>
#include <utility>

namespace {

// Suffix (lower case) and media type. A browser plays a link in its tab only when the type is
// one it knows; a QuickTime file is an MPEG-4 file to every browser that plays it.
constexpr std::array<std::pair<const char *, const char *>, 48> types{{
    {"3g2", "video/3gpp2"},
    {"3gp", "video/3gpp"},
    {"aac", "audio/aac"},
    {"ac3", "audio/ac3"},
    {"asf", "video/x-ms-asf"},
    {"avi", "video/x-msvideo"},
    {"divx", "video/x-msvideo"},
    {"dv", "video/x-dv"},
    {"f4v", "video/mp4"},
    {"flac", "audio/flac"},
    {"flv", "video/x-flv"},
    {"m1v", "video/mpeg"},
    {"m2t", "video/mp2t"},
    {"m2ts", "video/mp2t"},
    {"m2v", "video/mpeg"},
    {"m4a", "audio/mp4"},
    {"m4b", "audio/mp4"},
    {"m4v", "video/mp4"},
    {"mka", "audio/x-matroska"},
    {"mkv", "video/x-matroska"},
    {"mov", "video/mp4"},
    {"mp2", "audio/mpeg"},
    {"mp3", "audio/mpeg"},
    {"mp4", "video/mp4"},
    {"mpe", "video/mpeg"},
    {"mpeg", "video/mpeg"},
    {"mpg", "video/mpeg"},
    {"mts", "video/mp2t"},
    {"mxf", "application/mxf"},
    {"oga", "audio/ogg"},
    {"ogg", "audio/ogg"},
    {"ogm", "video/ogg"},
    {"ogv", "video/ogg"},
    {"opus", "audio/ogg"},
    {"qt", "video/quicktime"},
    {"rm", "application/vnd.rn-realmedia"},
    {"rmvb", "application/vnd.rn-realmedia-vbr"},
    {"srt", "application/x-subrip"},
    {"torrent", MediaType::Torrent},
    {"ts", "video/mp2t"},
    {"vob", "video/mpeg"},
    {"vtt", "text/vtt"},
    {"wav", "audio/wav"},
    {"weba", "audio/webm"},
    {"webm", "video/webm"},
    {"wma", "audio/x-ms-wma"},
    {"wmv", "video/x-ms-wmv"},
    {"xvid", "video/x-msvideo"},
}};

// Whether suffix, in any letter case, is the lower-case ASCII text.
bool sameSuffix(QStringView suffix, const char *text)
{
    qsizetype i = 0;
    for (; text[i] != '\0'; ++i) {
        if (i == suffix.size() || suffix[i].toLower() != QLatin1Char(text[i]))
            return false;
    }
    return i == suffix.size();
}

} // namespace

const char *MediaType::ofFile(QStringView path)
{
    const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
    if (dot < 0 || path.indexOf(QLatin1Char('/'), dot) >= 0)
        return Unknown;
    const QStringView suffix = path.mid(dot + 1);
    for (const auto &[known, type] : types) {
        if (sameSuffix(suffix, known))
            return type;
    }
    return Unknown;
}
