#include "ui/chat/emoji_picker.h"

namespace plimor {

// Stand-in until the picker arrives: closed without a choice.
QCoro::Task<std::optional<QString>> emojiPicker(QPointer<QWidget>, PlimorContext *, std::optional<QRect>)
{
    co_return std::nullopt;
}

} // namespace plimor
