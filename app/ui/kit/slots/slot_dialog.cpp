#include "ui/kit/slots/slot_dialog.h"

#include "ui/kit/slots/shell_slot.h"

namespace plimor {

QCoro::Task<> openSlotDialog(QPointer<QWidget> anchor, PlimorContext *context, QString viewName, PGlyph glyph,
                             QVariantMap properties)
{
    // An empty dialog would read as a broken one: until the dialog arrives,
    // the entry says so and the screen stays as it was.
    Q_UNUSED(viewName);
    Q_UNUSED(glyph);
    Q_UNUSED(properties);
    if (anchor && context)
        sayNotAvailableYet(anchor, *context);
    co_return;
}

} // namespace plimor
