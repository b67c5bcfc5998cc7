/*
 * Reads and writes the program's options in config.ini through one QSettings object, opened on the
 * file's real path. A getter looks its key up afresh, converts the stored text and falls back to a
 * default when the key is absent, so a changed value is seen by the next read even before it
 * reaches the disk. Conversion is silent, so a table pairs keys with a rule and with the getter
 * itself; unusableValues() walks it and reports stored text that breaks its rule, together with
 * the value in effect. Helpers ahead of the class find the settings file and the default media
 * folder.
 */
#include "app/ApplicationSettings.h"

#include "util/ProgramFolder.h"

#include <QDir>
#include <QFileInfo>
#include <QHostAddress>
#include <QHostInfo>
#include <QRegularExpression>
#include <QSettings>
#include <QStorageInfo>

#include <algorithm>
#include <limits>

namespace {

// Keeps the low 16 bits of the number. Text that is no unsigned number converts to 0, and a larger
// number wraps: 70000 is 65536 + 4464, so it gives 4464. Such values are reported only by
// unusableValues().
quint16 low16(const QVariant &value)
{
    return quint16(value.toUInt() & 0xFFFFu);
}

// A mounted volume that plays the part of a fixed drive: a local block device that is
// ready and writable, not a pseudo, removable-media or network file system.
bool isFixedVolume(const QStorageInfo &volume)
{
    // The device test below does not make this list redundant: a udf disc sits on a /dev/ node and
    // can be writable, so its type is what rules it out.
    static const QList<QByteArray> excluded = {
        "tmpfs", "devtmpfs", "overlay", "squashfs", "iso9660", "udf", "nfs", "nfs4",
        "cifs", "smb3", "smbfs", "fuse.sshfs", "9p", "ramfs", "proc", "sysfs"};
    return volume.isValid() && volume.isReady() && !volume.isReadOnly()
        && volume.device().startsWith("/dev/") && !excluded.contains(volume.fileSystemType());
}

// What a stored value must be to be used as it stands.
enum class Rule {
    Port,        // a whole number from 0 to 65535
    WholeNumber, // any whole number
    Boolean,     // true, false, 1 or 0
    PieceSize,   // 0 or a power of two (KiB)
    Positive,    // a whole number from 1
    Addresses,   // "host:port" items separated by commas
};

// Ties a key to its rule and to its getter. Calling the getter, instead of repeating its default
// here, keeps the warning in step with what the program really uses. The lambdas in the table
// capture nothing, which is what lets them convert to a plain function pointer.
struct ValueCheck
{
    const char *key;
    Rule rule;
    QString (*used)(const ApplicationSettings &settings); // the value the getter gives
};

QString number(int value)
{
    return QString::number(value);
}

QString boolean(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

// Every key whose getter turns an unusable text into something else without a word.
const ValueCheck valueChecks[] = {
    {"port", Rule::Port, [](const ApplicationSettings &s) { return number(s.port()); }},
    {"httpport", Rule::Port, [](const ApplicationSettings &s) { return number(s.httpPort()); }},
    {"ApiPort", Rule::Port, [](const ApplicationSettings &s) { return number(s.apiPort()); }},
    {"PieceSize", Rule::PieceSize, [](const ApplicationSettings &s) { return number(s.pieceSize()); }},
    {"singleFileUploadLimit", Rule::WholeNumber, [](const ApplicationSettings &s) { return number(s.singleFileUploadLimit()); }},
    {"singleFileConnectionsLimit", Rule::WholeNumber,
     [](const ApplicationSettings &s) { return number(s.singleFileConnectionsLimit()); }},
    {"singleFileSourceLimit", Rule::WholeNumber, [](const ApplicationSettings &s) { return number(s.singleFileSourceLimit()); }},
    {"useWhat", Rule::WholeNumber, [](const ApplicationSettings &s) { return number(s.useWhat()); }},
    {"exportLinksType", Rule::WholeNumber, [](const ApplicationSettings &s) { return number(s.exportLinksType()); }},
    {"AutoPublishSeconds", Rule::WholeNumber, [](const ApplicationSettings &s) { return number(s.autoPublishSeconds()); }},
    {"xmlConfigHours", Rule::WholeNumber, [](const ApplicationSettings &s) { return number(s.xmlConfigHours()); }},
    {"useTimeRange", Rule::Boolean, [](const ApplicationSettings &s) { return boolean(s.useTimeRange()); }},
    {"WebSeedInTorrents", Rule::Boolean, [](const ApplicationSettings &s) { return boolean(s.webSeedInTorrents()); }},
    {"AccessLogFiles", Rule::Positive, [](const ApplicationSettings &s) { return number(s.accessLogFiles()); }},
    {"AccessLogMegabytes", Rule::Positive, [](const ApplicationSettings &s) { return number(s.accessLogMegabytes()); }},
    {"DebugLog", Rule::Boolean, [](const ApplicationSettings &s) { return boolean(s.debugLog()); }},
    {"WebSeedMirrors", Rule::Addresses, [](const ApplicationSettings &s) {
         const QStringList mirrors = s.webSeedMirrors();
         // Without a word for the empty list the warning would end in a blank after "using".
         return mirrors.isEmpty() ? QStringLiteral("none") : mirrors.join(QLatin1Char(','));
     }},
};

// What a value of the rule should be, for the warning.
QString expected(Rule rule)
{
    switch (rule) {
    case Rule::Port:
        return QStringLiteral("a port from 0 to 65535");
    case Rule::WholeNumber:
        return QStringLiteral("a 32-bit whole number");
    case Rule::Boolean:
        return QStringLiteral("true or false");
    case Rule::PieceSize:
        return QStringLiteral("0 or a power of two (KiB)");
    case Rule::Positive:
        return QStringLiteral("a whole number from 1");
    case Rule::Addresses:
        return QStringLiteral("host:port addresses separated by commas");
    }
    // Reached only by a value outside the enumeration. The switch has no default, so a compiler
    // that checks enumerations can point out a newly added rule that lacks a text.
    return {};
}

// Judges the stored text, not the converted value, because after conversion a bad text can no
// longer be told from a real 0 or true.
bool follows(Rule rule, const QString &text)
{
    bool whole = false;
    // Parsing in 64 bits lets a number such as 3000000000 arrive intact, so that the ranges below
    // reject it. Text that is no number, empty text and anything beyond 64 bits leave whole false.
    const qlonglong value = text.trimmed().toLongLong(&whole);
    switch (rule) {
    case Rule::Port:
        return whole && value >= 0 && value <= 0xFFFF;
    case Rule::WholeNumber:
        return whole && value >= std::numeric_limits<int>::min() && value <= std::numeric_limits<int>::max();
    case Rule::PieceSize:
        // A power of two has a single bit set, which value - 1 clears: 1024 & 1023 is 0, while 768
        // & 767 is 512 and fails. Zero passes as well, and the upper bound is 1048576 KiB, or 1
        // GiB.
        return whole && value >= 0 && value <= (1 << 20) && (value & (value - 1)) == 0;
    case Rule::Positive:
        return whole && value >= 1 && value <= std::numeric_limits<int>::max();
    // QVariant::toBool() takes every text but an empty one, "0" and "false" as true, so a stored
    // "off" or "no" switches an option on. Accepting just these four words brings that to light.
    case Rule::Boolean:
        return QStringList{QStringLiteral("true"), QStringLiteral("false"), QStringLiteral("1"), QStringLiteral("0")}
            .contains(text.trimmed(), Qt::CaseInsensitive);
    case Rule::Addresses: {
        const QStringList items = text.split(QLatin1Char(','));
        // Empty items pass because webSeedMirrors() drops them anyway; a doubled or trailing comma
        // is not worth a warning.
        return std::all_of(items.cbegin(), items.cend(), [](const QString &item) {
            return item.trimmed().isEmpty() || ApplicationSettings::isServerAddress(item.trimmed());
        });
    }
    }
    return false;
}

// Picks the fixed volume with the largest total size, not the most free space, so the choice does
// not move as disks fill up. With "/" at 100 GB and "/data" at 500 GB the result is
// "/data/MediaFiles". If no volume qualifies, the folder lies in the program folder.
QString defaultDownloadDir()
{
    QString candidate = programFolder() + QLatin1Char('/');
    qint64 best = 0;
    for (const QStorageInfo &volume : QStorageInfo::mountedVolumes()) {
        // The comparison is strict, so of two volumes equal in size the first one listed stays,
        // and a volume of unknown or zero size is never taken.
        if (!isFixedVolume(volume) || volume.bytesTotal() <= best)
            continue;
        best = volume.bytesTotal();
        candidate = volume.rootPath();
        // The root volume's path is already "/", so an unconditional slash would give
        // "//MediaFiles".
        if (!candidate.endsWith(QLatin1Char('/')))
            candidate += QLatin1Char('/');
    }
    return candidate + QStringLiteral("MediaFiles");
}

// config.ini may be a link to where the settings live (the Debian package links it into
// /var/lib/zrim-source-server, beside the program's other state): the settings framework
// takes its lock file beside the path it is given and replaces the file through a new one
// there, so it is given the path the link leads to.
QString configPath()
{
    QFileInfo file(programFolder() + QStringLiteral("/config.ini"));
    // Follows a chain of links one step at a time, including a last link whose target does not
    // exist yet. The limit of 16 ends the loop when links point at each other; the path reached by
    // then is used as it is.
    for (int depth = 0; file.isSymLink() && depth < 16; ++depth)
        file.setFile(file.symLinkTarget());
    return file.filePath();
}

} // namespace

// The link is followed once, here. If it is pointed elsewhere later, this object goes on using the
// file it opened.
ApplicationSettings::ApplicationSettings()
    : settings(std::make_unique<QSettings>(configPath(), QSettings::IniFormat))
{
}

// Defined here because the header only forward-declares QSettings, and unique_ptr needs the
// complete type to delete it.
ApplicationSettings::~ApplicationSettings() = default;

// QSettings changes its value in memory at once and writes the file later, from the event loop or
// on destruction. A setter whose value must survive a crash has to call sync() itself, as
// setApiTokenHash() does.
void ApplicationSettings::store(const QString &key, const QVariant &value)
{
    settings->setValue(key, value);
}

QString ApplicationSettings::comment() const
{
    return settings->value(QStringLiteral("Comment")).toString();
}

int ApplicationSettings::pieceSize() const
{
    return settings->value(QStringLiteral("PieceSize"), 0).toInt();
}

quint16 ApplicationSettings::port() const
{
    return low16(settings->value(QStringLiteral("port"), 6881));
}

int ApplicationSettings::singleFileUploadLimit() const
{
    return settings->value(QStringLiteral("singleFileUploadLimit"), 0).toInt();
}

void ApplicationSettings::setSingleFileUploadLimit(int limit)
{
    store(QStringLiteral("singleFileUploadLimit"), limit);
}

int ApplicationSettings::singleFileConnectionsLimit() const
{
    return settings->value(QStringLiteral("singleFileConnectionsLimit"), 20).toInt();
}

void ApplicationSettings::setSingleFileConnectionsLimit(int limit)
{
    store(QStringLiteral("singleFileConnectionsLimit"), limit);
}

int ApplicationSettings::singleFileSourceLimit() const
{
    return settings->value(QStringLiteral("singleFileSourceLimit"), 25).toInt();
}

void ApplicationSettings::setSingleFileSourceLimit(int limit)
{
    store(QStringLiteral("singleFileSourceLimit"), limit);
}

int ApplicationSettings::useWhat() const
{
    return settings->value(QStringLiteral("useWhat"), 0).toInt();
}

void ApplicationSettings::setUseWhat(int which)
{
    store(QStringLiteral("useWhat"), which);
}

QString ApplicationSettings::domainName() const
{
    return settings->value(QStringLiteral("domainName")).toString();
}

void ApplicationSettings::setDomainName(const QString &name)
{
    store(QStringLiteral("domainName"), name);
}

QString ApplicationSettings::httpAddress() const
{
    const QString key = QStringLiteral("HttpAddress");
    // Tested with contains() instead of passing the fallback as a default value, since a default
    // argument would be computed, blocking lookup included, even when the key is stored.
    if (settings->contains(key))
        return settings->value(key).toString();
    const QHostInfo local = QHostInfo::fromName(QHostInfo::localHostName());
    for (const QHostAddress &address : local.addresses()) {
        if (address.protocol() == QAbstractSocket::IPv4Protocol)
            return address.toString();
    }
    return QStringLiteral("127.0.0.1");
}

void ApplicationSettings::setHttpAddress(const QString &address)
{
    store(QStringLiteral("HttpAddress"), address);
}

quint16 ApplicationSettings::httpPort() const
{
    return low16(settings->value(QStringLiteral("httpport"), 3200));
}

void ApplicationSettings::setHttpPort(quint16 port)
{
    // As an int the port is written to the INI file as plain digits.
    store(QStringLiteral("httpport"), int(port));
}

QByteArray ApplicationSettings::xmlCache() const
{
    const QByteArray stored = settings->value(QStringLiteral("xmlCache")).toByteArray();
    // An absent value skips qUncompress(), which would log a warning about input shorter than its
    // four-byte length header.
    return stored.isEmpty() ? stored : qUncompress(stored);
}

void ApplicationSettings::setXmlCache(const QByteArray &document)
{
    store(QStringLiteral("xmlCache"), qCompress(document));
}

int ApplicationSettings::exportLinksType() const
{
    return settings->value(QStringLiteral("exportLinksType"), 0).toInt();
}

void ApplicationSettings::setExportLinksType(int type)
{
    store(QStringLiteral("exportLinksType"), type);
}

bool ApplicationSettings::useTimeRange() const
{
    return settings->value(QStringLiteral("useTimeRange"), false).toBool();
}

void ApplicationSettings::setUseTimeRange(bool use)
{
    store(QStringLiteral("useTimeRange"), use);
}

QStringList ApplicationSettings::timeRange() const
{
    return settings->value(QStringLiteral("timeRange")).toStringList();
}

void ApplicationSettings::setTimeRange(const QStringList &range)
{
    store(QStringLiteral("timeRange"), range);
}

QStringList ApplicationSettings::movieExts() const
{
    // Unquoted commas make QSettings return a list, while a quoted value comes back as one string.
    // Joining and splitting again treats both alike: "MP4,MKV" gives mp4 and mkv either way.
    const QString joined =
        settings->value(QStringLiteral("MovieExts")).toStringList().join(QLatin1Char(','));
    // An unset or blank key must not become one empty suffix, which would match every
    // file without a suffix.
    if (joined.isEmpty())
        return {};
    return joined.toLower().split(QLatin1Char(','));
}

QString ApplicationSettings::downloadDir() const
{
    // The default is an argument, so the mounted volumes are listed on every call, even when the
    // key is stored. Callers in a loop should keep the result.
    return settings->value(QStringLiteral("downloadDir"), defaultDownloadDir()).toString();
}

bool ApplicationSettings::webSeedInTorrents() const
{
    return settings->value(QStringLiteral("WebSeedInTorrents"), true).toBool();
}

QStringList ApplicationSettings::webSeedMirrors() const
{
    QStringList mirrors;
    for (const QString &item : settings->value(QStringLiteral("WebSeedMirrors")).toStringList()) {
        const QString address = item.trimmed();
        // The duplicate test compares exact text after trimming: "a:80, a:80" gives one entry, but
        // "A:80" and "a:80" stay two.
        if (isServerAddress(address) && !mirrors.contains(address))
            mirrors.append(address);
    }
    return mirrors;
}

void ApplicationSettings::setWebSeedMirrors(const QStringList &mirrors)
{
    // An empty list would be written as "@Invalid()".
    if (mirrors.isEmpty())
        settings->remove(QStringLiteral("WebSeedMirrors"));
    else
        store(QStringLiteral("WebSeedMirrors"), mirrors);
}

bool ApplicationSettings::isServerAddress(const QString &text)
{
    // The host part without brackets admits no colon, so a bare IPv6 address cannot be confused
    // with a host and its port.
    static const QRegularExpression form(
        QStringLiteral("^(\\[[0-9A-Fa-f:.]+\\]|[A-Za-z0-9_][A-Za-z0-9_.-]*):([0-9]{1,5})$"));
    const QRegularExpressionMatch match = form.match(text);
    if (!match.hasMatch())
        return false;
    // At most five digits were matched, so the conversion cannot overflow; 99999 gets this far and
    // fails the range test.
    const int port = match.captured(2).toInt();
    const QString host = match.captured(1);
    const bool bracketed = host.startsWith(QLatin1Char('['));
    return port >= 1 && port <= 0xFFFF
           && (!bracketed || QHostAddress(host.mid(1, host.size() - 2)).protocol() == QAbstractSocket::IPv6Protocol);
}

int ApplicationSettings::autoPublishSeconds() const
{
    // The default of 10 is for an absent key only. Unreadable text converts to 0, the value that
    // turns watching off.
    return settings->value(QStringLiteral("AutoPublishSeconds"), 10).toInt();
}

QString ApplicationSettings::xmlConfigUrl() const
{
    return settings->value(QStringLiteral("xmlConfigUrl")).toString();
}

int ApplicationSettings::xmlConfigHours() const
{
    return settings->value(QStringLiteral("xmlConfigHours"), 6).toInt();
}

QString ApplicationSettings::updatePublicKey() const
{
    return settings->value(QStringLiteral("UpdatePublicKey")).toString();
}

QString ApplicationSettings::accessLog() const
{
    const QString path = settings->value(QStringLiteral("AccessLog")).toString().trimmed();
    if (path.isEmpty() || path.compare(QLatin1String("off"), Qt::CaseInsensitive) == 0)
        return {};
    // An absolute path comes back unchanged; a relative one such as "logs/access.log" is placed
    // under the program folder, whatever the working directory is.
    return QDir(programFolder()).absoluteFilePath(path);
}

int ApplicationSettings::accessLogFiles() const
{
    // The lower bound also catches unreadable text, which converts to 0: "abc" gives 1 file, not
    // the default of 5.
    return std::max(settings->value(QStringLiteral("AccessLogFiles"), 5).toInt(), 1);
}

int ApplicationSettings::accessLogMegabytes() const
{
    return std::max(settings->value(QStringLiteral("AccessLogMegabytes"), 10).toInt(), 1);
}

bool ApplicationSettings::debugLog() const
{
    return settings->value(QStringLiteral("DebugLog"), false).toBool();
}

quint16 ApplicationSettings::apiPort() const
{
    // Unreadable text gives 0 here, which means no listener rather than the default port.
    return low16(settings->value(QStringLiteral("ApiPort"), 3201));
}

QString ApplicationSettings::apiAddress() const
{
    const QString address = settings->value(QStringLiteral("ApiAddress")).toString().trimmed();
    // A key stored blank counts as absent, unlike in httpAddress(), where an empty text is kept.
    return address.isEmpty() ? QStringLiteral("127.0.0.1") : address;
}

QStringList ApplicationSettings::apiHosts() const
{
    QStringList hosts;
    // Joined and split again so that a quoted list works like an unquoted one: "a, b,,c" gives a,
    // b and c in both forms.
    for (const QString &host : settings->value(QStringLiteral("ApiHosts")).toStringList().join(QLatin1Char(',')).split(QLatin1Char(','))) {
        if (!host.trimmed().isEmpty())
            hosts.append(host.trimmed());
    }
    return hosts;
}

QString ApplicationSettings::apiTokenHash() const
{
    return settings->value(QStringLiteral("ApiTokenHash")).toString();
}

void ApplicationSettings::setApiTokenHash(const QString &hash)
{
    store(QStringLiteral("ApiTokenHash"), hash);
    // A token printed for the operator must work after a crash too, and the old one never.
    settings->sync();
}

QString ApplicationSettings::metadataDir() const
{
    return programFolder() + QStringLiteral("/metadata");
}

QStringList ApplicationSettings::unusableValues() const
{
    QStringList warnings;
    // Warnings come out in the order of the table, and a key that is not in it is not checked. A
    // new getter that converts its text needs a row there.
    for (const ValueCheck &check : valueChecks) {
        const QString key = QLatin1String(check.key);
        if (!settings->contains(key))
            continue;
        // A value with commas reads as a list.
        const QString found = settings->value(key).toStringList().join(QLatin1Char(','));
        if (follows(check.rule, found))
            continue;
        // With port=70000 this reads "config.ini: port=70000 cannot be used (not a port from 0 to
        // 65535); using 4464". The four texts go into one arg() call, which replaces the markers
        // in a single pass, so a "%3" inside a stored value is left as it is.
        warnings.append(QStringLiteral("config.ini: %1=%2 cannot be used (not %3); using %4")
                            .arg(key, found, expected(check.rule), check.used(*this)));
    }
    return warnings;
}
