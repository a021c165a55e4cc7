/*
 * Fetches a channel's pinned messages over REST and shows them as compact tiles in one view that
 * two surfaces share. showPins chooses the surface, a popover or a dialog, and builds the view
 * inside it; the view then loads its own list through AsyncContent. The close button knows nothing
 * of the surface: closePins finds it from the view upwards.
 */
#include "ui/chat/pins.h"

#include "core/json/readers.h"
#include "data/http/api_path.h"
#include "data/http/http_api.h"
#include "state/plimor_state.h"
#include "state/state_services.h"
#include "ui/chat/message_tile.h"
#include "ui/kit/controls/p_icon.h"
#include "ui/kit/controls/panel.h"
#include "ui/kit/controls/plain_label.h"
#include "ui/kit/controls/plimor_dialog.h"
#include "ui/kit/menus/anchored_menu_route.h"
#include "ui/kit/menus/p_menu_panel.h"
#include "ui/kit/page/async_content.h"
#include "ui/kit/theme/plimor_context.h"

#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

namespace plimor {

using namespace Qt::StringLiterals;

namespace {

constexpr char32_t pinsCloseGlyph = 59737;
constexpr int pinsPopoverWidth = 420;
constexpr qreal pinsPopoverHeightShare = 0.6;
constexpr QSize pinsDialogSize(610, 530);

// Closes whichever surface holds `content`.
void closePins(QWidget *content)
{
    // A menu route is looked for first, then the parents are climbed for a dialog; with neither,
    // the call does nothing.
    if (AnchoredMenuRoute *route = AnchoredMenuRoute::of(content)) {
        route->close();
        return;
    }
    for (QWidget *at = content; at; at = at->parentWidget())
        if (auto *dialog = qobject_cast<DialogRoute *>(at)) {
            dialog->close();
            return;
        }
}

QWidget *pinnedList(PlimorContext &context, const QList<Message> &messages)
{
    auto *list = new QWidget;
    list->setObjectName(u"pins-list"_s);
    auto *column = new QVBoxLayout(list);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    for (const Message &message : messages)
        column->addWidget(new MessageTile(context, message, MessageTileOptions{.compact = true}));
    // The stretch takes up the spare height, so a few tiles stay together at the top.
    column->addStretch(1);
    return list;
}

} // namespace

PinnedMessagesView::PinnedMessagesView(PlimorContext &context, Channel channel, QWidget *parent) : QWidget(parent)
{
    setObjectName(u"pins-view"_s);
    const PlimorTheme &theme = context.theme();
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(8, 4, 8, 8);
    column->setSpacing(8);
    auto *header = new QHBoxLayout;
    header->setContentsMargins(8, 0, 0, 0);
    auto *title = plainLabel(context, context.t(u"pinned"_s), theme.text.titleMedium, context.colors().onSurface);
    title->setObjectName(u"pins-title"_s);
    header->addWidget(title, 1);
    QPointer<PinnedMessagesView> self(this);
    auto *close = new PIcon(context, PGlyph::line(pinsCloseGlyph), u"close"_s, [self] {
        if (self)
            closePins(self);
    });
    close->setObjectName(u"pins-close"_s);
    header->addWidget(close);
    column->addLayout(header);

    PlimorState *state = context.app();
    const QString path = apiPathOf(u"channels"_s, channel.id(), u"pins"_s);
    PlimorContext *plimor = &context;
    // The captures live in the lambda object and not in the coroutine frame, so that object must
    // outlive the request it awaits. Without app state nothing is requested and the list counts as
    // empty.
    const AsyncContent::Loader load = [state, path, plimor]() -> QCoro::Task<AsyncContent::Loaded> {
        QList<Message> messages;
        if (state) {
            const Json reply = co_await state->services().rest().request(HttpMethod::Get, path);
            // Anything but a list of records shows as no pins.
            for (const Json &record : objects(reply))
                messages.append(Message(record.toMap()));
        }
        AsyncContent::Loaded loaded;
        loaded.emptyList = messages.isEmpty();
        // The messages are captured by value, so the list can be built after this coroutine has
        // ended.
        loaded.build = [plimor, messages] { return pinnedList(*plimor, messages); };
        co_return loaded;
    };
    auto *scroll = new QScrollArea(this);
    scroll->setObjectName(u"pins-scroll"_s);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // With its own fill off, the viewport lets the surface behind the list show through.
    scroll->viewport()->setAutoFillBackground(false);
    auto *loader = new AsyncContent(context, load, true);
    loader->setObjectName(u"pins-loader"_s);
    scroll->setWidget(loader);
    column->addWidget(scroll, 1);
}

QCoro::Task<> showPins(QPointer<QWidget> anchor, PlimorContext *context, Channel channel)
{
    // The anchor may be destroyed before the call gets here; then nothing is shown and the task
    // completes at once.
    if (!anchor || !context)
        co_return;
    if (desktopPopovers(anchor)) {
        // A window 900 pixels high gives a popover of 540. The height is taken once, before the
        // menu is built, so a later resize of the window leaves it as it was.
        const int height = qRound(anchor->window()->height() * pinsPopoverHeightShare);
        const MenuBuilder builder = [context, channel, height]() -> QWidget * {
            auto *view = new PinnedMessagesView(*context, channel);
            view->setFixedHeight(height);
            auto *panel = new PMenuPanel(*context, {view}, pinsPopoverWidth);
            panel->setObjectName(u"pins-popover"_s);
            return panel;
        };
        AnchoredMenuOptions options;
        options.alignEnd = true;
        co_await showAnchoredMenu(anchorRectOf(anchor), builder, anchor, context, options);
        co_return;
    }
    // The dialog has a fixed size whatever the window's, so a long list scrolls inside the view.
    const DialogBuilder builder = [context, channel](DialogRoute &) -> QWidget * {
        auto *panel = new Panel(*context, new PinnedMessagesView(*context, channel), 8);
        panel->setObjectName(u"pins-dialog"_s);
        panel->setFixedSize(pinsDialogSize);
        return panel;
    };
    co_await plimorDialog(anchor, context, builder);
}

} // namespace plimor

#include "moc_pins.cpp"
