/*
 * Turns vault and tray requests into method calls on the desktop channel, each awaited so that a
 * failure surfaces in the caller's task. `isMissingPlugin` lets callers sort such failures.
 */
#include "services/desktop_channel.h"

#include "core/platform_error.h"
#include "services/platform_channel.h"

namespace plimor {

bool isMissingPlugin(const std::exception_ptr &error)
{
    try {
        // An exception_ptr can only be examined by throwing it again; both catches end here, so
        // nothing escapes.
        std::rethrow_exception(error);
    } catch (const PlatformError &failure) {
        return failure.code == ChannelError::missingHandler || failure.code == ChannelError::notImplemented;
    } catch (...) {
        return false;
    }
}

QCoro::Task<std::optional<QString>> DesktopVault::read()
{
    QVariantMap arguments;
    arguments.insert(QStringLiteral("qa"), _qa);
    const QVariant answer = co_await invokePlatformMethod(_channel, QStringLiteral("vaultRead"), arguments);
    std::optional<QString> token;
    // Any answer but a text, a null one included, reads as no stored token.
    if (answer.typeId() == QMetaType::QString)
        token = answer.toString();
    co_return token;
}

QCoro::Task<> DesktopVault::write(std::optional<QString> token)
{
    QVariantMap arguments;
    arguments.insert(QStringLiteral("qa"), _qa);
    // An absent "refresh" deletes the stored token.
    if (token)
        arguments.insert(QStringLiteral("refresh"), *token);
    co_await invokePlatformMethod(_channel, QStringLiteral("vaultWrite"), arguments);
}

DesktopTraySync::Sender desktopTraySender(MethodChannel channel)
{
    // The channel is captured by value, so the sender stays usable after this function returns.
    return [channel](JsonMap menu) -> QCoro::Task<> {
        co_await invokePlatformMethod(channel, QStringLiteral("configureTray"), variantFromJson(Json(menu)));
    };
}

} // namespace plimor
