#include "ui/settings/notification_preferences.h"

#include "ui/kit/slots/slot_dialog.h"

namespace plimor {

using namespace Qt::StringLiterals;

QCoro::Task<> notificationPreferences(QPointer<QWidget> control, PlimorContext *context, QString id, bool guildScope,
                                      std::optional<QRectF> anchor)
{
    Q_UNUSED(anchor);
    const QVariantMap properties{{u"scopeId"_s, id}, {u"guildScope"_s, guildScope}};
    constexpr char32_t bellGlyph = 59653;
    co_await openSlotDialog(control, context, u"notificationPreferences"_s, PGlyph::line(bellGlyph), properties);
}

} // namespace plimor
