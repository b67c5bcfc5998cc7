#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <libtorrent/sha1_hash.hpp>

class HttpRequestHeader;
class HttpResponseHeader;

// A response producer: the connection calls readData() once to start and again each time the
// previous block has been written, and closes the connection on the first empty block.
// Producers live and run on the server thread.
class AbstractHttpFile
{
public:
    // Response states; 1 and 3 are not used.
    enum State {
        NotStarted = 0,
        HeaderReplied = 2,  // a header was produced, body blocks follow
        ReadStalled = 4,    // a body read returned nothing while bytes remained
        ContentReplied = 5, // the whole answer has been produced
        HttpReplied = 6,    // an empty block was produced; the answer is over
    };

    // A connection asks for up to this many blocks in a row, from the first block of the
    // answer on, and writes them together; a producer may prepare that many at once.
    static constexpr int BlocksPerWrite = 16;

    AbstractHttpFile(const AbstractHttpFile &) = delete;
    AbstractHttpFile &operator=(const AbstractHttpFile &) = delete;
    virtual ~AbstractHttpFile();

    // Replaces the content of out with the next block of the answer; empty when it is over.
    virtual void readData(QByteArray &out) = 0;

    // The part of the body still to send when it lies in a regular file, for a connection
    // that sends it straight from the file instead of asking readData() for blocks.
    struct FileRegion
    {
        int descriptor = -1;
        qint64 offset = 0;
        qint64 length = 0;
    };
    // Empty (length 0) unless the header has been produced and body bytes remain in a file.
    // readData() goes on from wherever regionSent() left the body.
    virtual FileRegion fileRegion() const;
    // bytes of the region have been sent: the body moves on by that much, as if readData()
    // had handed them out, and ends in ContentReplied after the last byte.
    virtual void regionSent(qint64 bytes);
    // The file ended before the region did (it shrank while sent): the answer ends short,
    // in ReadStalled.
    virtual void regionStalled();

    // The published media file whose bytes the body carries: its info-hash and path. None
    // (the all-zero hash) for an answer that sends no published file.
    struct ServedFile
    {
        lt::sha1_hash hash;
        QString movie;
    };
    virtual ServedFile servedFile() const;

    int state() const { return m_state; }
    // The answer is a 503 because the process had no descriptor left to open the file with:
    // a new producer may succeed once descriptors have been freed.
    bool lackedDescriptors() const { return m_lackedDescriptors; }
    // The request target, parsed as requestUrl() does; empty for an answer built without a
    // request.
    QUrl url() const;

    // The request target of the header, UTF-8-encoded and parsed as an encoded URL.
    static QUrl requestUrl(const HttpRequestHeader &header);
    // The canned 404 answer, header and body in one block.
    static QByteArray http404NotFound();
    // The canned 503 answer for a published file that exists but cannot be opened now.
    static QByteArray http503ServiceUnavailable();

protected:
    AbstractHttpFile() = default;
    explicit AbstractHttpFile(const HttpRequestHeader &header);

    void setState(State state) { m_state = state; }
    void setLackedDescriptors(bool lacked) { m_lackedDescriptors = lacked; }
    // The fields every generated header ends with, in their order, naming mediaType.
    static void addTrailingFields(HttpResponseHeader &header, const char *mediaType);

private:
    // Parsed only when asked for: the router has parsed it once already.
    QString m_target;
    int m_state = NotStarted;
    bool m_lackedDescriptors = false;
};
