/*
 * Asks for the codeset first, so a UTF-8 environment's locale stays untouched.
 */
#include "util/Utf8Locale.h"

#include <clocale>
#include <cstring>
#include <langinfo.h>

bool useUtf8CharacterType()
{
    if (std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0)
        return true;
    return std::setlocale(LC_CTYPE, "C.UTF-8") != nullptr;
}
