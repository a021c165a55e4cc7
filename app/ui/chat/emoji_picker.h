#pragma once

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QWidget>

#include <optional>

namespace plimor {

class PlimorContext;

// Asks for one emoji: an anchored picker on the desktop (above `anchor`, by
// default the rectangle of `from`), a dialog elsewhere. None when closed
// without a choice.
QCoro::Task<std::optional<QString>> emojiPicker(QPointer<QWidget> from, PlimorContext *context,
                                                std::optional<QRect> anchor = std::nullopt);

} // namespace plimor
