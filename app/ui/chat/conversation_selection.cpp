#include "ui/chat/conversation_selection.h"

#include "ui/chat/chat_history.h"

namespace plimor {

ConversationSelection::ConversationSelection(PlimorContext &context, ChatHistory *history, QObject *parent)
    : QObject(parent),
      _context(context),
      _history(history)
{}

ConversationSelection::~ConversationSelection() = default;

void ConversationSelection::setNarrow(bool narrow)
{
    _narrow = narrow;
}

bool ConversationSelection::hasSelection() const
{
    return false;
}

QString ConversationSelection::selectedText() const
{
    return {};
}

void ConversationSelection::copy() {}

void ConversationSelection::clear() {}

} // namespace plimor

#include "moc_conversation_selection.cpp"
