#include "ui/social/new_group.h"

#include "ui/design/plimor_context.h"
#include "ui/kit/plimor_dialog.h"
#include "ui/shell/shell_slot.h"

namespace plimor {

using namespace Qt::StringLiterals;

namespace {

constexpr char32_t newGroupGlyph = 59715;

} // namespace

QCoro::Task<> newGroup(QPointer<QWidget> context, PlimorContext *plimor)
{
    // Named first: a temporary inside a co_await is freed twice by g++ 12.
    const DialogBuilder builder = [plimor](DialogRoute &) {
        auto *panel = new ShellSlot(*plimor, u"newGroup"_s, ShellSlot::Surface::raised, PGlyph::line(newGroupGlyph));
        panel->setFixedSize(380, 440);
        return panel;
    };
    co_await plimorDialog(context, plimor, builder);
}

} // namespace plimor
