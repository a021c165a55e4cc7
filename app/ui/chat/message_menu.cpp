#include "ui/chat/message_menu.h"

namespace plimor {

using namespace Qt::StringLiterals;

// Stand-ins until the message actions arrive: no actions to offer.

bool canOpenThread(PlimorContext &, const Message &, bool)
{
    return false;
}

QString threadActionKey(const Message &message)
{
    const std::optional<ThreadSummary> thread = message.thread();
    return !thread || thread->count < 1 ? u"threadRespond"_s : u"threadOpen"_s;
}

QList<MenuAction> messageTileActions(PlimorContext &, QPointer<QWidget>, const MessageActionSubject &)
{
    return {};
}

QList<MenuAction> desktopMessageActions(PlimorContext &, const Message &, const QList<MenuAction> &actions)
{
    return actions;
}

QCoro::Task<> showMessageActions(QPointer<QWidget>, PlimorContext *, QList<MenuAction>, Message, std::optional<QRect>)
{
    co_return;
}

} // namespace plimor
