#pragma once

#include "core/SourceServerCore.h"
#include "core/Transfers.h"

#include "webapi/JsonWriter.h"

#include <QJsonObject>
#include <QString>

// The JSON forms of the core's values, as the API's document describes them. Any thread.
namespace ApiJson {

QJsonObject status(const StatusFigures &figures, const QString &version);
QJsonObject directory(const DirectoryEntry &entry);
// The items of the long lists go straight into a writer.
void file(JsonWriter &out, const FileEntry &entry);
void transfer(JsonWriter &out, const TransferStatus &transfer);
void peer(JsonWriter &out, const PeerStatus &peer);
void viewer(JsonWriter &out, const HttpViewerStatus &viewer);
// With localAddresses, the machine's addresses to choose from.
QJsonObject options(const ServerOptions &options, const QStringList &localAddresses);

// Reads the fields of a PUT of options over the options in force: an empty text when every
// field is known and of its type and range, else what is wrong (nothing changed then).
QString readOptions(const QJsonObject &object, ServerOptions &options);

// "waiting", "published", "failed", and back (nothing for another text).
QString stateName(FileEntry::State state);
std::optional<FileEntry::State> stateFromName(const QString &name);

} // namespace ApiJson
