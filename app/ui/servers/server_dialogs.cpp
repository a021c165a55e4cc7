#include "ui/servers/server_dialogs.h"

#include "ui/design/plimor_context.h"
#include "ui/kit/plimor_dialog.h"
#include "ui/shell/shell_slot.h"

namespace plimor {

using namespace Qt::StringLiterals;

namespace {

constexpr char32_t serverDialogInviteGlyph = 59733;
constexpr char32_t serverDialogNewChannelGlyph = 59715;
constexpr char32_t serverDialogDirectoryGlyph = 59748;

// The dialog's place, carrying what the real dialog will be given.
QCoro::Task<> openServerDialogSlot(QPointer<QWidget> context, PlimorContext *plimor, QString view, PGlyph glyph,
                                   QVariantMap properties)
{
    // Named first: a temporary inside a co_await is freed twice by g++ 12.
    const DialogBuilder builder = [plimor, view, glyph, properties](DialogRoute &) {
        auto *panel = new ShellSlot(*plimor, view, ShellSlot::Surface::raised, glyph);
        for (auto it = properties.cbegin(); it != properties.cend(); ++it)
            panel->setProperty(it.key().toUtf8().constData(), it.value());
        panel->setFixedSize(380, 440);
        return panel;
    };
    co_await plimorDialog(context, plimor, builder);
}

} // namespace

QCoro::Task<> inviteDialog(QPointer<QWidget> context, PlimorContext *plimor, std::optional<Channel> channel,
                           std::optional<QRectF> anchor)
{
    QVariantMap properties;
    if (channel)
        properties.insert(u"channelId"_s, channel->id());
    if (anchor)
        properties.insert(u"anchor"_s, *anchor);
    return openServerDialogSlot(context, plimor, u"inviteDialog"_s, PGlyph::line(serverDialogInviteGlyph), properties);
}

QCoro::Task<> createChannelDialog(QPointer<QWidget> context, PlimorContext *plimor, std::optional<QString> parent)
{
    QVariantMap properties;
    if (parent)
        properties.insert(u"parentId"_s, *parent);
    return openServerDialogSlot(context, plimor, u"createChannelDialog"_s, PGlyph::line(serverDialogNewChannelGlyph),
                                properties);
}

QCoro::Task<> showMobileServerDirectory(QPointer<QWidget> context, PlimorContext *plimor, Guild guild, bool channels)
{
    const QVariantMap properties{{u"guildId"_s, guild.id()}, {u"channels"_s, channels}};
    return openServerDialogSlot(context, plimor, u"MobileServerDirectory"_s, PGlyph::fill(serverDialogDirectoryGlyph),
                                properties);
}

} // namespace plimor
