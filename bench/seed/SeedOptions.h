#pragma once

#include <libtorrent/settings_pack.hpp>

#include <string>

// What the seed benchmark's programs share: settings given by name on the command line
// ("--set name=value", the library's own setting names) and the signal that ends a seeder.
namespace seedbench {

// Applies "name=value" to the pack; false (with a message) for an unknown name or a
// value of the wrong kind. Booleans are "true"/"false" or "1"/"0".
bool applySetting(lt::settings_pack &pack, const std::string &assignment);

// SIGTERM and SIGINT set a flag that stopRequested() reports.
void catchStopSignals();
bool stopRequested();

} // namespace seedbench
