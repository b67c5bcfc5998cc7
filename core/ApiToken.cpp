/*
 * Makes remote-control tokens and checks offered ones against a stored record. Both directions go
 * through saltedHash, so they agree on the input's order. The record carries its own salt, which
 * lets matches work from the record and the offered token alone.
 */
#include "core/ApiToken.h"

#include <QCryptographicHash>
#include <QRandomGenerator>
#include <QStringList>

namespace {

constexpr int tokenBytes = 32;
constexpr int saltBytes = 16;
const QLatin1String scheme("sha256");

QByteArray randomBytes(int count)
{
    QByteArray bytes(count, Qt::Uninitialized);
    // The system generator reads the kernel's random source: fit for secrets.
    QRandomGenerator::system()->generate(bytes.begin(), bytes.end());
    return bytes;
}

// The salt goes in first; changing the order would invalidate records already stored.
QByteArray saltedHash(const QByteArray &salt, const QByteArray &token)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(salt);
    hash.addData(token);
    return hash.result();
}

} // namespace

ApiToken::Made ApiToken::make()
{
    // The hash covers these 43 text characters, not the 32 raw bytes, so matches must be given the
    // token as it was shown.
    const QByteArray token =
        randomBytes(tokenBytes).toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    const QByteArray salt = randomBytes(saltBytes);
    const QString record = scheme + QLatin1Char(':') + QString::fromLatin1(salt.toHex()) + QLatin1Char(':')
                         + QString::fromLatin1(saltedHash(salt, token).toHex());
    return {QString::fromLatin1(token), record};
}

bool ApiToken::matches(const QString &record, const QByteArray &token)
{
    const QStringList parts = record.split(QLatin1Char(':'));
    if (token.isEmpty() || parts.size() != 3 || parts[0] != scheme)
        return false;
    const QByteArray salt = QByteArray::fromHex(parts[1].toLatin1());
    const QByteArray expected = QByteArray::fromHex(parts[2].toLatin1());
    const QByteArray offered = saltedHash(salt, token);
    // Equal sizes also keep expected[i] in range below: a HASH cut to 62 digits decodes to 31
    // bytes against 32 and is refused.
    if (salt.isEmpty() || expected.size() != offered.size())
        return false;
    // Every byte is compared, whatever the first difference.
    unsigned char difference = 0;
    for (qsizetype i = 0; i < offered.size(); ++i)
        difference |= static_cast<unsigned char>(offered[i] ^ expected[i]);
    return difference == 0;
}
