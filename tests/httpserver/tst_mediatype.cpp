/*
 * Checks MediaType::ofFile against a table in which each row pairs a path with the type expected
 * for it. Part of the rows come from a list of known suffixes, each put into the same sample path;
 * the others are written out for letter case, dots and endings that have no type of their own. The
 * paths are plain strings, and the test creates no files for them.
 */
#include "httpserver/MediaType.h"

#include <QTest>

// The media type a file answer names, from the file's suffix.
class TestMediaType : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test ties the two slots together by name: ofFile_data fills the table, then ofFile runs
    // once for each row.
    void ofFile_data();
    void ofFile();
};

void TestMediaType::ofFile_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("type");
    const QList<std::pair<const char *, const char *>> suffixes = {
        {"mp4", "video/mp4"},        {"m4v", "video/mp4"},          {"mov", "video/mp4"},
        {"f4v", "video/mp4"},        {"mkv", "video/x-matroska"},   {"webm", "video/webm"},
        {"ts", "video/mp2t"},        {"m2ts", "video/mp2t"},        {"mts", "video/mp2t"},
        {"m2t", "video/mp2t"},       {"avi", "video/x-msvideo"},    {"divx", "video/x-msvideo"},
        {"xvid", "video/x-msvideo"}, {"flv", "video/x-flv"},        {"wmv", "video/x-ms-wmv"},
        {"asf", "video/x-ms-asf"},   {"mpg", "video/mpeg"},         {"mpeg", "video/mpeg"},
        {"mpe", "video/mpeg"},       {"m1v", "video/mpeg"},         {"m2v", "video/mpeg"},
        {"vob", "video/mpeg"},       {"3gp", "video/3gpp"},         {"3g2", "video/3gpp2"},
        {"ogv", "video/ogg"},        {"ogm", "video/ogg"},          {"qt", "video/quicktime"},
        {"dv", "video/x-dv"},        {"mxf", "application/mxf"},    {"rm", "application/vnd.rn-realmedia"},
        {"rmvb", "application/vnd.rn-realmedia-vbr"},
        {"mp3", "audio/mpeg"},       {"mp2", "audio/mpeg"},         {"m4a", "audio/mp4"},
        {"m4b", "audio/mp4"},        {"aac", "audio/aac"},          {"ac3", "audio/ac3"},
        {"flac", "audio/flac"},      {"ogg", "audio/ogg"},          {"oga", "audio/ogg"},
        {"opus", "audio/ogg"},       {"wav", "audio/wav"},          {"weba", "audio/webm"},
        {"wma", "audio/x-ms-wma"},   {"mka", "audio/x-matroska"},   {"vtt", "text/vtt"},
        {"srt", "application/x-subrip"}, {"torrent", "application/x-bittorrent"},
    };
    // The suffix doubles as the row's name, so a failure points at it: "mkv" tests
    // "/media/film.mkv" and expects "video/x-matroska".
    for (const auto &[suffix, type] : suffixes)
        QTest::newRow(suffix) << QStringLiteral("/media/film.%1").arg(QLatin1String(suffix)) << QByteArray(type);

    const QByteArray unknown = "application/octet-stream";
    QTest::newRow("upper case") << QStringLiteral("/media/FILM.MP4") << QByteArray("video/mp4");
    QTest::newRow("mixed case") << QStringLiteral("/media/film.MkV") << QByteArray("video/x-matroska");
    QTest::newRow("name alone") << QStringLiteral("film.webm") << QByteArray("video/webm");
    QTest::newRow("last suffix counts") << QStringLiteral("/media/film.mkv.mp4") << QByteArray("video/mp4");
    QTest::newRow("unknown suffix") << QStringLiteral("/media/film.xyz") << unknown;
    QTest::newRow("no suffix") << QStringLiteral("/media/film") << unknown;
    // The name must be split off from its folders first: here the last dot of the path belongs to
    // the folder, and "film" itself has no suffix.
    QTest::newRow("dot in a folder only") << QStringLiteral("/media.mp4/film") << unknown;
    QTest::newRow("ends in a dot") << QStringLiteral("/media/film.") << unknown;
    QTest::newRow("longer suffix") << QStringLiteral("/media/film.mp4x") << unknown;
    QTest::newRow("shorter suffix") << QStringLiteral("/media/film.mp") << unknown;
    // The escape takes exactly four digits, so the suffix is "mp", one non-ASCII letter and "4".
    // Dropping that letter on the way to ASCII would wrongly yield "mp4".
    QTest::newRow("non-ASCII suffix") << QStringLiteral("/media/film.mp\u00e44") << unknown;
    QTest::newRow("empty") << QString() << unknown;
}

void TestMediaType::ofFile()
{
    QFETCH(QString, path);
    QFETCH(QByteArray, type);
    QCOMPARE(QByteArray(MediaType::ofFile(path)), type);
}

QTEST_GUILESS_MAIN(TestMediaType)
#include "tst_mediatype.moc"
