#pragma once

#include <QImage>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace plimor {

// One entry of the tray menu as the desktop shows it.
struct TrayEntry {
    QString label;
    QString actionId;
    bool enabled = false;
};

// Whether the program starts with the user's session, as the settings page
// shows it.
struct LoginItemStatus {
    bool supported = false;
    bool enabled = false;
    bool requiresApproval = false;
};

// The desktop facilities behind the desktop channel: the tray, the launcher
// badge and the login item. The Linux implementation talks to the session;
// tests put a recording one in its place.
class DesktopPlatform {
public:
    virtual ~DesktopPlatform() = default;

    // Whether a status-notifier host is there to show a tray at all.
    virtual bool trayAvailable() const = 0;
    // Creates the tray when there is none, then gives it this menu, tooltip
    // and icon. `onAction` receives the chosen entry's action id.
    virtual void showTray(const QList<TrayEntry> &entries, const QString &tooltip, const QImage &icon,
                          std::function<void(const QString &)> onAction) = 0;
    virtual void removeTray() = 0;
    // A count below 1 clears the badge.
    virtual void setBadge(qint64 count) = 0;

    virtual LoginItemStatus loginItemStatus() const = 0;
    // False when the entry could not be written or removed.
    virtual bool setLoginItem(bool enabled) = 0;
};

} // namespace plimor
