#include "ui/chat/pins.h"

#include "ui/shell/slot_dialog.h"

namespace plimor {

using namespace Qt::StringLiterals;

QCoro::Task<> showPins(QPointer<QWidget> anchor, PlimorContext *context, Channel channel)
{
    const QVariantMap properties{{u"channelId"_s, channel.id()}};
    constexpr char32_t pinGlyph = 59712;
    co_await openSlotDialog(anchor, context, u"showPins"_s, PGlyph::line(pinGlyph), properties);
}

} // namespace plimor
