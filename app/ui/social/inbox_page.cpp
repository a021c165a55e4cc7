/*
 * Builds the inbox as one frame holding an invitations tile, a row of tab chips and a host for the
 * list, and puts the same page into a popover or a dialog. A picked tab, a finished "mark all
 * read" and a row that changed something end in the same reload, which retires the old list and
 * makes a new one with its own load and build steps. The chips are drawn from the current tab, so
 * the tab is set before they are rebuilt. Callbacks reach the page through a guarded pointer, but
 * hold the context as a plain one, so the context has to outlive them.
 */
#include "ui/social/inbox_page.h"

#include "core/async/async.h"
#include "data/http/api_path.h"
#include "data/http/http_api.h"
#include "state/plimor_state.h"
#include "state/servers/social_invitations_state.h"
#include "state/state_services.h"
#include "ui/community/slim_inbox_list.h"
#include "ui/kit/controls/action_runner.h"
#include "ui/kit/controls/choice_chip.h"
#include "ui/kit/controls/glyph.h"
#include "ui/kit/controls/glyph_view.h"
#include "ui/kit/controls/p_adaptive_icon.h"
#include "ui/kit/controls/p_button.h"
#include "ui/kit/controls/p_icon.h"
#include "ui/kit/controls/plain_label.h"
#include "ui/kit/controls/plimor_dialog.h"
#include "ui/kit/controls/plimor_tile.h"
#include "ui/kit/layout/anchored_menus.h"
#include "ui/kit/layout/layouting.h"
#include "ui/kit/layout/wrap_layout.h"
#include "ui/kit/menus/anchored_menu_route.h"
#include "ui/kit/menus/p_menu_panel.h"
#include "ui/kit/page/async_content.h"
#include "ui/kit/page/page_frame.h"
#include "ui/kit/phone/mention_badge.h"
#include "ui/kit/slots/shell_slot.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/social/search_page.h"

#include <QLabel>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace plimor {

namespace {

constexpr char32_t inboxInvitationsGlyph = 59733;
constexpr char32_t inboxMarkReadGlyph = 59660;
constexpr char32_t inboxInboxGlyph = 59688;
constexpr char32_t inboxCloseGlyph = 59737;

// The popover or dialog the compact inbox sits in.
void closeSurrounding(QWidget *widget)
{
    // The callers pass guarded pointers, which turn null once their widget is destroyed.
    if (!widget)
        return;
    if (AnchoredMenuRoute *route = AnchoredMenuRoute::of(widget)) {
        route->close();
        return;
    }
    // The walk starts at the widget itself and stops at the nearest dialog, so a dialog around
    // that one stays open. With neither a popover nor a dialog nothing happens.
    for (QWidget *up = widget; up; up = up->parentWidget())
        if (auto *dialog = qobject_cast<DialogRoute *>(up)) {
            dialog->close();
            return;
        }
}

// Serves both as the watched value and as the number on the tile. Without an app state it is 0,
// which gives a tile with no badge.
int invitationCountOf(PlimorContext &context)
{
    PlimorState *state = context.app();
    return state ? int(state->socialInvitations().invitationCount()) : 0;
}

} // namespace

InboxPage::InboxPage(PlimorContext &context, bool compact, QWidget *parent)
    : QWidget(parent),
      _context(context),
      _compact(compact)
{
    setObjectName(compact ? u"inbox-compact"_s : u"inbox-page"_s);
    QPointer<InboxPage> self(this);
    auto *markAll = new PButton(
        _context, u"markAllRead"_s,
        [self] {
            if (self)
                runInBackground(self->markAllRead(), u"markAllRead"_s);
        },
        PGlyph::line(inboxMarkReadGlyph), true);
    markAll->setObjectName(u"inbox-mark-all-read"_s);

    _invitations = new QWidget;
    new QVBoxLayout(_invitations);
    _invitations->layout()->setContentsMargins(0, 0, 0, 0);
    _chips = new QWidget;
    auto *wrap = new WrapLayout(7, 7, WrapLayout::Lines::packed, _chips);
    wrap->setContentsMargins(0, 0, 0, 0);
    _listHost = new QWidget;
    _listHost->setObjectName(u"inbox-list-host"_s);
    new QVBoxLayout(_listHost);
    _listHost->layout()->setContentsMargins(0, 0, 0, 0);

    PageFrame::Options options;
    options.actions = {markAll};
    options.children = {_invitations, _chips};
    options.slivers = {_listHost};
    options.showTitle = !_compact;
    auto *frame = new PageFrame(_context, u"inbox"_s, options);
    frame->setObjectName(u"inbox-frame"_s);
    layout::Column{layout::Expanded{frame}}.attachTo(this);

    // The three rebuilds fill widgets made above and use their layouts, so they come after those
    // are set up.
    rebuildInvitations();
    rebuildChips();
    reloadList();
    // Only the tile depends on the count: a new invitation leaves the chips and the loaded list
    // alone.
    _context.watch(
        this, [this] { return invitationCountOf(_context); }, [this] { rebuildInvitations(); });
}

void InboxPage::setTab(const QString &tab)
{
    // Picking the shown tab again does not reload it, and a name outside `tabs` leaves the current
    // tab in place.
    if (tab == _tab || !tabs.contains(tab))
        return;
    // Copied before the chips are rebuilt: `tab` may refer to the key held by the very chip that
    // was clicked, and that chip is retired next. From here on only `_tab` is read.
    _tab = tab;
    rebuildChips();
    reloadList();
}

// Posts the request through `perform`, then reloads only if it got through. The page may be
// destroyed while the request runs, so after the wait it is reached through `self`.
QCoro::Task<> InboxPage::markAllRead()
{
    QPointer<InboxPage> self(this);
    PlimorContext *context = &_context;
    // Shared by the action and this coroutine. It turns true only after the request has returned,
    // so an exception on the way leaves it false and the list as it was.
    auto done = std::make_shared<bool>(false);
    const ActionFactory action = [context, done]() -> QCoro::Task<> {
        PlimorState *state = context->app();
        if (!state || !state->services().api)
            throw std::runtime_error("signed out");
        // The copied shared pointer keeps the API object alive until the reply, even if the state
        // lets go of it meanwhile.
        const std::shared_ptr<HttpApi> api = state->services().api;
        co_await api->request(HttpMethod::Post, u"/inbox/read-all"_s);
        *done = true;
    };
    co_await perform(self.data(), context, action);
    if (self && *done) {
        // Raised before the reload because the new list takes it into its object name:
        // "inbox-list-all-0" is followed by "inbox-list-all-1". A change of tab leaves the counter
        // alone.
        ++self->_reload;
        self->reloadList();
    }
}

void InboxPage::rebuildInvitations()
{
    retireChildren(_invitations);
    const int count = invitationCountOf(_context);
    QPointer<InboxPage> self(this);
    PlimorContext *context = &_context;
    const bool compact = _compact;
    PlimorTile::Options options;
    options.leading = new PAdaptiveIcon(_context, PGlyph::line(inboxInvitationsGlyph));
    if (count >= 1)
        options.trailing = new MentionBadge(_context, count);
    // Closing the popover may destroy this page, so what follows the close uses only the captured
    // context, not a member.
    options.onTap = [self, context, compact] {
        // The popover goes first: the invitations page opens behind it.
        if (compact && self)
            closeSurrounding(self);
        if (PlimorState *state = context->app())
            state->socialInvitations().openSocialInvitations();
    };
    auto *tile = new PlimorTile(_context, _context.t(u"invitations"_s), options);
    tile->setObjectName(u"inbox-invitations"_s);
    _invitations->layout()->addWidget(tile);
}

void InboxPage::rebuildChips()
{
    retireChildren(_chips);
    QPointer<InboxPage> self(this);
    for (const QString &key : tabs) {
        auto *chip = new ChoiceChip(_context, key, key == _tab, [self, key] {
            if (self)
                self->setTab(key);
        });
        chip->setObjectName(u"inbox-tab-"_s + key);
        _chips->layout()->addWidget(chip);
    }
}

void InboxPage::reloadList()
{
    // Null on the first call, from the constructor, when there is no list to replace.
    if (_list)
        retireWidget(_list);
    PlimorContext *context = &_context;
    QPointer<InboxPage> self(this);
    // Each list keeps the tab it was made for, so its request and its rows agree even after `_tab`
    // has moved on.
    const QString tab = _tab;
    auto load = [context, tab]() -> QCoro::Task<Json> {
        PlimorState *state = context->app();
        if (!state || !state->services().api)
            throw std::runtime_error("signed out");
        const std::shared_ptr<HttpApi> api = state->services().api;
        co_return co_await api->request(HttpMethod::Get, apiPathOf(u"inbox"_s, tab));
    };
    auto build = [context, self, tab](const Json &reply) -> QWidget * {
        // A row that changed something on the service reloads the tab.
        const SlimInboxRow::Changed changed = [self] {
            if (self) {
                ++self->_reload;
                self->reloadList();
            }
        };
        // The compact inbox stays as the message opens: the conversation
        // shows behind it, and the next entry is a click away.
        const SlimInboxRow::Open open = [context](Message message) {
            return jumpToMessage(context, std::move(message));
        };
        return new SlimInboxList(*context, reply, tab, changed, open);
    };
    _list = AsyncContent::create(_context, load, build, false, true);
    _list->setObjectName(u"inbox-list-"_s + tab + u'-' + QString::number(_reload));
    _listHost->layout()->addWidget(_list);
}

namespace {

// The popover and the dialog close in different ways, so the caller hands in what the close button
// does.
QWidget *titleRow(PlimorContext &context, std::function<void()> close)
{
    auto *glyph = new GlyphView(PGlyph::line(inboxInboxGlyph), 20, context.colors().primary);
    QLabel *title =
        plainLabel(context, context.t(u"inbox"_s), context.theme().text.titleLarge, context.colors().onSurface);
    auto *closeButton = new PIcon(context, PGlyph::line(inboxCloseGlyph), u"close"_s, std::move(close));
    closeButton->setObjectName(u"inbox-close"_s);
    return layout::Row{glyph, layout::Space{10}, title, layout::Stretch{}, closeButton}
        .padding(QMargins(20, 10, 8, 4))
        .emerge();
}

} // namespace

QCoro::Task<> showInbox(QPointer<QWidget> anchor, PlimorContext *context)
{
    if (!anchor || !context)
        co_return;
    QWidget *window = anchor->window();
    // Measured once, before anything is shown; resizing the window later does not change the
    // heights below.
    const int windowHeight = window ? window->height() : 600;
    if (desktopPopovers(anchor)) {
        const MenuBuilder builder = [context, windowHeight]() -> QWidget * {
            auto *box = new QWidget;
            // Six tenths of the window, rounded down: 800 pixels give 480.
            box->setFixedHeight(int(windowHeight * 0.6));
            // The close button looks for its popover at the click, starting from the box. While
            // the builder runs the box has no parent yet, so the search could not be made here.
            auto holder = std::make_shared<QPointer<QWidget>>(box);
            layout::Column{titleRow(*context, [holder] { closeSurrounding(*holder); }),
                           layout::Expanded{new InboxPage(*context, true)}}
                .attachTo(box);
            auto *panel = new PMenuPanel(*context, {box}, 480, QMargins(8, 8, 8, 8));
            panel->setObjectName(u"inbox-popover"_s);
            return panel;
        };
        AnchoredMenuOptions options;
        options.placement = PMenuPlacement::below;
        options.alignEnd = true;
        co_await showAnchoredMenu(anchorRectOf(anchor), builder, anchor, context, options);
        co_return;
    }
    const DialogBuilder builder = [context, windowHeight](DialogRoute &route) -> QWidget * {
        QPointer<DialogRoute> dialog(&route);
        auto *card = new QWidget;
        card->setObjectName(u"inbox-dialog"_s);
        card->setMaximumWidth(540);
        // Leaves 80 pixels of the window free but never goes below 200: a height of 900 gives 820,
        // while 250 would give 170 and so gets 200.
        card->setMaximumHeight(std::max(200, windowHeight - 80));
        layout::Column{titleRow(*context,
                                [dialog] {
                                    if (dialog)
                                        dialog->close();
                                }),
                       layout::Expanded{new InboxPage(*context, true)}}
            .attachTo(card);
        return card;
    };
    co_await plimorDialog(anchor, context, builder);
}

} // namespace plimor

#include "moc_inbox_page.cpp"
