#include "ui/chat/chat_notice_card.h"

#include "ui/design/plimor_context.h"
#include "ui/page/text_view.h"

#include <QVBoxLayout>

namespace plimor {

// Stand-in until the notice card arrives: the text, the picture and the
// attachments in one column.
ChatNoticeCard::ChatNoticeCard(PlimorContext &context, QString text, QString kind, QWidget *picture,
                               QList<QWidget *> children, QWidget *parent)
    : QWidget(parent),
      _text(std::move(text)),
      _kind(std::move(kind))
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    if (picture)
        column->addWidget(picture);
    column->addWidget(new TextView(context, _text, context.theme().text.bodyMedium));
    for (QWidget *child : children)
        column->addWidget(child);
}

} // namespace plimor

#include "moc_chat_notice_card.cpp"
