#pragma once

// The library's clients of the program's desktop channel that other services
// are built on: the channel itself, the production vault and the tray sender.

#include "engine/method_channel.h"
#include "services/desktop_tray_sync.h"
#include "services/vault.h"

namespace plimor {

inline const QString desktopChannelName = QStringLiteral("com.plimor.app/desktop");

inline MethodChannel desktopChannel(Messenger &libraryMessenger)
{
    return MethodChannel(libraryMessenger, desktopChannelName);
}

// True for the failures that mean nobody on the program's side answers the
// method at all, as opposed to a refusal by the program.
bool isMissingPlugin(const std::exception_ptr &error);

// The refresh token in the desktop's secret store, kept by the program
// ("vaultRead", "vaultWrite"). The program's failures reach the caller.
class DesktopVault final : public Vault {
public:
    DesktopVault(MethodChannel channel, bool qa) : _channel(std::move(channel)), _qa(qa) {}

    QCoro::Task<std::optional<QString>> read() override;
    QCoro::Task<> write(std::optional<QString> token) override;

private:
    MethodChannel _channel;
    bool _qa;
};

// Sends one tray configuration as "configureTray".
DesktopTraySync::Sender desktopTraySender(MethodChannel channel);

} // namespace plimor
