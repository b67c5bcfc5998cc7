#include "resources/Pictures.h"

#include <QFile>

QString imagePath(const QString &name)
{
    return QStringLiteral(":/images/%1.png").arg(name);
}

QString flagPath(const QString &countryCode)
{
    const QString code = countryCode.trimmed().toLower();
    if (code.size() != 2 || !code.at(0).isLetter() || !code.at(1).isLetter())
        return {};
    return QStringLiteral(":/flags/%1.png").arg(code);
}

QIcon flagIcon(const QString &countryCode)
{
    const QString path = flagPath(countryCode);
    // QIcon of a missing file is not null, so the check keeps unknown codes really empty.
    if (path.isEmpty() || !QFile::exists(path))
        return {};
    return QIcon(path);
}
