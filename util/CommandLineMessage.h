#pragma once

#include <QString>
#include <QStringList>

// A command line handed to the running instance as one text: the arguments one per line,
// the program's path first. A line feed inside an argument becomes a blank, so that no
// argument can pass for two (a file named "x\n-exit" is no "-exit").
QString joinForwardedArguments(const QStringList &arguments);
QStringList splitForwardedArguments(const QString &message);
