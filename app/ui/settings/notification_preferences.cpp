#include "ui/settings/notification_preferences.h"

#include "ui/design/plimor_context.h"
#include "ui/kit/plimor_dialog.h"
#include "ui/shell/shell_slot.h"

namespace plimor {

using namespace Qt::StringLiterals;

namespace {

constexpr char32_t notificationPreferencesGlyph = 59653;

} // namespace

QCoro::Task<> notificationPreferences(QPointer<QWidget> context, PlimorContext *plimor, QString id,
                                      NotificationScope scope, std::optional<QRectF> anchor)
{
    // Named first: a temporary inside a co_await is freed twice by g++ 12.
    const DialogBuilder builder = [plimor, id, scope, anchor](DialogRoute &) {
        auto *panel = new ShellSlot(*plimor, u"notificationPreferences"_s, ShellSlot::Surface::raised,
                                    PGlyph::line(notificationPreferencesGlyph));
        panel->setProperty("scopeId", id);
        panel->setProperty("guildScope", scope == NotificationScope::guild);
        if (anchor)
            panel->setProperty("anchor", *anchor);
        panel->setFixedSize(380, 440);
        return panel;
    };
    co_await plimorDialog(context, plimor, builder);
}

} // namespace plimor
