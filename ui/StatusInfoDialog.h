#pragma once

#include <QWidget>

class QLabel;
class QPushButton;
class QTimer;
class SourceServerCore;
struct StatusFigures;

// The "Status information" page: totals and rates of upload and download (BitTorrent
// payload and HTTP together), the uptime, two per-file limits and the published counts, as
// the core reports them. While it is shown it refreshes the uptime every second and the
// other figures every two seconds.
class StatusInfoDialog : public QWidget
{
    Q_OBJECT

public:
    // core outlives the page.
    explicit StatusInfoDialog(SourceServerCore &core, QWidget *parent = nullptr);
    ~StatusInfoDialog() override;

    // Totals and rates read 0 (the HTTP service is not running); the counts stay.
    void clearStatusInfo();
    // Shows the figures: the HTTP server's bytes sent join the torrents' payload.
    void setStatusInfo(const StatusFigures &figures);
    // Whether "Hide Window" is offered: without a tray the window must stay reachable.
    void setHideWindowOffered(bool offered);

    QLabel *label(const QString &objectName) const;

public slots:
    // Shows the per-file limits of the options.
    void settingsChanged();
    // Hides the top-level window this page is in.
    void hideWindow();
    // Shows the core's figures when the page is visible: cleared while the HTTP service is
    // not running.
    void timeout();
    void timeout2();

private:
    void buildForm();

    SourceServerCore &core;
    QTimer *refreshTimer;
    QTimer *uptimeTimer;
    QPushButton *hideWindowButton = nullptr;
};
