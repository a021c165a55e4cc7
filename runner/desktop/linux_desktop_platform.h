#pragma once

#include "runner/desktop/desktop_platform.h"

#include <QPointer>

#include <memory>

class QMenu;
class QSystemTrayIcon;

namespace plimor {

// The tray as a StatusNotifierItem (QSystemTrayIcon), the badge as the
// launcher-entry signal that GNOME and KDE docks read, and the login item as
// an XDG autostart entry.
class LinuxDesktopPlatform final : public DesktopPlatform {
public:
    // `desktopId` is the name of the installed .desktop entry ("plimor");
    // `program` the command the autostart entry runs.
    LinuxDesktopPlatform(QString desktopId, QString program);
    ~LinuxDesktopPlatform() override;

    bool trayAvailable() const override;
    void showTray(const QList<TrayEntry> &entries, const QString &tooltip, const QImage &icon,
                  std::function<void(const QString &)> onAction) override;
    void removeTray() override;
    void setBadge(qint64 count) override;
    LoginItemStatus loginItemStatus() const override;
    bool setLoginItem(bool enabled) override;

    // Where the autostart entry lives (under $XDG_CONFIG_HOME/autostart).
    QString autostartPath() const;

private:
    QString _desktopId;
    QString _program;
    std::unique_ptr<QSystemTrayIcon> _tray;
    std::unique_ptr<QMenu> _menu;
};

} // namespace plimor
