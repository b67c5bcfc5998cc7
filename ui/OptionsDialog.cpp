/*
 * Builds the options form in code, fills it from the settings and writes it back when Apply is
 * clicked. The constructor first creates the widgets, then connects the signals, then loads the
 * values, and that order has to stay. The two radio buttons decide which host field is enabled and
 * which one applyClicked() checks and stores. Until then edits live in the widgets alone, and
 * settingsChanged() is emitted after the last value is written.
 */
#include "ui/OptionsDialog.h"

#include "app/ApplicationSettings.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QNetworkInterface>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSpinBox>

namespace {

// Creates a W at a fixed place, with rect counted from the parent's top left corner. The parent
// owns the widget, so callers may drop the pointer.
template<typename W>
W *place(QWidget *parent, const char *objectName, const QRect &rect)
{
    auto *widget = new W(parent);
    widget->setObjectName(QLatin1String(objectName));
    widget->setGeometry(rect);
    return widget;
}

QLabel *placeLabel(QWidget *parent, const char *objectName, const QRect &rect, const QString &text)
{
    auto *label = place<QLabel>(parent, objectName, rect);
    label->setText(text);
    return label;
}

// The range also bounds later setValue() calls: a value above maximum is cut to it. Note that
// maximum comes before minimum in the arguments.
QSpinBox *placeSpinBox(QWidget *parent, const char *objectName, const QRect &rect, int maximum,
                       int minimum = 0)
{
    auto *spinBox = place<QSpinBox>(parent, objectName, rect);
    spinBox->setRange(minimum, maximum);
    return spinBox;
}

} // namespace

OptionsDialog::OptionsDialog(ApplicationSettings &settings, QWidget *parent)
    : QWidget(parent)
    , settings(settings)
{
    buildForm();
    // Connected before a button is checked, so the first check already sets the fields.
    connect(applyButton, &QPushButton::clicked, this, &OptionsDialog::applyClicked);
    connect(domainNameRadioButton, &QRadioButton::toggled, this, &OptionsDialog::radioToggled);
    connect(ipRadioButton, &QRadioButton::toggled, this, &OptionsDialog::radioToggled);

    // A stored value outside a box's range is shown clamped, and Apply then stores the clamped
    // one: an upload limit of 2000 would become 1024.
    portSpinBox->setValue(settings.httpPort());
    singleFileUploadLimitSpinBox->setValue(settings.singleFileUploadLimit());
    singleFileConnectionsLimitSpinBox->setValue(settings.singleFileConnectionsLimit());
    singleFileSourceLimitSpinBox->setValue(settings.singleFileSourceLimit());
    domainNameLineEdit->setText(settings.domainName());
    ipComboBox->addItems(localIpv4Addresses());

    // Any value but 0 selects the domain; applyClicked() writes 1 for the domain and 0 for the
    // address.
    if (settings.useWhat() != 0) {
        domainNameRadioButton->setChecked(true);
    } else {
        ipRadioButton->setChecked(true);
        // The search needs the list filled above. It gives -1 when the stored address is no longer
        // among the machine's, and the box then stays on its first address.
        const int stored = ipComboBox->findText(settings.httpAddress(), Qt::MatchExactly);
        if (stored >= 0)
            ipComboBox->setCurrentIndex(stored);
    }
}

OptionsDialog::~OptionsDialog() = default;

void OptionsDialog::buildForm()
{
    setObjectName(QStringLiteral("OptionsDialog"));
    resize(527, 482);
    setWindowTitle(tr("Form"));

    groupBox = place<QGroupBox>(this, "groupBox", {10, 20, 501, 131});
    groupBox->setTitle(tr("Server Settings"));
    domainNameRadioButton = place<QRadioButton>(groupBox, "domainNameRadioButton", {10, 30, 89, 17});
    domainNameRadioButton->setText(tr("Use Domain:"));
    domainNameLineEdit = place<QLineEdit>(groupBox, "domainNameLineEdit", {120, 30, 201, 20});
    ipRadioButton = place<QRadioButton>(groupBox, "ipRadioButton", {10, 60, 111, 17});
    ipRadioButton->setText(tr("Use IP Address:"));
    ipComboBox = place<QComboBox>(groupBox, "ipComboBox", {120, 60, 201, 22});
    placeLabel(groupBox, "label_2", {30, 93, 54, 16}, tr("TCP Port:"));
    // The range starts at 1, so port 0 cannot be entered, and ends at 65535, so the value fits the
    // quint16 cast in applyClicked().
    portSpinBox = placeSpinBox(groupBox, "portSpinBox", {120, 93, 58, 20}, 65535, 1);
    portProblemLabel = placeLabel(groupBox, "portProblemLabel", {190, 93, 301, 20}, QString());
    portProblemLabel->setStyleSheet(QStringLiteral("color: #c00000;"));

    auto *files = place<QGroupBox>(this, "groupBox_2", {10, 170, 501, 121});
    files->setTitle(tr("File Settings"));
    placeLabel(files, "label_3", {11, 26, 151, 16}, tr("Single file upload  limit"));
    singleFileUploadLimitSpinBox = placeSpinBox(files, "singleFileUploadLimitSpinBox", {173, 26, 91, 20}, 1024);
    placeLabel(files, "label_6", {270, 26, 181, 20}, tr("KB/S (0-1024),0Without limit"));
    placeLabel(files, "label_4", {11, 55, 151, 16}, tr("Single file connections limit"));
    singleFileConnectionsLimitSpinBox =
        placeSpinBox(files, "singleFileConnectionsLimitSpinBox", {173, 55, 91, 20}, 255);
    placeLabel(files, "label_7", {270, 55, 91, 16}, tr("Count(0-255)"));
    placeLabel(files, "label_5", {11, 84, 151, 16}, tr("Single file source limit"));
    singleFileSourceLimitSpinBox = placeSpinBox(files, "singleFileSourceLimitSpinBox", {173, 84, 91, 20}, 255);
    placeLabel(files, "label_8", {270, 84, 101, 16}, tr("Count(0-255)"));

    // Higher than the form's 440: below the menu and status bars of a 500-pixel window the
    // page has some 440 pixels, and a button there would be cut off.
    applyButton = place<QPushButton>(this, "applyButton", {430, 400, 75, 23});
    applyButton->setText(tr("Apply"));
}

bool OptionsDialog::isIpText(const QString &text)
{
    static const QRegularExpression dottedQuad(QStringLiteral(
        "(2[5][0-5]|2[0-4]\\d|1\\d{2}|\\d{1,2})\\.(25[0-5]|2[0-4]\\d|1\\d{2}|\\d{1,2})\\."
        "(25[0-5]|2[0-4]\\d|1\\d{2}|\\d{1,2})\\.(25[0-5]|2[0-4]\\d|1\\d{2}|\\d{1,2})"));
    return dottedQuad.match(text).hasMatch();
}

bool OptionsDialog::isDomainText(const QString &text)
{
    // "example.com" passes, while "localhost" is refused.
    return text.contains(QLatin1Char('.'));
}

QStringList OptionsDialog::localIpv4Addresses()
{
    QStringList addresses;
    for (const QHostAddress &address : QNetworkInterface::allAddresses()) {
        if (address.protocol() == QAbstractSocket::IPv4Protocol && !address.isLoopback())
            addresses.append(address.toString());
    }
    return addresses;
}

void OptionsDialog::setPortProblem(const QString &text)
{
    portProblemLabel->setText(text);
    // The label has a fixed width of 301 pixels; the tooltip gives the whole text when the label
    // cuts it.
    portProblemLabel->setToolTip(text);
}

void OptionsDialog::radioToggled(bool checked)
{
    // The buttons share a parent and exclude each other, so a switch sends two signals: false from
    // the old button and true from the new one. The true one alone says which field to enable.
    if (!checked)
        return;
    // sender() is set while a signal makes the call; a direct radioToggled(true) outside any
    // signal would find none and enable the domain field.
    const bool useIp = sender() == ipRadioButton;
    ipComboBox->setEnabled(useIp);
    domainNameLineEdit->setEnabled(!useIp);
}

void OptionsDialog::applyClicked()
{
    if (ipRadioButton->isChecked()) {
        const QString address = ipComboBox->currentText();
        // The check comes before the first write, so a refused address leaves the settings as they
        // were. The empty text of a box without addresses is refused here too.
        if (!isIpText(address)) {
            QMessageBox::warning(this, tr("Alert"), tr("IP format error"), QMessageBox::Ok);
            return;
        }
        settings.setUseWhat(0);
        settings.setHttpAddress(address);
    }
    if (domainNameRadioButton->isChecked()) {
        const QString domain = domainNameLineEdit->text();
        if (!isDomainText(domain)) {
            QMessageBox::warning(this, tr("Alert"), tr("Domain Name format error"), QMessageBox::Ok);
            return;
        }
        // Just the chosen host is written, so the address stored earlier stays in the settings for
        // a later switch back.
        settings.setUseWhat(1);
        settings.setDomainName(domain);
    }
    settings.setHttpPort(quint16(portSpinBox->value()));
    settings.setSingleFileUploadLimit(singleFileUploadLimitSpinBox->value());
    settings.setSingleFileConnectionsLimit(singleFileConnectionsLimitSpinBox->value());
    settings.setSingleFileSourceLimit(singleFileSourceLimitSpinBox->value());
    emit settingsChanged();
}
