/*
 * Turns command-line text into typed libtorrent settings, and stop signals into a flag that a
 * program polls. The two parts share no state, but catchStopSignals() must run before
 * stopRequested() can report a signal.
 */
#include "SeedOptions.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>

namespace seedbench {

namespace {

std::atomic<bool> stopFlag{false};

void onStopSignal(int)
{
    // Only stores the flag, because very little else is allowed inside a signal handler.
    stopFlag = true;
}

} // namespace

bool applySetting(lt::settings_pack &pack, const std::string &assignment)
{
    // Splits at the first equals sign, so "a=b=c" gives the name "a" and the value "b=c".
    const std::size_t equals = assignment.find('=');
    if (equals == std::string::npos) {
        std::fprintf(stderr, "not name=value: %s\n", assignment.c_str());
        return false;
    }
    const std::string name = assignment.substr(0, equals);
    const std::string value = assignment.substr(equals + 1);
    const int key = lt::setting_by_name(name);
    if (key < 0) {
        std::fprintf(stderr, "unknown setting: %s\n", name.c_str());
        return false;
    }
    // The setting's index carries its type in some of its bits, which choose the matching setter.
    switch (key & lt::settings_pack::type_mask) {
    case lt::settings_pack::string_type_base:
        pack.set_str(key, value);
        return true;
    case lt::settings_pack::bool_type_base:
        pack.set_bool(key, value == "true" || value == "1");
        return true;
    default: {
        char *end = nullptr;
        // Base 0 also reads "0x10" as 16 and "010" as 8; "10k" stops at the k and is refused.
        const long number = std::strtol(value.c_str(), &end, 0);
        if (value.empty() || *end != '\0') {
            std::fprintf(stderr, "not a number: %s\n", assignment.c_str());
            return false;
        }
        pack.set_int(key, static_cast<int>(number));
        return true;
    }
    }
}

void catchStopSignals()
{
    std::signal(SIGTERM, onStopSignal);
    std::signal(SIGINT, onStopSignal);
}

bool stopRequested()
{
    return stopFlag;
}

} // namespace seedbench
