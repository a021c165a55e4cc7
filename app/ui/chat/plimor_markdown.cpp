#include "ui/chat/plimor_markdown.h"

#include "ui/design/plimor_context.h"
#include "ui/page/text_view.h"

#include <QVBoxLayout>

namespace plimor {

// Stand-in until the formatted text arrives: the text as written.
PlimorMarkdown::PlimorMarkdown(PlimorContext &context, QString text, QString messageId, QString editedAt,
                               QWidget *parent)
    : QWidget(parent),
      _text(std::move(text)),
      _messageId(std::move(messageId)),
      _editedAt(std::move(editedAt)),
      _view(new TextView(context, _text, context.theme().text.bodyMedium))
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(_view);
}

int PlimorMarkdown::heightForWidth(int width) const
{
    return _view->heightForWidth(width);
}

QSize PlimorMarkdown::sizeHint() const
{
    return _view->sizeHint();
}

} // namespace plimor

#include "moc_plimor_markdown.cpp"
