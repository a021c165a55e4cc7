#pragma once

#include "core/json/json.h"
#include "core/models/message.h"
#include "ui/kit/menus/context_region.h"

#include <QCoro/QCoroTask>
#include <QWidget>

namespace plimor {

class PlimorContext;

// The media-library item a message carries: a GIF or sticker picture, or a
// library sound, with its attribution. Its menu adds the item to the
// favourites, reports a server's item, and lets moderators of the open
// server remove a server sticker; an item that is gone reads as such.
class LibraryMessage : public QWidget {
    Q_OBJECT

public:
    static constexpr QSize stickerBox{160, 160};
    static constexpr QSize pictureBox{240, 180};

    LibraryMessage(PlimorContext &context, Message message, QWidget *parent = nullptr);

    // The item map; empty when the message carries none or a malformed one.
    JsonMap item() const;
    bool removed() const { return _removed; }
    // The menu entries as the region offers them.
    QList<MenuAction> actions();
    // The item's server is the open one and the user may manage it or time
    // members out there.
    bool mayRemove() const;

    QCoro::Task<> favorite();
    QCoro::Task<> report();
    QCoro::Task<> remove();

private:
    void rebuild();
    void showUnavailable();

    PlimorContext &_context;
    Message _message;
    bool _removed = false;
    QWidget *_content = nullptr;
};

} // namespace plimor
