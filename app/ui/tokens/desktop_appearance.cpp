/*
 * Follows two desktop settings, the colour scheme and whether animations are on, through the
 * settings portal on the session bus. The constructor reads both once and then subscribes to the
 * portal's change signal. Both paths unwrap the value and map it alike into the kept appearance,
 * and changed() is emitted only when a later signal really alters it.
 */
#include "ui/tokens/desktop_appearance.h"

#include <QDBusConnection>
#include <QDBusMessage>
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
    // Peels as many layers as there are: a variant holding a variant holding 1 ends as plain 1.
    while (value.canConvert<QDBusVariant>() && value.userType() == qMetaTypeId<QDBusVariant>())
        value = value.value<QDBusVariant>().variant();
    return value;
}

// Gives nothing when there is no session bus, on an error reply, which includes the timeout, or on
// an empty answer.
std::optional<QVariant> readSetting(const QString &group, const QString &key)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return std::nullopt;
    QDBusMessage call =
        QDBusMessage::createMethodCall(portalService, portalPath, settingsInterface, QStringLiteral("Read"));
    call << group << key;
    // Start-up must not wait on a stuck portal.
    const QDBusMessage reply = bus.call(call, QDBus::Block, 300);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return std::nullopt;
    return unwrap(reply.arguments().first());
}

} // namespace

// A setting that cannot be read leaves its default in place. The two reads block one after the
// other, so a silent portal costs about 600 ms at most.
DesktopAppearanceWatcher::DesktopAppearanceWatcher(QObject *parent) : QObject(parent)
{
    if (auto scheme = readSetting(appearanceGroup, QStringLiteral("color-scheme")))
        _appearance.colorScheme = colorSchemeFromPortal(scheme->toUInt());
    if (auto animations = readSetting(gnomeInterfaceGroup, QStringLiteral("enable-animations")))
        _appearance.animationsEnabled = animations->toBool();
    QDBusConnection bus = QDBusConnection::sessionBus();
    // The slot is found by its text signature at run time, so it must change together with the
    // declaration of settingChanged().
    if (bus.isConnected())
        bus.connect(portalService, portalPath, settingsInterface, QStringLiteral("SettingChanged"), this,
                    SLOT(settingChanged(QString, QString, QDBusVariant)));
}

// 1 is dark and 2 is light; any other number, also the 0 that toUInt() gives for an unreadable
// value, means no preference.
std::optional<Brightness> DesktopAppearanceWatcher::colorSchemeFromPortal(uint value)
{
    if (value == 1)
        return Brightness::dark;
    if (value == 2)
        return Brightness::light;
    return std::nullopt;
}

void DesktopAppearanceWatcher::settingChanged(const QString &group, const QString &key, const QDBusVariant &value)
{
    // Works on a copy, so signals for other settings and repeated values compare equal and end
    // without a notification.
    DesktopAppearance next = _appearance;
    const QVariant v = unwrap(value.variant());
    if (group == appearanceGroup && key == u"color-scheme")
        next.colorScheme = colorSchemeFromPortal(v.toUInt());
    else if (group == gnomeInterfaceGroup && key == u"enable-animations")
        next.animationsEnabled = v.toBool();
    if (next == _appearance)
        return;
    // Stored before the signal, so a listener that reads the appearance gets the new one.
    _appearance = next;
    Q_EMIT changed();
}

} // namespace plimor

#include "moc_desktop_appearance.cpp"
