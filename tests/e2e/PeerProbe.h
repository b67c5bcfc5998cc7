#pragma once

#include <QByteArray>

// Asks a BitTorrent listener whether it seeds a torrent, the way any peer would: a handshake
// for the info-hash on 127.0.0.1. A session answers with its own handshake for a torrent it
// has and closes the connection for one it does not.
namespace PeerProbe {

enum class Answer {
    Seeding,    // the handshake came back with the same info-hash
    NotSeeding, // the connection was closed or refused
    NoAnswer,   // nothing within the deadline
};

Answer ask(int port, const QByteArray &infoHash, int deadlineMs = 5000);

} // namespace PeerProbe
