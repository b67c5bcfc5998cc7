#pragma once

#include <QList>
#include <QPair>
#include <QString>

// The "name: value" fields of an HTTP header, in the order they were received or added.
// Names are compared without regard to letter case; a look-up takes the first field of a name.
class HttpHeaderFields
{
public:
    // The value of the first field called key; empty when there is none.
    QString value(const QString &key) const;
    bool contains(const QString &key) const;
    // Appends a field; an existing field of the same name keeps its place in front of it.
    void append(const QString &key, const QString &value);
    // Replaces the value of the first field called key in its place, or appends a new field.
    void set(const QString &key, const QString &value);
    // One "name: value" line per field, each ended by "\r\n".
    QString toText() const;

private:
    qsizetype indexOf(const QString &key) const;

    QList<QPair<QString, QString>> m_fields;
};
