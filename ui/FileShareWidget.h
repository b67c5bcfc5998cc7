#pragma once

#include <QWidget>

class QLineEdit;
class QPushButton;

// The link box under the directory page's file tree: the HTTP link and the zrim link of the
// file last clicked, each with a button that copies it to the clipboard.
class FileShareWidget : public QWidget
{
    Q_OBJECT

public:
    explicit FileShareWidget(QWidget *parent = nullptr);

    // Shows both links from their first character.
    void setLinks(const QString &httpLink, const QString &zrimLink);
    // Shows no link.
    void clear();

public slots:
    // Copies the HTTP link.
    void copyP2pLink();
    // Copies the zrim link.
    void copyMagnet();

private:
    // The names are historical: p2pLineEdit holds the HTTP link, magnetLineEdit the zrim link.
    QLineEdit *p2pLineEdit;
    QPushButton *p2pPushButton;
    QLineEdit *magnetLineEdit;
    QPushButton *magnetPushButton;
};
