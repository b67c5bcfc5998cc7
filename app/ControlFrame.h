#pragma once

#include <QByteArray>
#include <QDataStream>
#include <QIODevice>

// What the control channel's two ends send each other, one message per connection.
// A message is a 32-bit big-endian length and that many bytes of UTF-8; the instance answers
// with one acknowledgement byte. A request sets the length's top bit; its answer is one status
// byte (acknowledgement for success, refusal for failure), a 32-bit big-endian length and that
// many bytes of UTF-8.
namespace ControlFrame {

constexpr char acknowledgement = '\x06';
constexpr char refusal = '\x15';
constexpr quint32 requestFlag = 0x80000000u;
constexpr qint64 maxMessageBytes = 1 << 20;
constexpr qint64 maxAnswerBytes = 64 << 20;

inline QByteArray frame(quint32 header, const QByteArray &payload)
{
    QByteArray bytes;
    QDataStream(&bytes, QIODevice::WriteOnly) << header;
    return bytes + payload;
}

} // namespace ControlFrame
