#include "httpserver/HttpTorrentMetadata.h"

#include "httpserver/HttpRequestHeader.h"
#include "httpserver/HttpResponseHeader.h"
#include "httpserver/PublishedFiles.h"

#include <QDebug>

HttpTorrentMetadata::HttpTorrentMetadata(const HttpRequestHeader &header)
    : AbstractHttpFile(header)
{
    qDebug() << Q_FUNC_INFO << header.toString();
    qDebug() << Q_FUNC_INFO << "File path:" << url().path();

    m_file = openPublished(publishedTorrents(), header.value(QStringLiteral("torrent")));
}

HttpTorrentMetadata::~HttpTorrentMetadata() = default;

void HttpTorrentMetadata::readData(QByteArray &out)
{
    if (state() >= ContentReplied) {
        m_file.reset();
        out.clear();
        setState(HttpReplied);
        return;
    }
    if (!m_file) {
        out = http404NotFound();
    } else {
        HttpResponseHeader response(200, QStringLiteral("OK"));
        response.setValue(QStringLiteral("Content-Length"), QString::number(m_file->size()));
        addTrailingFields(response);
        // A file that cannot be read whole still goes out as far as it could be read.
        out = response.toString().toUtf8() + m_file->readAll();
    }
    setState(ContentReplied);
}
