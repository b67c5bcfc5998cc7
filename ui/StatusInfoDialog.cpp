/*
 * Builds a page of labels in three group boxes and later finds them by object name to write the
 * core's figures into them. Two timers started in the constructor drive the updates: one fetches a
 * set of figures and shows or clears it, the other rewrites the uptime. The per-file limits follow
 * the core's optionsChanged signal instead. The object names tie buildForm() to the methods that
 * write, so a name must be changed in both places.
 */
#include "ui/StatusInfoDialog.h"

#include "core/SourceServerCore.h"
#include "util/DisplayFormat.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

namespace {

// One cell of a group box's grid. The pointers are not owned; buildForm() fills them with string
// literals, which live as long as the program.
struct LabelSpec
{
    int row;
    int column;
    const char *objectName;
    const char *text; // translated in the page's context; nullptr for an empty label
};

// The box becomes the label's parent and so deletes it; being a descendant of the page is also
// what lets label() find it.
QLabel *addLabel(QGroupBox *box, QGridLayout *grid, const LabelSpec &place)
{
    auto *label = new QLabel(place.text ? StatusInfoDialog::tr(place.text) : QString(), box);
    label->setObjectName(QLatin1String(place.objectName));
    grid->addWidget(label, place.row, place.column);
    return label;
}

} // namespace

StatusInfoDialog::StatusInfoDialog(SourceServerCore &core, QWidget *parent)
    : QWidget(parent)
    , core(core)
    , refreshTimer(new QTimer(this))
    , uptimeTimer(new QTimer(this))
{
    // Must come first: the connection below needs the button, which is null until then, and
    // settingsChanged() needs the labels.
    buildForm();
    connect(hideWindowButton, &QPushButton::clicked, this, &StatusInfoDialog::hideWindow);
    connect(refreshTimer, &QTimer::timeout, this, &StatusInfoDialog::timeout);
    connect(uptimeTimer, &QTimer::timeout, this, &StatusInfoDialog::timeout2);
    connect(&core, &SourceServerCore::optionsChanged, this, &StatusInfoDialog::settingsChanged);
    refreshTimer->start(2000);
    uptimeTimer->start(1000);
    // The signal reports only later changes, so the current limits are filled in by hand once.
    settingsChanged();
}

StatusInfoDialog::~StatusInfoDialog() = default;

void StatusInfoDialog::buildForm()
{
    setObjectName(QStringLiteral("StatusInfoDialog"));
    resize(540, 499);
    setWindowTitle(tr("Form"));

    // QT_TRANSLATE_NOOP marks the texts for the translation file; addLabel translates them.
    auto *server = new QGroupBox(tr("Server info"), this);
    server->setObjectName(QStringLiteral("groupBox"));
    // The boxes are placed by hand, not by a layout. This one ends at 30 + 111 = 141 and the next
    // starts at 150; that one ends at 241 and the third starts at 250. A taller box means moving
    // those below it.
    server->setGeometry(10, 30, 491, 111);
    auto *serverGrid = new QGridLayout(server);
    // The texts given here are what shows until the first refresh; labels with nullptr start
    // empty.
    for (const LabelSpec &place : {
             LabelSpec{0, 0, "label", QT_TRANSLATE_NOOP("StatusInfoDialog", "Total upload:")},
             LabelSpec{0, 1, "totalUploadLabel", QT_TRANSLATE_NOOP("StatusInfoDialog", "0 bytes")},
             LabelSpec{0, 2, "label_2", QT_TRANSLATE_NOOP("StatusInfoDialog", "Total download:")},
             LabelSpec{0, 3, "totalDownloadLabel", QT_TRANSLATE_NOOP("StatusInfoDialog", "0 bytes")},
             LabelSpec{1, 0, "label_3", QT_TRANSLATE_NOOP("StatusInfoDialog", "Upload Rate:")},
             LabelSpec{1, 1, "uploadRateLabel", QT_TRANSLATE_NOOP("StatusInfoDialog", "0 KB/S")},
             LabelSpec{1, 2, "label_4", QT_TRANSLATE_NOOP("StatusInfoDialog", "Download Rate:")},
             LabelSpec{1, 3, "downloadRateLabel", QT_TRANSLATE_NOOP("StatusInfoDialog", "0 KB/S")},
             LabelSpec{2, 0, "label_5", QT_TRANSLATE_NOOP("StatusInfoDialog", "Time actived:")},
             LabelSpec{2, 1, "timeActivedLabel", "0"},
         })
        addLabel(server, serverGrid, place);

    auto *files = new QGroupBox(tr("Server file info"), this);
    files->setObjectName(QStringLiteral("groupBox_2"));
    files->setGeometry(10, 150, 491, 91);
    auto *filesGrid = new QGridLayout(files);
    for (const LabelSpec &place : {
             LabelSpec{0, 0, "label_11",
                       QT_TRANSLATE_NOOP("StatusInfoDialog", "Single file connections limit:")},
             LabelSpec{0, 1, "singleFileConnectionsLimitLabel", nullptr},
             LabelSpec{1, 0, "label_12", QT_TRANSLATE_NOOP("StatusInfoDialog", "Single file source limit:")},
             LabelSpec{1, 1, "singleFileSourceLimitLabel", nullptr},
             LabelSpec{1, 2, "label_15", nullptr},
         })
        addLabel(files, filesGrid, place);

    auto *published = new QGroupBox(tr("Server public info"), this);
    published->setObjectName(QStringLiteral("groupBox_3"));
    published->setGeometry(10, 250, 491, 91);
    auto *publishedGrid = new QGridLayout(published);
    for (const LabelSpec &place : {
             LabelSpec{0, 0, "label_16", QT_TRANSLATE_NOOP("StatusInfoDialog", "Directory total publiced:")},
             LabelSpec{0, 1, "directoryTotalPublicedLabel", nullptr},
             LabelSpec{1, 0, "label_17", QT_TRANSLATE_NOOP("StatusInfoDialog", "File total publiced:")},
             LabelSpec{1, 1, "fileTotalPublicedLabel", nullptr},
             LabelSpec{1, 2, "label_20", nullptr},
         })
        addLabel(published, publishedGrid, place);

    hideWindowButton = new QPushButton(tr("Hide Window"), this);
    hideWindowButton->setObjectName(QStringLiteral("hideWindowButton"));
    // Higher than the form's 440, for the same reason as the options page's "Apply".
    hideWindowButton->setGeometry(430, 400, 75, 23);
}

// Searches all descendants, since the labels are children of the boxes and not of the page. An
// unknown name gives null, and the callers in this class use the result without a test, so they
// may pass only names set in buildForm().
QLabel *StatusInfoDialog::label(const QString &objectName) const
{
    return findChild<QLabel *>(objectName);
}

void StatusInfoDialog::setHideWindowOffered(bool offered)
{
    hideWindowButton->setVisible(offered);
}

void StatusInfoDialog::settingsChanged()
{
    // One copy of the options serves both limits, so they belong to the same state.
    const ServerOptions options = core.options();
    label(QStringLiteral("singleFileConnectionsLimitLabel"))->setText(tr("%1 pcs").arg(options.connectionsLimit));
    label(QStringLiteral("singleFileSourceLimitLabel"))->setText(tr("%1 pcs").arg(options.sourceLimit));
}

void StatusInfoDialog::hideWindow()
{
    QWidget *top = this;
    // Climbs until a widget has no parent. A page that stands alone is its own top and hides
    // itself.
    while (top->parentWidget())
        top = top->parentWidget();
    top->hide();
}

void StatusInfoDialog::timeout()
{
    // A hidden page does not ask the core at all. When shown again it keeps its old figures until
    // the next tick, up to two seconds later.
    if (!isVisible())
        return;
    const StatusFigures figures = core.status();
    if (figures.httpServing)
        setStatusInfo(figures);
    else
        clearStatusInfo();
}

void StatusInfoDialog::timeout2()
{
    // Does not depend on the HTTP service, so the uptime goes on counting while the other figures
    // are cleared.
    if (isVisible())
        label(QStringLiteral("timeActivedLabel"))->setText(formatDuration(qint32(core.uptimeSeconds())));
}

// Writes just these four labels; the uptime, the limits and the published counts keep their last
// text.
void StatusInfoDialog::clearStatusInfo()
{
    label(QStringLiteral("totalUploadLabel"))->setText(formatSize(0));
    label(QStringLiteral("totalDownloadLabel"))->setText(formatSize(0));
    label(QStringLiteral("uploadRateLabel"))->setText(formatSpeed(0));
    label(QStringLiteral("downloadRateLabel"))->setText(formatSpeed(0));
}

void StatusInfoDialog::setStatusInfo(const StatusFigures &figures)
{
    const quint64 bytesSent = figures.httpBytesSent;
    // What HTTP sends of the published files joins the torrents' rate: the figure the
    // transfer list's HTTP column and the status bar show, from the same report.
    const std::int64_t uploadRate = figures.uploadRate + figures.httpRate;
    // Adds up both ways of sending: 1000 bytes by HTTP and 500 by torrents show as 1500. The sum
    // is signed, because the torrents' part is.
    const std::int64_t totalUpload = std::int64_t(bytesSent) + figures.uploaded;

    // The clamp has to come before the cast: -1 turned into a quint64 would read as
    // 18446744073709551615 bytes.
    label(QStringLiteral("totalUploadLabel"))->setText(formatSize(quint64(std::max<std::int64_t>(totalUpload, 0))));
    label(QStringLiteral("totalDownloadLabel"))->setText(formatSize(quint64(std::max<std::int64_t>(figures.downloaded, 0))));
    // The sum of the two rates is 64 bits wide and is passed on without narrowing.
    label(QStringLiteral("uploadRateLabel"))->setText(formatWideSpeed(uploadRate));
    label(QStringLiteral("downloadRateLabel"))->setText(formatSpeed(qint32(figures.downloadRate)));
    label(QStringLiteral("directoryTotalPublicedLabel"))->setText(tr("%1 pcs").arg(figures.publicDirectories));
    // Published files out of the media files found, for example "3 / 10 pcs".
    label(QStringLiteral("fileTotalPublicedLabel"))
        ->setText(tr("%1 / %2 pcs").arg(figures.publishedFiles).arg(figures.mediaFiles));
}
