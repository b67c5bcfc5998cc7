#pragma once

#include "httpserver/HttpAnswerCounts.h"
#include "httpserver/LiveAnswers.h"
#include "httpserver/PublishedFiles.h"

#include <QtGlobal>

#include <atomic>

// What the connections and answers of one server share with the object that owns it
// (TcpServerThread). It outlives every run of the server: the record and the count of bytes
// sent are kept across stop() and start().
struct HttpServerState
{
    // The published files: used by the server thread alone while one exists, and by the owner
    // only while none does (see TcpServerThread).
    PublishedFiles published;
    // Media-file bytes that file answers have handed out as blocks or sent straight from the
    // file. Added to on the server thread, read on any.
    std::atomic<quint64> bytesSent{0};
    // Accepted connections not yet gone. Changed on the server thread, read on any.
    std::atomic<int> liveConnections{0};
    // The answers sending a published file: the server thread's, like the record.
    LiveAnswers liveAnswers;
    // The answers begun, by status. Counted on the server thread, read on any.
    HttpAnswerCounts answers;
};
