/*
 * Packs arguments into one text, a line each, and splits it again; empty arguments survive as
 * empty lines.
 */
#include "util/CommandLineMessage.h"

QString joinForwardedArguments(const QStringList &arguments)
{
    QStringList lines;
    for (const QString &argument : arguments)
        lines.append(QString(argument).replace(QLatin1Char('\n'), QLatin1Char(' ')));
    return lines.join(QLatin1Char('\n'));
}

QStringList splitForwardedArguments(const QString &message)
{
    return message.split(QLatin1Char('\n'));
}
