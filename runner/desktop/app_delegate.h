#pragma once

#include "engine/method_channel.h"
#include "runner/desktop/desktop_platform.h"
#include "runner/desktop/secret_store.h"

#include <QObject>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace plimor {

// The program's side of the desktop channel "com.plimor.app/desktop": the
// tray, the launcher badge, the login item, the refresh token's secret item,
// the sharing request and the queue of deep links that arrive before the
// library asks for them. Everything runs on the main thread.
class AppDelegate : public QObject {
    Q_OBJECT
public:
    static inline const QString channelName = QStringLiteral("com.plimor.app/desktop");
    // The command-line flag that the autostart entry puts on the command, so
    // that a start by the session can be told from a start by the user.
    static inline const QString loginLaunchFlag = QStringLiteral("--login-launch");

    struct Options {
        std::unique_ptr<DesktopPlatform> platform;
        QString secretService;
        QString webHost;
        bool launchedAtLogin = false;
        // PLIMOR_QA_PROFILE is "1": the QA slot by default, no login item.
        bool qaProfile = false;
        // Brings the main window to the front when a link is accepted.
        std::function<void()> activateWindow;
    };

    explicit AppDelegate(Options options, QObject *parent = nullptr);
    ~AppDelegate() override;

    // Installs the channel's handler on the program's messenger.
    void configureBridge(Messenger &messenger);

    // A link from the command line or from a second start: accepted ones are
    // queued until the library has asked for the queue, then sent at once.
    void receiveLink(const QString &text);

    // Closing the last window ends the process unless a tray keeps it.
    bool shouldTerminateAfterLastWindowClosed() const { return _terminating || !_trayPresent; }
    bool trayPresent() const { return _trayPresent; }
    bool terminating() const { return _terminating; }
    bool launchedAtLogin() const { return _launchedAtLogin; }

    // The chosen tray entry goes to the library as "trayAction".
    void trayAction(const QString &actionId);

    // The tray image: the application's icon, with the in-call dot.
    static QImage trayIcon(bool inCall);

    // True when the command line carries the login-launch flag.
    static bool isLoginLaunch(const QStringList &arguments);

private:
    void handle(const MethodCall &call, const MethodResult &result);
    bool configureTray(const QVariantMap &arguments);
    void removeTray();
    void shareText(const QVariantMap &arguments, const MethodResult &result);
    void readRefresh(bool qa, const MethodResult &result);
    void writeRefresh(std::optional<QString> token, bool qa, const MethodResult &result);
    void setStartup(const QVariantMap &arguments, const MethodResult &result);
    QVariantMap startupStatus() const;

    std::unique_ptr<DesktopPlatform> _platform;
    SecretStore _secrets;
    QString _webHost;
    bool _qaProfile = false;
    std::function<void()> _activateWindow;

    std::optional<MethodChannel> _bridge;
    QStringList _pendingLinks;
    bool _linksReady = false;
    bool _trayPresent = false;
    bool _terminating = false;
    bool _launchedAtLogin = false;
};

} // namespace plimor
