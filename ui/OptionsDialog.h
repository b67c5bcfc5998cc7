#pragma once

#include <QWidget>

class ApplicationSettings;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;

// The "Options" page: the HTTP port, the host the exported HTTP links name (a domain, or one
// of the machine's IPv4 addresses) and the per-file limits. Nothing is stored until "Apply";
// then the host is checked, everything is written to the settings and settingsChanged()
// tells the window (which restarts the HTTP service on a new port) and the status page.
class OptionsDialog : public QWidget
{
    Q_OBJECT

public:
    explicit OptionsDialog(ApplicationSettings &settings, QWidget *parent = nullptr);
    ~OptionsDialog() override;

    // Whether the text holds a dotted quad of numbers 0 to 255 anywhere in it.
    static bool isIpText(const QString &text);
    // Whether the text can name a domain: it has a dot.
    static bool isDomainText(const QString &text);
    // The machine's IPv4 addresses, loopback left out, in the order the interfaces give them.
    static QStringList localIpv4Addresses();

    // Shows why the HTTP port could not be opened beside the port; an empty text clears it.
    void setPortProblem(const QString &text);

signals:
    void settingsChanged();

public slots:
    void applyClicked();
    void radioToggled(bool checked);

private:
    void buildForm();

    ApplicationSettings &settings;
    QGroupBox *groupBox;
    QRadioButton *domainNameRadioButton;
    QLineEdit *domainNameLineEdit;
    QRadioButton *ipRadioButton;
    QComboBox *ipComboBox;
    QSpinBox *portSpinBox;
    QLabel *portProblemLabel;
    QSpinBox *singleFileUploadLimitSpinBox;
    QSpinBox *singleFileConnectionsLimitSpinBox;
    QSpinBox *singleFileSourceLimitSpinBox;
    QPushButton *applyButton;
};
