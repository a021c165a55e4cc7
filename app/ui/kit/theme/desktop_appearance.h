#pragma once

#include "ui/kit/theme/plimor_theme.h"

#include <QDBusConnection>
#include <QDBusVariant>
#include <QObject>
#include <optional>

namespace plimor {

// What the desktop asks of the client's appearance. Qt 6.4 reads neither the
// colour scheme nor the reduced-motion wish on Linux, so they come from the
// desktop's settings portal over D-Bus.
struct DesktopAppearance {
    std::optional<Brightness> colorScheme; // none: the desktop has no preference
    bool animationsEnabled = true;

    friend bool operator==(const DesktopAppearance &, const DesktopAppearance &) = default;
};

// Reads the portal once and follows its SettingChanged signal, from
// start() on; the defaults until its answers come. Without a session bus
// (tests, CI) it reports the defaults and stays quiet.
class DesktopAppearanceWatcher : public QObject {
    Q_OBJECT

public:
    explicit DesktopAppearanceWatcher(QObject *parent = nullptr);

    const DesktopAppearance &appearance() const { return _appearance; }

    // Connects to the session bus (which takes the caller a few
    // milliseconds), asks the portal without waiting for its answers and
    // follows its changes: `changed` when an answer differs. Later calls do
    // nothing.
    void start();

    // The portal's "color-scheme" value: 1 prefers dark, 2 prefers light.
    static std::optional<Brightness> colorSchemeFromPortal(uint value);

Q_SIGNALS:
    void changed();

private Q_SLOTS:
    void settingChanged(const QString &group, const QString &key, const QDBusVariant &value);

private:
    void read(QDBusConnection &bus, const QString &group, const QString &key);

    DesktopAppearance _appearance;
    bool _started = false;
};

} // namespace plimor
