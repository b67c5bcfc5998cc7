#pragma once

// The torrent library hands UTF-8 paths to the system in the encoding of the process's
// character type; under a plain "C" environment every file name beyond ASCII would fail.
// Switches the character type (only) to UTF-8 when the environment's is something else.
// Call after the application object exists, which sets the locale from the environment.
void useUtf8CharacterType();
