#pragma once

// The torrent library hands UTF-8 paths to the system in the encoding of the process's
// character type; under a plain "C" environment every file name beyond ASCII would fail.
// Switches the character type (only) to UTF-8 when the environment's is something else.
// Call after the application object exists, which sets the locale from the environment.
// False when the character type is not UTF-8 and no UTF-8 one could be had.
bool useUtf8CharacterType();
