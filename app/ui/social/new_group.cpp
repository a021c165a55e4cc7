#include "ui/social/new_group.h"

#include "ui/kit/slots/slot_dialog.h"

namespace plimor {

using namespace Qt::StringLiterals;

namespace {

constexpr char32_t newGroupGlyph = 59715;

} // namespace

QCoro::Task<> newGroup(QPointer<QWidget> context, PlimorContext *plimor)
{
    co_await openSlotDialog(context, plimor, u"newGroup"_s, PGlyph::line(newGroupGlyph));
}

} // namespace plimor
