#pragma once

#include <QWidget>

class ApplicationSettings;
class QDateTimeEdit;
class QGroupBox;
class QPushButton;
class QRadioButton;

// The export page: the kind of link and an optional range of public times. "Ok" stores them
// as the export settings (exportLinksType, useTimeRange, timeRange) and asks for the export
// through exportLinks(); the page itself stays as it is. It starts from its defaults at every
// program start (HTTP links, no range, today from 00:00:00 to 23:59:59).
class ExportLinksDialog : public QWidget
{
    Q_OBJECT

public:
    explicit ExportLinksDialog(ApplicationSettings &settings, QWidget *parent = nullptr);

signals:
    void exportLinks();

public slots:
    void okClicked();

private:
    ApplicationSettings &settings;
    QGroupBox *groupBox;
    QRadioButton *httpRadioButton;
    QRadioButton *magnetRadioButton;
    QRadioButton *zrimRadioButton;
    QGroupBox *timeRangeGroupBox;
    QDateTimeEdit *startDateTimeEdit;
    QDateTimeEdit *endDateTimeEdit;
    QPushButton *okButton;
};
