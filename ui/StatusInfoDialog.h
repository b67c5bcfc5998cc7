#pragma once

#include <QDateTime>
#include <QElapsedTimer>
#include <QVariantList>
#include <QWidget>

class ApplicationSettings;
class QLabel;
class QPushButton;
class QTimer;
class TorrentManager;

// The "Status information" page: totals and rates of upload and download (BitTorrent
// payload and HTTP together), the uptime, two per-file limits and the published counts.
// While it is shown it refreshes the uptime every second and, every two seconds, asks the
// main window (updateStatusInfo) for the figures that live elsewhere.
class StatusInfoDialog : public QWidget
{
    Q_OBJECT

public:
    StatusInfoDialog(TorrentManager &engine, ApplicationSettings &settings,
                     QWidget *parent = nullptr);
    ~StatusInfoDialog() override;

    // Totals and rates read 0 (the HTTP service is not running); the counts stay.
    void clearStatusInfo();
    // values: the HTTP server's bytesSent (quint64), the number of public directories, of
    // media files in them and of published files. The torrents' payload figures are added.
    void setStatusInfo(const QVariantList &values);
    // Whether "Hide Window" is offered: without a tray the window must stay reachable.
    void setHideWindowOffered(bool offered);

    QLabel *label(const QString &objectName) const;

signals:
    void updateStatusInfo();

public slots:
    // Shows the per-file limits of the settings.
    void settingsChanged();
    // Hides the top-level window this page is in.
    void hideWindow();
    void timeout();
    void timeout2();

private:
    void buildForm();

    TorrentManager &engine;
    ApplicationSettings &settings;
    QTimer *refreshTimer;
    QTimer *uptimeTimer;
    QElapsedTimer uptime;
    // For the HTTP part of the upload rate: when the last refresh ran and the server's byte
    // count then. A monotonic clock, so a refresh across midnight still counts.
    QElapsedTimer lastRefresh;
    quint64 lastBytesSent = 0;
    QPushButton *hideWindowButton = nullptr;
};
