#pragma once

#include "webapi/ApiMessage.h"

#include <optional>
#include <string>

// The dashboard's page and assets, compiled into the program under ":/dashboard/", and the
// country flags under ":/flags/". Any thread (resources are read-only).
class DashboardFiles
{
public:
    // The file a GET of path names ("/" is the page), with the content type of its suffix;
    // nothing for a path that names none (also one that would climb out of the folders).
    static std::optional<ApiResponse> file(const std::string &path);
    // The content type of a file name's suffix; "application/octet-stream" for others.
    static std::string contentType(const QString &fileName);
};
