#include "ui/servers/server_dialogs.h"

#include "ui/kit/slots/slot_dialog.h"

namespace plimor {

using namespace Qt::StringLiterals;

namespace {

constexpr char32_t serverDialogsInviteGlyph = 59733;
constexpr char32_t serverDialogsCalendarGlyph = 59657;
constexpr char32_t serverDialogsDirectoryGlyph = 59743;

} // namespace

QCoro::Task<> createEventDialog(QPointer<QWidget> anchor, PlimorContext *context)
{
    co_await openSlotDialog(anchor, context, u"createEventDialog"_s, PGlyph::line(serverDialogsCalendarGlyph));
}

QCoro::Task<> showMobileServerDirectory(QPointer<QWidget> anchor, PlimorContext *context, Guild guild, bool channels)
{
    const QVariantMap properties{{u"guildId"_s, guild.id()}, {u"channels"_s, channels}};
    co_await openSlotDialog(anchor, context, u"MobileServerDirectory"_s, PGlyph::line(serverDialogsDirectoryGlyph),
                            properties);
}

} // namespace plimor
