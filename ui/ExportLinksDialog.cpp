/*
 * Builds the export page and turns what the user picked into export settings. The constructor
 * creates the widgets with their defaults and connects the Ok button. okClicked() reads the
 * widgets, writes the link type, the range flag and the range to the shared ApplicationSettings,
 * and emits exportLinks() last, so a directly connected slot already finds the new values there.
 * The widgets are never filled from the settings, so the two can differ until Ok is pressed.
 */
#include "ui/ExportLinksDialog.h"

#include "app/ApplicationSettings.h"
#include "publish/LinksFile.h"

#include <QDateTimeEdit>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace {

// The parent owns the returned editor, so callers do not delete it.
QDateTimeEdit *makeDateTimeEdit(const QString &name, const QDateTime &value, QWidget *parent)
{
    auto *edit = new QDateTimeEdit(value, parent);
    edit->setObjectName(name);
    // Seconds are shown: the range is kept to the second, both ends included.
    edit->setDisplayFormat(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    edit->setCalendarPopup(true);
    return edit;
}

} // namespace

ExportLinksDialog::ExportLinksDialog(ApplicationSettings &settings, QWidget *parent)
    : QWidget(parent)
    , settings(settings)
{
    resize(535, 476);
    setWindowTitle(tr("Form"));

    groupBox = new QGroupBox(tr("Choose export format"), this);
    groupBox->setObjectName(QStringLiteral("groupBox"));
    // The three buttons need the same parent: Qt makes sibling radio buttons exclusive, so
    // checking one unchecks the others. Another format would also need its own branch in
    // okClicked().
    httpRadioButton = new QRadioButton(tr("HTTP:// Format"), groupBox);
    httpRadioButton->setObjectName(QStringLiteral("httpRadioButton"));
    httpRadioButton->setChecked(true);
    magnetRadioButton = new QRadioButton(tr("Magnet Format"), groupBox);
    magnetRadioButton->setObjectName(QStringLiteral("magnetRadioButton"));
    zrimRadioButton = new QRadioButton(tr("ZRIM:// Format"), groupBox);
    zrimRadioButton->setObjectName(QStringLiteral("zrimRadioButton"));
    auto *formatRow = new QHBoxLayout(groupBox);
    formatRow->addWidget(httpRadioButton);
    formatRow->addWidget(magnetRadioButton);
    formatRow->addWidget(zrimRadioButton);

    // Read once, so that both ends of the range fall on the same day even if midnight passes
    // during construction.
    const QDate today = QDate::currentDate();
    timeRangeGroupBox = new QGroupBox(tr("Export By Time Range"), this);
    timeRangeGroupBox->setObjectName(QStringLiteral("timeRangeGroupBox"));
    // While the box is unchecked Qt disables the editors inside it, but their values can still be
    // read.
    timeRangeGroupBox->setCheckable(true);
    timeRangeGroupBox->setChecked(false);
    auto *startLabel = new QLabel(tr("Start Time:"), timeRangeGroupBox);
    startLabel->setObjectName(QStringLiteral("label"));
    startDateTimeEdit = makeDateTimeEdit(QStringLiteral("startDateTimeEdit"),
                                         QDateTime(today, QTime(0, 0, 0)), timeRangeGroupBox);
    auto *endLabel = new QLabel(tr("End Time:"), timeRangeGroupBox);
    endLabel->setObjectName(QStringLiteral("label_2"));
    endDateTimeEdit = makeDateTimeEdit(QStringLiteral("endDateTimeEdit"),
                                       QDateTime(today, QTime(23, 59, 59)), timeRangeGroupBox);
    auto *rangeGrid = new QGridLayout(timeRangeGroupBox);
    rangeGrid->addWidget(startLabel, 0, 0);
    rangeGrid->addWidget(startDateTimeEdit, 0, 1);
    rangeGrid->addWidget(endLabel, 1, 0);
    rangeGrid->addWidget(endDateTimeEdit, 1, 1);
    rangeGrid->setColumnStretch(1, 1);
    rangeGrid->setColumnStretch(2, 1);

    okButton = new QPushButton(tr("Ok"), this);
    okButton->setObjectName(QStringLiteral("okButton"));
    auto *buttonRow = new QHBoxLayout;
    buttonRow->addStretch();
    buttonRow->addWidget(okButton);

    auto *page = new QVBoxLayout(this);
    page->addWidget(groupBox);
    page->addWidget(timeRangeGroupBox);
    page->addStretch();
    page->addLayout(buttonRow);

    connect(okButton, &QPushButton::clicked, this, &ExportLinksDialog::okClicked);
}

void ExportLinksDialog::okClicked()
{
    int type = HttpLinkType;
    if (httpRadioButton->isChecked())
        type = HttpLinkType;
    else if (magnetRadioButton->isChecked())
        type = MagnetLinkType;
    else if (zrimRadioButton->isChecked())
        type = ZrimLinkType;
    settings.setExportLinksType(type);
    settings.setUseTimeRange(timeRangeGroupBox->isChecked());
    // Both ends are stored even with the range switched off; the flag above tells whether they
    // count. They are stored as text, so a reader has to parse them with Qt::TextDate too.
    settings.setTimeRange({startDateTimeEdit->dateTime().toString(Qt::TextDate),
                           endDateTimeEdit->dateTime().toString(Qt::TextDate)});
    emit exportLinks();
}
