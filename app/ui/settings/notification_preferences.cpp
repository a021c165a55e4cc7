#include "ui/settings/notification_preferences.h"

#include "ui/design/plimor_context.h"
#include "ui/kit/plimor_dialog.h"
#include "ui/shell/shell_slot.h"

namespace plimor {

using namespace Qt::StringLiterals;

QCoro::Task<> notificationPreferences(QPointer<QWidget> from, PlimorContext *context, QString scope, QString id,
                                      std::optional<QRectF> anchor)
{
    Q_UNUSED(anchor);
    // Named first: a temporary inside a co_await is freed twice by g++ 12.
    const DialogBuilder builder = [context, scope, id](DialogRoute &) {
        auto *panel = new ShellSlot(*context, u"notificationPreferences"_s, ShellSlot::Surface::raised);
        panel->setProperty("scope", scope);
        panel->setProperty("scopeId", id);
        panel->setFixedSize(380, 440);
        return panel;
    };
    co_await plimorDialog(from, context, builder);
}

} // namespace plimor
