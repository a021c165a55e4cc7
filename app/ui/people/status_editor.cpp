#include "ui/people/status_editor.h"

#include "ui/kit/controls/plimor_dialog.h"
#include "ui/kit/slots/shell_slot.h"
#include "ui/kit/theme/plimor_context.h"

namespace plimor {

// The editor's own view arrives with the profile screens; until then its
// place opens in the standard dialog, so the way to it can be followed.
QCoro::Task<> showStatusEditor(QPointer<QWidget> context, PlimorContext *plimor, QRectF)
{
    const DialogBuilder builder = [plimor](DialogRoute &) -> QWidget * {
        auto *slot = new ShellSlot(*plimor, QStringLiteral("StatusEditor"), ShellSlot::Surface::raised);
        slot->setFixedSize(420, 240);
        return slot;
    };
    co_await plimorDialog(context, plimor, builder);
}

} // namespace plimor
