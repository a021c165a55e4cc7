/*
 * Serves the desktop calls by three separate routes: Qt's tray object, a signal on the session bus
 * and a file in the autostart folder. The tray object is kept between calls, while each showTray
 * gives it a newly built menu. The login item has no copy in memory: its status is read from the
 * file at each question, so a change made outside the program shows at the next one.
 */
#include "runner/desktop/linux_desktop_platform.h"

#include "runner/desktop/app_delegate.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QPixmap>
#include <QSaveFile>
#include <QSettings>
#include <QStandardPaths>
#include <QSystemTrayIcon>

namespace plimor {

LinuxDesktopPlatform::LinuxDesktopPlatform(QString desktopId, QString program)
    : _desktopId(std::move(desktopId)),
      _program(std::move(program))
{}

LinuxDesktopPlatform::~LinuxDesktopPlatform() = default;

bool LinuxDesktopPlatform::trayAvailable() const
{
    return QSystemTrayIcon::isSystemTrayAvailable();
}

void LinuxDesktopPlatform::showTray(const QList<TrayEntry> &entries, const QString &tooltip, const QImage &icon,
                                    std::function<void(const QString &)> onAction)
{
    if (!_tray)
        _tray = std::make_unique<QSystemTrayIcon>();
    // The tray keeps a pointer to its menu, so the old one goes only after
    // the new one is set.
    auto menu = std::make_unique<QMenu>();
    for (const TrayEntry &entry : entries) {
        QAction *action = menu->addAction(entry.label);
        action->setEnabled(entry.enabled);
        // The action is also the connection's context, so the connection ends with its menu; the
        // id is copied because the entries belong to the caller.
        QObject::connect(action, &QAction::triggered, action, [onAction, id = entry.actionId] { onAction(id); });
    }
    _tray->setContextMenu(menu.get());
    _menu = std::move(menu);
    _tray->setToolTip(tooltip);
    _tray->setIcon(QIcon(QPixmap::fromImage(icon)));
    _tray->show();
}

void LinuxDesktopPlatform::removeTray()
{
    if (_tray)
        _tray->hide();
    // The tray goes before the menu it points to.
    _tray.reset();
    _menu.reset();
}

void LinuxDesktopPlatform::setBadge(qint64 count)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    QDBusMessage signal =
        QDBusMessage::createSignal(QStringLiteral("/com/canonical/unity/launcherentry/%1").arg(qHash(_desktopId)),
                                   QStringLiteral("com.canonical.Unity.LauncherEntry"), QStringLiteral("Update"));
    // A count of -2 is sent as 0 with count-visible false, a count of 3 as 3 with true.
    const QVariantMap properties{{QStringLiteral("count"), qint64(std::max<qint64>(count, 0))},
                                 {QStringLiteral("count-visible"), count >= 1}};
    signal << QStringLiteral("application://%1.desktop").arg(_desktopId) << properties;
    bus.send(signal);
}

QString LinuxDesktopPlatform::autostartPath() const
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/autostart/%1.desktop").arg(_desktopId);
}

LoginItemStatus LinuxDesktopPlatform::loginItemStatus() const
{
    LoginItemStatus status;
    status.supported = true;
    const QString path = autostartPath();
    // No file means not enabled; a file without a Hidden key counts as enabled, since toBool on a
    // missing value is false.
    if (QFileInfo::exists(path)) {
        const QSettings entry(path, QSettings::IniFormat);
        status.enabled = !entry.value(QStringLiteral("Desktop Entry/Hidden")).toBool();
    }
    return status;
}

bool LinuxDesktopPlatform::setLoginItem(bool enabled)
{
    const QString path = autostartPath();
    // Turning off an entry that is not there succeeds.
    if (!enabled)
        return !QFileInfo::exists(path) || QFile::remove(path);
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return false;
    // QSaveFile replaces the target only in commit, so a failed write leaves the old entry whole
    // and makes commit return false.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // The program's path is quoted as the desktop-entry rules ask, so that a
    // path with spaces or quotes still names one argument; the value's own
    // escaping then doubles every backslash.
    QString quoted = _program;
    // The backslash must come first, or the ones added for the other characters would be escaped
    // again.
    for (const char *special : {"\\", "\"", "`", "$"})
        quoted.replace(QString::fromLatin1(special), QStringLiteral("\\") + QString::fromLatin1(special));
    // A path /opt/a$b is /opt/a\$b by now and goes into the file as /opt/a\\$b.
    quoted.replace(QStringLiteral("\\"), QStringLiteral("\\\\"));
    const QString text = QStringLiteral("[Desktop Entry]\nType=Application\nName=Plimor\nExec=\"%1\" %2\n"
                                        "X-GNOME-Autostart-enabled=true\nNoDisplay=true\n")
                             .arg(quoted, AppDelegate::loginLaunchFlag);
    file.write(text.toUtf8());
    return file.commit();
}

} // namespace plimor
