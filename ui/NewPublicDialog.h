#pragma once

#include <QString>
#include <QWidget>

class QLineEdit;
class QPlainTextEdit;
class QPushButton;

// The new-directory page: "Browse..." picks an existing directory, "Ok" offers it for
// publishing through newPublic(dir, true). The choice stays after "Ok", so the same directory
// can be offered again. The folder the chooser opens in is shared by every page of the
// process and follows the last choice; it starts at "/". Below "Ok" the page can show why
// the last offer was refused or which files could not be published (showProblem), until the
// next choice.
class NewPublicDialog : public QWidget
{
    Q_OBJECT

public:
    explicit NewPublicDialog(QWidget *parent = nullptr);

    // The directory chosen last, with native separators; empty before the first choice.
    QString chosenDirectory() const { return directory; }

signals:
    void newPublic(QString dir, bool onlyDir);

public slots:
    // Opens the directory chooser; a cancelled choice changes nothing.
    void browseDir();
    void okClicked();
    // Shows the text in the box below "Ok" (selectable, scrolled when long); an empty text
    // hides the box.
    void showProblem(const QString &text);

private:
    QString directory;
    QLineEdit *lineEdit;
    QPushButton *browseButton;
    QPushButton *okButton;
    QPlainTextEdit *problemBox;
};
