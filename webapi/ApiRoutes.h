#pragma once

#include "webapi/ApiMessage.h"

#include <functional>
#include <optional>

class SourceServerCore;

// Makes the answer on the listener's thread from what the core gave: serializing is kept
// off the core's thread.
using Deferred = std::function<ApiResponse()>;
// Called on the core's thread, once, with what makes the answer.
using CoreReply = std::function<void(Deferred)>;
// Runs on the core's thread, and replies then or later (the peers are collected away from
// it).
using CoreJob = std::function<void(SourceServerCore &core, const CoreReply &reply)>;

// What a request that has passed the gate leads to: an answer at once (a bad parameter, an
// unknown call), the events stream, or a job for the core.
struct ApiAction
{
    std::optional<ApiResponse> now;
    bool events = false;
    CoreJob job;
};

// The calls of the API and /metrics, by method and path. Parameters and bodies are read and
// checked on the listener's thread; only what is valid goes to the core.
namespace ApiRoutes {

// Whether the path is one of the calls or /metrics, which need the token.
bool isCallPath(const std::string &path);
ApiAction action(const ApiRequest &request);

// The deepest nesting of arrays and objects in a JSON text (strings looked past).
int jsonDepth(const QByteArray &text);
constexpr int maxJsonDepth = 8;
constexpr int maxPageLimit = 1000;

} // namespace ApiRoutes
