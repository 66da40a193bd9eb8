#pragma once

#include "capture/hotkeys.h"
#include "shell/statusmenu.h"
#include "shell/trayitem.h"

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QUuid>

#include <map>
#include <memory>
#include <vector>

namespace kelvaro {

class KelvaroApplication;
class StatusPanel;
enum class StatusUtility;

// The tray item, its menu, the status panel in its popover and the About panel: what the user
// reaches from the tray, for the whole run.
class StatusFlow final : public QObject {
    Q_OBJECT
public:
    explicit StatusFlow(KelvaroApplication& app);
    ~StatusFlow() override;

    // Puts the item into the tray.
    void installStatusPanel();
    StatusItem* statusItem() const { return statusItem_.get(); }
    void toggleStatusPanel();
    void closeStatusPanel();
    // Closes the status menu and any other popup of the program (the popover too, when open),
    // as a click elsewhere would: every hot-key action starts with it. Whether one was open.
    static bool closePopups();
    // The tray icon shows a recording, whose done button it is.
    void setRecording(bool recording);

    // The status menu as it would open now.
    std::vector<StatusMenuEntry> makeStatusMenu();
    void runStatusMenuAction(const StatusMenuAction& action);
    // A utility command of the status panel.
    void perform(StatusUtility utility);
    // The panel for the popover, with the hot keys bound now as hints.
    StatusPanel* makeStatusPanel();
    std::map<CaptureMode, QString> keyboardHints();

    void showAbout();
    QWidget* aboutPanel() const { return about_; }
    // Windows that cover what the next grab must see: the popover and its menus.
    QWidget* popover() const;

private:
    // Fills the status menu as it would open now.
    void fillMenu(QMenu* menu);
    void pinFromStatusPanel(const QImage& image);

    KelvaroApplication& app_;
    std::unique_ptr<StatusItem> statusItem_;
    QPointer<QWidget> about_;
};

} // namespace kelvaro
