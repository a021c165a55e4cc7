#include "ui/chat/open_thread.h"

#include "ui/shell/slot_dialog.h"

namespace plimor {

using namespace Qt::StringLiterals;

QCoro::Task<> openMessageThread(QPointer<QWidget> from, PlimorContext *context, Message message)
{
    const QVariantMap properties{{u"messageId"_s, message.id()}, {u"channelId"_s, message.channelId()}};
    constexpr char32_t threadGlyph = 59718;
    co_await openSlotDialog(from, context, u"ThreadPane"_s, PGlyph::line(threadGlyph), properties);
}

} // namespace plimor
