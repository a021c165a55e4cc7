#include "ui/servers/server_dialogs.h"

#include "ui/kit/slots/slot_dialog.h"

namespace plimor {

using namespace Qt::StringLiterals;

namespace {

constexpr char32_t serverDialogsInviteGlyph = 59733;
constexpr char32_t serverDialogsCalendarGlyph = 59657;

} // namespace

QCoro::Task<> createEventDialog(QPointer<QWidget> anchor, PlimorContext *context)
{
    co_await openSlotDialog(anchor, context, u"createEventDialog"_s, PGlyph::line(serverDialogsCalendarGlyph));
}

} // namespace plimor
