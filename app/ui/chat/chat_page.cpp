#include "ui/chat/chat_page.h"

#include "state/chat/chat_state.h"
#include "state/chat/thread_conversation.h"
#include "state/chat/threads_state.h"
#include "state/navigation/navigation_state.h"
#include "state/navigation/notifications_state.h"
#include "state/plimor_state.h"
#include "state/session/session_state.h"
#include "state/state_texts.h"
#include "state/voice/calls_state.h"
#include "ui/chat/attention_strip.h"
#include "ui/chat/chat_conversation.h"
#include "ui/chat/desktop_dm_profile.h"
#include "ui/chat/threads/thread_pane.h"
#include "ui/kit/controls/action_runner.h"
#include "ui/kit/controls/p_button.h"
#include "ui/kit/controls/p_icon.h"
#include "ui/kit/controls/plain_label.h"
#include "ui/kit/layout/anchored_menus.h"
#include "ui/kit/layout/wrap_layout.h"
#include "ui/kit/slots/shell_slot.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/kit/theme/plimor_surfaces.h"
#include "ui/members/member_list.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <utility>

namespace plimor {

using namespace Qt::StringLiterals;

namespace {

constexpr int chatPagePaneAloneBelow = 526;
constexpr int chatPageMainMinimum = 246;
constexpr int chatPageMemberListFrom = 500;
constexpr int chatPageNarrowBelow = 400;
constexpr char32_t chatPageCloseGlyph = 59737;
// A retired conversation is freed after the page's next frame, or after
// this long when the page is not drawn.
constexpr std::chrono::milliseconds chatPageRetiredLatest{500};

// The divider between the conversation and the thread pane: a line in the
// middle of a strip wide enough to grab.
class ChatPaneDivider : public QWidget {
public:
    ChatPaneDivider(PlimorContext &context, std::function<void(int dx)> dragged)
        : _context(context),
          _dragged(std::move(dragged))
    {
        setObjectName(u"chat-pane-divider"_s);
        setFixedWidth(ChatPage::dividerWidth);
        setCursor(Qt::SplitHCursor);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(QRect(width() / 2, 0, 1, height()), _context.surfaces().outlineVariant);
    }
    // Global coordinates, because the divider itself moves during the drag and a position relative
    // to it would shift along.
    void mousePressEvent(QMouseEvent *event) override { _from = event->globalPosition().toPoint().x(); }
    void mouseMoveEvent(QMouseEvent *event) override
    {
        if (!(event->buttons() & Qt::LeftButton))
            return;
        const int x = event->globalPosition().toPoint().x();
        const int dx = x - _from;
        // The start moves along, so each call gets only the step since the last one: a press at
        // 500 and moves to 495 and 490 report -5 twice. It is stored before the callback, which
        // can lead to a rebuild that retires this divider.
        _from = x;
        if (dx != 0)
            _dragged(dx);
    }

private:
    PlimorContext &_context;
    std::function<void(int)> _dragged;
    int _from = 0;
};

} // namespace

ChatPageLayout chatPageLayout(const ChatPageLayoutInputs &inputs)
{
    ChatPageLayout layout;
    // On the phone a thread without a focused reply has a page of its own.
    layout.pane = inputs.thread && (inputs.desktop || inputs.threadFocused);
    if (layout.pane && (!inputs.desktop || inputs.width < chatPagePaneAloneBelow)) {
        layout.paneAlone = true;
        layout.paneWidth = inputs.width;
        return layout;
    }
    if (layout.pane)
        layout.paneWidth =
            std::clamp(inputs.storedPaneWidth, ChatPage::minimumPaneWidth, inputs.width - chatPageMainMinimum);
    layout.dmProfile = inputs.desktop && !inputs.embedded && inputs.channelType == u"dm" && inputs.dmProfileWanted;
    // The column belongs to the desktop layout: a narrow window lists the
    // members in the channel's information, and an empty column would only
    // take the conversation's room.
    layout.memberList = inputs.desktop && inputs.width >= chatPageMemberListFrom && !layout.pane &&
                        inputs.membersOpen && !inputs.embedded &&
                        (inputs.guildOpen || inputs.channelType == u"group_dm");
    const int left = inputs.width - layout.paneWidth - (layout.dmProfile ? DesktopDmProfile::panelWidth : 0);
    layout.narrow = inputs.desktop && left < chatPageNarrowBelow;
    return layout;
}

// The pane stands after the divider, so a drag to the right makes it smaller: 320 shown and a dx
// of 10 ask for 310. The upper limit is itself kept at or above the minimum, so the last clamp has
// valid bounds even on a page too small for both parts.
int ChatPage::draggedPaneWidth(int shown, int dx, int width)
{
    const int most = std::clamp(width - chatPageMainMinimum, minimumPaneWidth, maximumDraggedPaneWidth);
    return std::clamp(shown - dx, minimumPaneWidth, most);
}

ChatPage::ChatPage(PlimorContext &context, bool embedded, QWidget *parent)
    : QWidget(parent),
      _context(context),
      _embedded(embedded)
{
    setObjectName(u"ChatPage"_s);
    // The page fills itself: what lies under it is not drawn first, a whole
    // window's fill on every arrival or scroll step.
    const auto followBackground = [this] {
        setAttribute(Qt::WA_OpaquePaintEvent, _context.theme().scaffoldBackground.alpha() == 255);
    };
    followBackground();
    connect(&context, &PlimorContext::appearanceChanged, this, followBackground);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    context.watch(
        this,
        [this] {
            PlimorState *state = _context.app();
            if (!state)
                return QStringList();
            const std::optional<Channel> &channel = state->navigation().channel();
            const std::optional<Guild> &guild = state->navigation().guild();
            const std::optional<User> &user = state->session().user();
            QStringList watched{QString::number(state->texts().languageRevision()),
                                channel ? channel->id() : QString(),
                                user ? user->id() : QString(),
                                QString::number(state->chat().textDrafts().generation()),
                                state->navigation().membersOpen() ? u"1"_s : u"0"_s,
                                guild ? guild->id() : QString(),
                                dmProfileShown(state) ? u"1"_s : u"0"_s,
                                state->notifications().missedCallChannel().value_or(QString())};
            // The thread is watched on the phone only while a reply of it
            // is focused: other threads open a page of their own there.
            const std::shared_ptr<ThreadConversation> thread = state->threads().activeThread();
            if (thread && (desktopPopovers(this) || thread->focusedReplyId))
                watched << thread->rootId() << thread->focusedReplyId.value_or(QString());
            return watched;
        },
        [this] { rebuild(); });
}

// Without a state, only the window's own values are filled in. The stored pane width goes in as
// wished; chatPageLayout fits it to the page, so a wider window can give the pane its width back.
ChatPageLayoutInputs ChatPage::inputs() const
{
    ChatPageLayoutInputs in;
    in.width = width();
    in.desktop = desktopPopovers(this);
    in.embedded = _embedded;
    in.storedPaneWidth = _paneWidth;
    PlimorState *state = _context.app();
    if (!state)
        return in;
    const std::optional<Channel> &channel = state->navigation().channel();
    in.channelType = channel ? channel->type() : QString();
    in.guildOpen = state->navigation().guild().has_value();
    in.membersOpen = state->navigation().membersOpen();
    in.dmProfileWanted = dmProfileShown(state);
    if (const std::shared_ptr<ThreadConversation> thread = state->threads().activeThread()) {
        in.thread = true;
        in.threadFocused = thread->focusedReplyId.has_value();
    }
    return in;
}

void ChatPage::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // Only a change of what fits is worth a new build.
    if (!_built || chatPageLayout(inputs()) != _shown)
        rebuild();
}

void ChatPage::paintEvent(QPaintEvent *)
{
    QPainter(this).fillRect(rect(), _context.theme().scaffoldBackground);
    // The frame that shows the new conversation is drawn: the old one goes
    // on the loop's next turn.
    for (const QPointer<QWidget> &retired : std::exchange(_retired, {}))
        if (retired)
            retired->deleteLater();
}

void ChatPage::retireAfterFrame(QWidget *widget)
{
    if (!widget)
        return;
    // Out of the window at once, as any retired widget, but freed only after
    // the page's next frame: a long conversation's rows take a millisecond
    // or more to free, which the new channel's first picture need not wait
    // for. Freed with the page if it goes first, and soon even if the page
    // is never drawn again.
    widget->hide();
    widget->setParent(nullptr);
    connect(this, &QObject::destroyed, widget, [widget] { delete widget; });
    QTimer::singleShot(chatPageRetiredLatest, widget, &QObject::deleteLater);
    _retired.append(widget);
    update();
}

void ChatPage::rebuild()
{
    _built = true;
    _shown = chatPageLayout(inputs());
    // The conversation outlives the row it stands in.
    if (_conversation) {
        _conversation->hide();
        _conversation->setParent(this);
    }
    // So does the thread pane, with the reply being written in it.
    if (_threadPane) {
        _threadPane->hide();
        _threadPane->setParent(this);
    }
    // And the side profile, with the person it loaded: a rebuild for the
    // member list or the language must not ask the service for them again.
    // It hides itself when there is nobody to show.
    const bool dmProfileHidden = !_dmProfile || _dmProfile->isHidden();
    if (_dmProfile) {
        _dmProfile->hide();
        _dmProfile->setParent(this);
    }
    // And the member column, which follows the open server and channel by
    // itself: a new channel of the same server keeps its directory.
    if (_memberList) {
        _memberList->hide();
        _memberList->setParent(this);
    }
    // A rebuild may run inside a handler of a widget in the row.
    retireWidget(_row);
    _row = new QWidget;
    auto *row = new QHBoxLayout(_row);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    PlimorState *state = _context.app();
    const std::shared_ptr<ThreadConversation> thread = state ? state->threads().activeThread() : nullptr;
    const QString rootId = thread ? thread->rootId() : QString();
    const QString focused = thread ? thread->focusedReplyId.value_or(QString()) : QString();
    // Another thread, or another reply of it, starts a pane of its own.
    if (!_shown.pane || (_threadPane && (_threadPane->rootId() != rootId || _threadPaneFocus != focused))) {
        retireWidget(_threadPane);
        _threadPane = nullptr;
    }
    if (!_shown.dmProfile) {
        retireWidget(_dmProfile);
        _dmProfile = nullptr;
    }
    if (!_shown.memberList) {
        retireWidget(_memberList);
        _memberList = nullptr;
    }
    const auto pane = [this, &rootId, &focused] {
        if (!_threadPane) {
            _threadPane = new ThreadPane(_context, rootId, false);
            _threadPaneFocus = focused;
        }
        _threadPane->setMinimumWidth(0);
        _threadPane->setMaximumWidth(QWIDGETSIZE_MAX);
        return _threadPane.data();
    };
    if (_shown.paneAlone) {
        row->addWidget(pane());
        _threadPane->show();
    } else {
        row->addWidget(mainColumn(_shown.narrow), 1);
        if (_shown.pane) {
            row->addWidget(divider());
            QWidget *threadPane = pane();
            threadPane->setFixedWidth(_shown.paneWidth);
            row->addWidget(threadPane);
            threadPane->show();
        }
        if (_shown.memberList) {
            if (!_memberList) {
                _memberList = new MemberList(_context);
                _memberList->setObjectName(u"chat-member-list"_s);
            }
            row->addWidget(_memberList);
            _memberList->show();
        }
        if (_shown.dmProfile) {
            const bool kept = _dmProfile;
            if (!kept)
                _dmProfile = new DesktopDmProfile(_context);
            row->addWidget(_dmProfile);
            if (kept)
                _dmProfile->setHidden(dmProfileHidden);
        }
    }
    layout()->addWidget(_row);
}

QWidget *ChatPage::mainColumn(bool narrow)
{
    auto *column = new QWidget;
    auto *stack = new QVBoxLayout(column);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);
    PlimorState *state = _context.app();
    const std::optional<Channel> channel = state ? state->navigation().channel() : std::nullopt;
    if (channel) {
        stack->addWidget(new ChatAttentionStrip(_context, channel->id()));
        if (state->notifications().missedCallChannel() == channel->id())
            stack->addWidget(missedCallBar());
    }
    // A new user, drafts generation or channel starts a new conversation;
    // anything else the page rebuilds for keeps it, with its scroll and text.
    if (_conversation && _conversation->key() != ChatConversation::keyOf(state)) {
        retireAfterFrame(_conversation);
        _conversation = nullptr;
    }
    if (!_conversation)
        _conversation = new ChatConversation(_context, _embedded, narrow);
    else
        _conversation->setNarrow(narrow);
    stack->addWidget(_conversation, 1);
    _conversation->show();
    return column;
}

QWidget *ChatPage::missedCallBar()
{
    auto *bar = new QWidget;
    bar->setObjectName(u"chat-missed-call"_s);
    auto *wrap = new WrapLayout(8, 8, WrapLayout::Lines::packed, bar);
    wrap->setContentsMargins(12, 8, 12, 8);
    wrap->addWidget(plainLabel(_context, _context.t(u"missedCall"_s), _context.theme().text.bodyMedium,
                               _context.colors().onSurface));
    // The handlers capture the context rather than the page, and ask it for the state when they
    // run, since the state may be gone by then.
    PlimorContext *context = &_context;
    auto *callBack = new PButton(_context, u"callBack"_s, [bar, context] {
        const ActionFactory call = [context]() -> QCoro::Task<> {
            PlimorState *state = context->app();
            if (!state || !state->navigation().channel())
                co_return;
            // Copied into the coroutine before it waits, so opening another channel while the call
            // starts does not change the one being called.
            const Channel channel = *state->navigation().channel();
            co_await state->calls().startCall(channel);
        };
        runInBackground(perform(bar, context, call), u"call back"_s);
    });
    callBack->setObjectName(u"chat-missed-call-back"_s);
    wrap->addWidget(callBack);
    auto *close = new PIcon(_context, PGlyph::line(chatPageCloseGlyph), u"close"_s, [context] {
        if (PlimorState *state = context->app()) {
            // The missed call's channel is among the watched values, so clearing it leads to a
            // rebuild without the bar.
            state->notifications().clearMissedCallChannel();
            state->changed();
        }
    });
    close->setObjectName(u"chat-missed-call-close"_s);
    wrap->addWidget(close);
    return bar;
}

QWidget *ChatPage::divider()
{
    return new ChatPaneDivider(_context, [this](int dx) { dragPane(dx); });
}

void ChatPage::dragPane(int dx)
{
    // Starts from the width on screen, not the stored wish. On a page of 700 a wish of 600 is
    // shown as 454; counting from 600 would leave the first stretch of the drag without effect.
    _paneWidth = draggedPaneWidth(_shown.paneWidth, dx, width());
    const ChatPageLayout next = chatPageLayout(inputs());
    // Puts the shown widths into the new layout, so the comparison finds only other differences,
    // those that need a rebuild. Narrow counts as a width here: on a desktop page of 700, dragging
    // the pane from 300 to 310 leaves 390 and turns it on, which setNarrow handles in place.
    ChatPageLayout widthsKept = next;
    widthsKept.paneWidth = _shown.paneWidth;
    widthsKept.narrow = _shown.narrow;
    if (widthsKept != _shown || !_threadPane || !_conversation) {
        rebuild();
        return;
    }
    // Only the widths move, in place: the divider being dragged stays.
    _shown = next;
    _threadPane->setFixedWidth(next.paneWidth);
    _conversation->setNarrow(next.narrow);
}

} // namespace plimor

#include "moc_chat_page.cpp"
