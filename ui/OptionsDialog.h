#pragma once

#include <QWidget>

class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;
class SourceServerCore;

// The "Options" page: the HTTP port, the host the exported HTTP links name (a domain, or one
// of the machine's IPv4 addresses), the per-file limits and the mirrors every published
// .torrent names as further web seeds. Nothing is stored until "Apply";
// then the core checks the host and applies everything (the HTTP service restarts on a new
// port); a host it refuses is shown in a message box. A machine with no IPv4 address but
// loopback offers none: the page then says to enter a domain name, and Apply with the address
// chosen stores nothing and says it again.
class OptionsDialog : public QWidget
{
    Q_OBJECT

public:
    explicit OptionsDialog(SourceServerCore &core, QWidget *parent = nullptr);
    ~OptionsDialog() override;

    // Shows why the HTTP port could not be opened beside the port; an empty text clears it.
    void setPortProblem(const QString &text);

public slots:
    void applyClicked();
    void radioToggled(bool checked);

private:
    void buildForm();

    SourceServerCore &core;
    QGroupBox *groupBox;
    QRadioButton *domainNameRadioButton;
    QLineEdit *domainNameLineEdit;
    QRadioButton *ipRadioButton;
    QComboBox *ipComboBox;
    QSpinBox *portSpinBox;
    QLabel *portProblemLabel;
    QLabel *noAddressLabel;
    QSpinBox *singleFileUploadLimitSpinBox;
    QSpinBox *singleFileConnectionsLimitSpinBox;
    QSpinBox *singleFileSourceLimitSpinBox;
    QLineEdit *webSeedMirrorsLineEdit;
    QPushButton *applyButton;
};
