/*
 * Answers in two calls: the first hands out the whole block, the second an empty one, on which the
 * connection closes.
 */
#include "httpserver/HttpBadRequest.h"

void HttpBadRequest::readData(QByteArray &out)
{
    if (state() >= ContentReplied) {
        out.clear();
        setState(HttpReplied);
        return;
    }
    out = answer();
    setState(ContentReplied);
}

QByteArray HttpBadRequest::answer()
{
    // The two HTML literals are 45 and 44 bytes, which Content-Length must match.
    return QByteArrayLiteral("HTTP/1.1 400 Bad Request\r\n"
                             "Content-Length: 89\r\n"
                             "Content-Type: text/html\r\n"
                             "Server: Nginx\r\n"
                             "\r\n"
                             "<html><head><title>Bad Request</title></head>"
                             "<body><h1>400 Bad Request</h1></body></html>");
}
