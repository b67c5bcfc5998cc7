/*
 * Verifies a downloaded file against an Ed25519 signature and names the outcome. check() goes from
 * the cheapest test to the dearest: key text, signature text, opening and mapping the file, then
 * the signature itself. The first failure decides the Result, which describe() turns into text.
 */
#include "update/UpdateSignature.h"

#include <QFile>

#include <libtorrent/kademlia/ed25519.hpp>
#include <libtorrent/kademlia/types.hpp>

#include <optional>

namespace {

// The bytes of exactly `size` hexadecimal digits, else nothing.
std::optional<QByteArray> fromHex(const QString &text, qsizetype digits)
{
    if (text.size() != digits)
        return std::nullopt;
    // QByteArray::fromHex skips characters that are not hexadecimal, so without this loop a bad
    // text would give fewer bytes than expected.
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (!((u >= '0' && u <= '9') || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F')))
            return std::nullopt;
    }
    return QByteArray::fromHex(text.toLatin1());
}

} // namespace

UpdateSignature::Result UpdateSignature::check(const QString &filePath, const QString &signatureHex,
                                               const QString &publicKeyHex)
{
    // The key is judged before the signature, so with both empty the answer is NoKey.
    if (publicKeyHex.isEmpty())
        return Result::NoKey;
    const auto key = fromHex(publicKeyHex, 2 * lt::dht::public_key::len);
    if (!key)
        return Result::MalformedKey;
    if (signatureHex.isEmpty())
        return Result::NoSignature;
    const auto signature = fromHex(signatureHex, 2 * lt::dht::signature::len);
    if (!signature)
        return Result::MalformedSignature;

    // Mapped rather than read: an update may be far larger than what we like to hold.
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly))
        return Result::Unreadable;
    const qint64 size = file.size();
    // A mapping of zero bytes fails, so an empty file is verified as an empty message instead of
    // being reported Unreadable.
    const char *bytes = "";
    if (size > 0) {
        // The mapping belongs to `file` and ends with it, so `file` must live until the
        // verification is done.
        bytes = reinterpret_cast<const char *>(file.map(0, size));
        if (!bytes)
            return Result::Unreadable;
    }
    // Both constructors take a bare pointer and read a fixed number of bytes; the exact digit
    // counts enforced above keep those reads inside the arrays.
    const bool valid = lt::dht::ed25519_verify(lt::dht::signature(signature->constData()),
                                               {bytes, static_cast<std::ptrdiff_t>(size)},
                                               lt::dht::public_key(key->constData()));
    return valid ? Result::Valid : Result::Mismatch;
}

QString UpdateSignature::describe(Result result)
{
    switch (result) {
    case Result::Valid:
        return {};
    case Result::NoKey:
        return QStringLiteral("no trusted key, the setting UpdatePublicKey is empty");
    case Result::MalformedKey:
        return QStringLiteral("the setting UpdatePublicKey is not 64 hexadecimal digits");
    case Result::NoSignature:
        return QStringLiteral("the update carries no signature");
    case Result::MalformedSignature:
        return QStringLiteral("the signature is not 128 hexadecimal digits");
    case Result::Unreadable:
        return QStringLiteral("the downloaded file cannot be read");
    case Result::Mismatch:
        return QStringLiteral("the signature does not match the downloaded file");
    }
    return {};
}
