/*
 * Asks the desktop's settings portal over D-Bus for its colour scheme and animation switch, then
 * follows later changes. start() subscribes and sends two asynchronous reads; their replies and
 * the change signal all end in settingChanged(), which alone writes the stored appearance and
 * emits changed() when it differs.
 */
#include "ui/kit/theme/desktop_appearance.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>

namespace plimor {

namespace {

const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString settingsInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString appearanceGroup = QStringLiteral("org.freedesktop.appearance");
const QString gnomeInterfaceGroup = QStringLiteral("org.gnome.desktop.interface");

// The portal's Read answers a variant that older portals wrap once more.
QVariant unwrap(QVariant value)
{
    // Each pass peels one QDBusVariant, so a value wrapped once, twice or not at all comes out the
    // same.
    while (value.canConvert<QDBusVariant>() && value.userType() == qMetaTypeId<QDBusVariant>())
        value = value.value<QDBusVariant>().variant();
    return value;
}

} // namespace

DesktopAppearanceWatcher::DesktopAppearanceWatcher(QObject *parent) : QObject(parent) {}

void DesktopAppearanceWatcher::start()
{
    if (_started)
        return;
    // Set before the bus is checked, so a start without a session bus is not tried again by a
    // later call.
    _started = true;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    // Subscribed before the reads go out, so that a change made while they are under way is not
    // lost.
    bus.connect(portalService, portalPath, settingsInterface, QStringLiteral("SettingChanged"), this,
                SLOT(settingChanged(QString, QString, QDBusVariant)));
    read(bus, appearanceGroup, QStringLiteral("color-scheme"));
    read(bus, gnomeInterfaceGroup, QStringLiteral("enable-animations"));
}

void DesktopAppearanceWatcher::read(QDBusConnection &bus, const QString &group, const QString &key)
{
    QDBusMessage call =
        QDBusMessage::createMethodCall(portalService, portalPath, settingsInterface, QStringLiteral("Read"));
    call << group << key;
    // A stuck portal is given up on, as a missing one.
    auto *answer = new QDBusPendingCallWatcher(bus.asyncCall(call, 300), this);
    connect(answer, &QDBusPendingCallWatcher::finished, this, [this, group, key](QDBusPendingCallWatcher *finished) {
        finished->deleteLater();
        const QDBusMessage reply = finished->reply();
        // An error reply, which is also how a timeout arrives, leaves the stored value alone. The
        // answer is wrapped to match the signal's argument type, and unwrap() takes that layer off
        // again.
        if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty())
            settingChanged(group, key, QDBusVariant(reply.arguments().first()));
    });
}

std::optional<Brightness> DesktopAppearanceWatcher::colorSchemeFromPortal(uint value)
{
    if (value == 1)
        return Brightness::dark;
    if (value == 2)
        return Brightness::light;
    // 0 and unknown values mean no preference.
    return std::nullopt;
}

void DesktopAppearanceWatcher::settingChanged(const QString &group, const QString &key, const QDBusVariant &value)
{
    // Edited as a copy: a setting of another group or key leaves it equal to the stored one, and
    // nothing is emitted.
    DesktopAppearance next = _appearance;
    const QVariant v = unwrap(value.variant());
    if (group == appearanceGroup && key == u"color-scheme")
        next.colorScheme = colorSchemeFromPortal(v.toUInt());
    else if (group == gnomeInterfaceGroup && key == u"enable-animations")
        next.animationsEnabled = v.toBool();
    if (next == _appearance)
        return;
    _appearance = next;
    Q_EMIT changed();
}

} // namespace plimor

#include "moc_desktop_appearance.cpp"
