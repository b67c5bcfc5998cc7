/*
 * Two read-only rows, one per link, built in code on a grid. setLinks fills both fields, and each
 * copy button puts the present text of its own field on the clipboard. The fields are the only
 * place the links are kept, so a copy gives just what the box shows.
 */
#include "ui/FileShareWidget.h"

#include <QClipboard>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace {

QLineEdit *makeLinkEdit(const QString &name, QWidget *parent)
{
    auto *edit = new QLineEdit(parent);
    edit->setObjectName(name);
    edit->setReadOnly(true);
    return edit;
}

QPushButton *makeCopyButton(const QString &name, QWidget *parent)
{
    auto *button = new QPushButton(FileShareWidget::tr("Copy Link"), parent);
    button->setObjectName(name);
    return button;
}

} // namespace

FileShareWidget::FileShareWidget(QWidget *parent)
    : QWidget(parent)
{
    resize(430, 51);
    setWindowTitle(tr("Form"));

    auto *httpLabel = new QLabel(tr("HTTP Link:"), this);
    httpLabel->setObjectName(QStringLiteral("label"));
    p2pLineEdit = makeLinkEdit(QStringLiteral("p2pLineEdit"), this);
    p2pPushButton = makeCopyButton(QStringLiteral("p2pPushButton"), this);
    auto *zrimLabel = new QLabel(tr("ZRIM Link:"), this);
    zrimLabel->setObjectName(QStringLiteral("label_2"));
    magnetLineEdit = makeLinkEdit(QStringLiteral("magnetLineEdit"), this);
    magnetPushButton = makeCopyButton(QStringLiteral("magnetPushButton"), this);

    auto *grid = new QGridLayout(this);
    grid->setObjectName(QStringLiteral("gridLayout"));
    grid->setSpacing(5);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->addWidget(httpLabel, 0, 0);
    grid->addWidget(p2pLineEdit, 0, 2);
    // Column 1 is left without a widget in both rows; the fields sit in column 2 and the buttons
    // in column 3.
    grid->addWidget(p2pPushButton, 0, 3);
    grid->addWidget(zrimLabel, 1, 0);
    grid->addWidget(magnetLineEdit, 1, 2);
    grid->addWidget(magnetPushButton, 1, 3);

    connect(p2pPushButton, &QPushButton::clicked, this, &FileShareWidget::copyP2pLink);
    connect(magnetPushButton, &QPushButton::clicked, this, &FileShareWidget::copyMagnet);
}

void FileShareWidget::setLinks(const QString &httpLink, const QString &zrimLink)
{
    p2pLineEdit->setText(httpLink);
    // setText leaves the cursor at the end, which would scroll a link longer than the field to its
    // tail; position 0 brings its beginning into view.
    p2pLineEdit->setCursorPosition(0);
    magnetLineEdit->setText(zrimLink);
    magnetLineEdit->setCursorPosition(0);
}

void FileShareWidget::clear()
{
    // After this the copy buttons still work and put an empty text on the clipboard.
    setLinks(QString(), QString());
}

void FileShareWidget::copyP2pLink()
{
    QGuiApplication::clipboard()->setText(p2pLineEdit->text());
}

void FileShareWidget::copyMagnet()
{
    QGuiApplication::clipboard()->setText(magnetLineEdit->text());
}
