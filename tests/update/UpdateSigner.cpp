/*
 * Derives an Ed25519 key pair from one character and signs bytes or whole files with it, giving
 * keys and signatures as hex text.
 */
#include "UpdateSigner.h"

#include <QFile>

#include <libtorrent/kademlia/ed25519.hpp>

#include <array>

UpdateSigner::UpdateSigner(char seed)
{
    std::array<char, 32> bytes;
    // Equal seeds give equal key pairs, so a test can recreate a signer.
    bytes.fill(seed);
    std::tie(publicKey, secretKey) = lt::dht::ed25519_create_keypair(bytes);
}

QString UpdateSigner::publicKeyHex() const
{
    return QString::fromLatin1(QByteArray(publicKey.bytes.data(), int(publicKey.bytes.size())).toHex());
}

QString UpdateSigner::sign(const QByteArray &data) const
{
    const lt::dht::signature signature =
        lt::dht::ed25519_sign({data.constData(), data.size()}, publicKey, secretKey);
    // The 64 signature bytes become 128 hex digits.
    return QString::fromLatin1(QByteArray(signature.bytes.data(), int(signature.bytes.size())).toHex());
}

QString UpdateSigner::signFile(const QString &path) const
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return sign(file.readAll());
}
