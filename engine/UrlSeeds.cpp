#include "engine/UrlSeeds.h"

#include "engine/EngineLog.h"

#include <QDebug>

#include <exception>
#include <set>

void replaceUrlSeeds(const lt::torrent_handle &handle, const std::vector<std::string> &urls)
{
    try {
        const std::set<std::string> current = handle.url_seeds();
        if (current == std::set<std::string>(urls.begin(), urls.end()))
            return;
        // All of them again, so that the saved list has the .torrent's order.
        for (const std::string &url : current)
            handle.remove_url_seed(url);
        for (const std::string &url : urls)
            handle.add_url_seed(url);
    } catch (const std::exception &error) {
        // Removed from the session meanwhile.
        qCDebug(zrimEngine) << Q_FUNC_INFO << error.what();
    }
}
