/*
 * Checks the codeset in force and, unless it is UTF-8, replaces LC_CTYPE for the whole process.
 */
#include "util/Utf8Locale.h"

#include <QDebug>

#include <clocale>
#include <cstring>
#include <langinfo.h>

void useUtf8CharacterType()
{
    if (std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0)
        return;
    if (!std::setlocale(LC_CTYPE, "C.UTF-8"))
        qWarning() << Q_FUNC_INFO << "no UTF-8 character type; file names beyond ASCII will fail";
}
