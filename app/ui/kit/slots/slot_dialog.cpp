#include "ui/kit/slots/slot_dialog.h"

#include "ui/kit/controls/plimor_dialog.h"
#include "ui/kit/slots/shell_slot.h"

namespace plimor {

QCoro::Task<> openSlotDialog(QPointer<QWidget> anchor, PlimorContext *context, QString viewName, PGlyph glyph,
                             QVariantMap properties)
{
    // Named first: a temporary inside a co_await is freed twice by g++ 12.
    const DialogBuilder builder = [context, viewName, glyph, properties](DialogRoute &) {
        auto *panel = new ShellSlot(*context, viewName, ShellSlot::Surface::raised, glyph);
        for (auto it = properties.begin(); it != properties.end(); ++it)
            panel->setProperty(it.key().toUtf8().constData(), it.value());
        panel->setFixedSize(380, 440);
        return panel;
    };
    co_await plimorDialog(anchor, context, builder);
}

} // namespace plimor
