#pragma once

#include "core/models/channel.h"
#include "core/models/message.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>

namespace plimor {

class PlimorContext;

// The content of the pinned-messages view: the title with its close
// button over the loaded list of `channel`'s pins.
class PinnedMessagesView : public QWidget {
    Q_OBJECT

public:
    PinnedMessagesView(PlimorContext &context, Channel channel, QWidget *parent = nullptr);
};

// The pinned messages of a channel (the open one, as the header passes it):
// a popover below `anchor`, aligned to its end, on the desktop; a dialog
// elsewhere. Completes when it is closed.
QCoro::Task<> showPins(QPointer<QWidget> anchor, PlimorContext *context, Channel channel);

} // namespace plimor
