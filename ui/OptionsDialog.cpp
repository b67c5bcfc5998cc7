#include "ui/OptionsDialog.h"

#include "core/SourceServerCore.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>

#include <algorithm>
#include <climits>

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

// The rectangles suit narrower fonts than most desktops here use: a column of texts grows
// to its longest text, and what lies right of it moves along, so that no text is cut.
void fitTextColumn(const QList<QWidget *> &texts, const QList<QWidget *> &rightOfThem)
{
    constexpr int gap = 6;
    int fieldsX = INT_MAX;
    for (const QWidget *widget : rightOfThem)
        fieldsX = std::min(fieldsX, widget->x());
    int overflow = 0;
    for (QWidget *text : texts) {
        text->resize(std::max(text->width(), text->sizeHint().width()), text->height());
        overflow = std::max(overflow, text->x() + text->width() + gap - fieldsX);
    }
    if (overflow <= 0)
        return;
    for (QWidget *widget : rightOfThem)
        widget->move(widget->x() + overflow, widget->y());
}

void fitText(QWidget *text)
{
    text->resize(std::max(text->width(), text->sizeHint().width()), text->height());
}

} // namespace

OptionsDialog::OptionsDialog(SourceServerCore &core, QWidget *parent)
    : QWidget(parent)
    , core(core)
{
    buildForm();
    // Connected before a button is checked, so the first check already sets the fields.
    connect(applyButton, &QPushButton::clicked, this, &OptionsDialog::applyClicked);
    connect(domainNameRadioButton, &QRadioButton::toggled, this, &OptionsDialog::radioToggled);
    connect(ipRadioButton, &QRadioButton::toggled, this, &OptionsDialog::radioToggled);

    const ServerOptions stored = core.options();
    portSpinBox->setValue(stored.httpPort);
    singleFileUploadLimitSpinBox->setValue(stored.uploadLimit);
    singleFileConnectionsLimitSpinBox->setValue(stored.connectionsLimit);
    singleFileSourceLimitSpinBox->setValue(stored.sourceLimit);
    domainNameLineEdit->setText(stored.domainName);
    webSeedMirrorsLineEdit->setText(stored.mirrors.join(QStringLiteral(", ")));
    // A list longer than the field shows its first mirrors, not its last.
    webSeedMirrorsLineEdit->setCursorPosition(0);
    ipComboBox->addItems(ServerOptions::localIpv4Addresses());
    // The address the links carry now stays choosable even when the machine has it no more
    // (or never had it: 127.0.0.1, the address of a router in front): Apply then keeps it.
    if (ServerOptions::isIpText(stored.ipAddress) && ipComboBox->findText(stored.ipAddress, Qt::MatchExactly) < 0)
        ipComboBox->addItem(stored.ipAddress);
    noAddressLabel->setVisible(ipComboBox->count() == 0);

    if (stored.useDomain) {
        domainNameRadioButton->setChecked(true);
    } else {
        ipRadioButton->setChecked(true);
        const int address = ipComboBox->findText(stored.ipAddress, Qt::MatchExactly);
        if (address >= 0)
            ipComboBox->setCurrentIndex(address);
    }
}

OptionsDialog::~OptionsDialog() = default;

void OptionsDialog::buildForm()
{
    setObjectName(QStringLiteral("OptionsDialog"));
    resize(527, 482);
    setWindowTitle(tr("Form"));

    // Taller than the form's 131 pixels, and the boxes below it lower: room for the line
    // that tells a machine without an address what to enter.
    groupBox = place<QGroupBox>(this, "groupBox", {10, 20, 501, 155});
    groupBox->setTitle(tr("Server Settings"));
    domainNameRadioButton = place<QRadioButton>(groupBox, "domainNameRadioButton", {10, 30, 89, 17});
    domainNameRadioButton->setText(tr("Use Domain:"));
    domainNameLineEdit = place<QLineEdit>(groupBox, "domainNameLineEdit", {120, 30, 201, 20});
    ipRadioButton = place<QRadioButton>(groupBox, "ipRadioButton", {10, 60, 111, 17});
    ipRadioButton->setText(tr("Use IP Address:"));
    ipComboBox = place<QComboBox>(groupBox, "ipComboBox", {120, 60, 201, 22});
    QLabel *portLabel = placeLabel(groupBox, "label_2", {30, 93, 54, 16}, tr("TCP Port:"));
    portSpinBox = placeSpinBox(groupBox, "portSpinBox", {120, 93, 58, 20}, 65535, 1);
    portProblemLabel = placeLabel(groupBox, "portProblemLabel", {190, 93, 301, 20}, QString());
    portProblemLabel->setStyleSheet(QStringLiteral("color: #c00000;"));
    noAddressLabel = placeLabel(groupBox, "noAddressLabel", {30, 122, 461, 28},
                                tr("This machine has no IPv4 address besides loopback: choose \"Use Domain:\" and "
                                   "enter the name that players reach it by."));
    noAddressLabel->setWordWrap(true);
    noAddressLabel->hide();

    auto *files = place<QGroupBox>(this, "groupBox_2", {10, 194, 501, 121});
    files->setTitle(tr("File Settings"));
    QLabel *uploadLabel = placeLabel(files, "label_3", {11, 26, 151, 16}, tr("Single file upload  limit"));
    singleFileUploadLimitSpinBox = placeSpinBox(files, "singleFileUploadLimitSpinBox", {173, 26, 91, 20}, 1024);
    QLabel *uploadUnit = placeLabel(files, "label_6", {270, 26, 181, 20}, tr("KB/S (0-1024),0Without limit"));
    QLabel *connectionsLabel = placeLabel(files, "label_4", {11, 55, 151, 16}, tr("Single file connections limit"));
    singleFileConnectionsLimitSpinBox =
        placeSpinBox(files, "singleFileConnectionsLimitSpinBox", {173, 55, 91, 20}, 255);
    QLabel *connectionsUnit = placeLabel(files, "label_7", {270, 55, 91, 16}, tr("Count(0-255)"));
    QLabel *sourceLabel = placeLabel(files, "label_5", {11, 84, 151, 16}, tr("Single file source limit"));
    singleFileSourceLimitSpinBox = placeSpinBox(files, "singleFileSourceLimitSpinBox", {173, 84, 91, 20}, 255);
    QLabel *sourceUnit = placeLabel(files, "label_8", {270, 84, 101, 16}, tr("Count(0-255)"));

    fitTextColumn({domainNameRadioButton, ipRadioButton, portLabel},
                  {domainNameLineEdit, ipComboBox, portSpinBox, portProblemLabel});
    fitTextColumn({uploadLabel, connectionsLabel, sourceLabel},
                  {singleFileUploadLimitSpinBox, singleFileConnectionsLimitSpinBox, singleFileSourceLimitSpinBox,
                   uploadUnit, connectionsUnit, sourceUnit});
    for (QWidget *unit : {uploadUnit, connectionsUnit, sourceUnit})
        fitText(unit);
    // The port report keeps within its box, wrapping when long.
    portProblemLabel->resize(groupBox->width() - 10 - portProblemLabel->x(), 34);
    portProblemLabel->setWordWrap(true);

    // Below the file settings, as far from them as they are from the server settings.
    auto *mirrors = place<QGroupBox>(this, "groupBox_3", {10, 334, 501, 72});
    mirrors->setTitle(tr("Mirrors"));
    QLabel *mirrorsLabel = placeLabel(mirrors, "label_9", {11, 26, 151, 16}, tr("Web seed mirrors:"));
    webSeedMirrorsLineEdit = place<QLineEdit>(mirrors, "webSeedMirrorsLineEdit", {173, 26, 318, 20});
    QLabel *mirrorsHint = placeLabel(mirrors, "label_10", {173, 50, 318, 16},
                                     tr("host:port, separated by commas"));
    fitTextColumn({mirrorsLabel}, {webSeedMirrorsLineEdit, mirrorsHint});
    webSeedMirrorsLineEdit->resize(mirrors->width() - 10 - webSeedMirrorsLineEdit->x(), 20);
    mirrorsHint->resize(mirrors->width() - 10 - mirrorsHint->x(), 16);

    // Higher than the form's 440: below the menu and status bars of a 500-pixel window the
    // page has some 440 pixels, and a button there would be cut off.
    applyButton = place<QPushButton>(this, "applyButton", {430, 414, 75, 23});
    applyButton->setText(tr("Apply"));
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
    ServerOptions options = core.options();
    options.useDomain = domainNameRadioButton->isChecked();
    if (!options.useDomain && ipComboBox->count() == 0) {
        // No address to choose: nothing is stored, and the page says what to enter.
        noAddressLabel->setStyleSheet(QStringLiteral("color: #c00000;"));
        noAddressLabel->show();
        return;
    }
    if (options.useDomain)
        options.domainName = domainNameLineEdit->text();
    else
        options.ipAddress = ipComboBox->currentText();
    options.httpPort = quint16(portSpinBox->value());
    options.uploadLimit = singleFileUploadLimitSpinBox->value();
    options.connectionsLimit = singleFileConnectionsLimitSpinBox->value();
    options.sourceLimit = singleFileSourceLimitSpinBox->value();
    options.mirrors = webSeedMirrorsLineEdit->text().split(QLatin1Char(','), Qt::SkipEmptyParts);
    switch (core.applyOptions(options)) {
    case SourceServerCore::OptionsProblem::IpFormat:
        QMessageBox::warning(this, tr("Alert"), tr("IP format error"), QMessageBox::Ok);
        break;
    case SourceServerCore::OptionsProblem::DomainFormat:
        QMessageBox::warning(this, tr("Alert"), tr("Domain Name format error"), QMessageBox::Ok);
        break;
    case SourceServerCore::OptionsProblem::MirrorFormat:
        QMessageBox::warning(this, tr("Alert"),
                             tr("Mirror format error: %1").arg(ServerOptions::badMirrors(options.mirrors).join(
                                 QStringLiteral(", "))),
                             QMessageBox::Ok);
        break;
    case SourceServerCore::OptionsProblem::None:
        break;
    }
}
