#include "ui/NewPublicDialog.h"

#include <QDir>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpacerItem>

namespace {

QString &rememberedFolder()
{
    static QString folder = QStringLiteral("/");
    return folder;
}

} // namespace

NewPublicDialog::NewPublicDialog(QWidget *parent)
    : QWidget(parent)
{
    resize(469, 300);
    setWindowTitle(tr("Form"));

    auto *groupBox = new QGroupBox(tr("New public Directory"), this);
    groupBox->setObjectName(QStringLiteral("groupBox"));
    groupBox->setGeometry(10, 30, 421, 111);
    auto *label = new QLabel(tr("Public directory:"), groupBox);
    label->setObjectName(QStringLiteral("label"));
    lineEdit = new QLineEdit(groupBox);
    lineEdit->setObjectName(QStringLiteral("lineEdit"));
    lineEdit->setReadOnly(true);
    browseButton = new QPushButton(tr("Browse..."), groupBox);
    browseButton->setObjectName(QStringLiteral("browseButton"));
    auto *grid = new QGridLayout(groupBox);
    grid->setObjectName(QStringLiteral("gridLayout"));
    grid->addWidget(label, 0, 0);
    grid->addWidget(lineEdit, 0, 1);
    grid->addWidget(browseButton, 0, 2);
    grid->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding), 1, 1);

    okButton = new QPushButton(tr("Ok"), this);
    okButton->setObjectName(QStringLiteral("okButton"));
    okButton->setGeometry(350, 160, 75, 23);
    okButton->setEnabled(false);

    problemBox = new QPlainTextEdit(this);
    problemBox->setObjectName(QStringLiteral("problemBox"));
    problemBox->setGeometry(10, 195, 421, 95);
    problemBox->setReadOnly(true);
    problemBox->setLineWrapMode(QPlainTextEdit::NoWrap);
    problemBox->hide();

    connect(browseButton, &QPushButton::clicked, this, &NewPublicDialog::browseDir);
    connect(okButton, &QPushButton::clicked, this, &NewPublicDialog::okClicked);
}

void NewPublicDialog::browseDir()
{
    const QString dir = QFileDialog::getExistingDirectory(this, tr("Directory"), rememberedFolder(),
                                                          QFileDialog::ShowDirsOnly);
    if (dir.isEmpty())
        return;
    rememberedFolder() = dir;
    directory = QDir::toNativeSeparators(dir);
    lineEdit->setText(directory);
    okButton->setEnabled(true);
    showProblem(QString());
}

void NewPublicDialog::okClicked()
{
    emit newPublic(directory, true);
}

void NewPublicDialog::showProblem(const QString &text)
{
    problemBox->setPlainText(text);
    problemBox->setVisible(!text.isEmpty());
}
