#include "ui/people/status_editor.h"

#include "ui/kit/slots/shell_slot.h"
#include "ui/kit/theme/plimor_context.h"

namespace plimor {

// The editor's own view arrives with the profile screens. Until then its
// entry says so and leaves the screen as it was; the editor's slot waits
// beside the entry, holding nothing and taking no room.
QCoro::Task<> showStatusEditor(QPointer<QWidget> context, PlimorContext *plimor, QRectF)
{
    if (!context || !plimor)
        co_return;
    if (!context->findChild<ShellSlot *>(QStringLiteral("StatusEditor"), Qt::FindDirectChildrenOnly))
        new ShellSlot(*plimor, QStringLiteral("StatusEditor"), ShellSlot::Surface::none, std::nullopt, context);
    sayNotAvailableYet(context, *plimor);
}

} // namespace plimor
