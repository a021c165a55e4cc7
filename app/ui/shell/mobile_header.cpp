/*
 * Builds the channel header and the user footer of the narrow layout, with the online count and
 * the server actions the header shows. Each bar is torn down and built afresh when a watched tuple
 * of state changes, while the unread and presence signals replace only a badge or the online line.
 * Those partial rebuilds reach their target through a stored pointer, so a full rebuild sets the
 * pointer before it calls them. Taps lead to the surrounding MobilePanels, to the navigation state
 * or to a dialog.
 */
#include "ui/shell/mobile_header.h"

#include "ui/kit/controls/glyph_view.h"

#include "core/async/async.h"
#include "core/models/user.h"
#include "state/chat/direct_messages_state.h"
#include "state/chat/unread_state.h"
#include "state/navigation/navigation_state.h"
#include "state/plimor_state.h"
#include "state/servers/guilds_state.h"
#include "state/servers/invites_state.h"
#include "state/session/session_state.h"
#include "state/settings/settings_state.h"
#include "state/state_texts.h"
#include "state/voice/calls_state.h"
#include "state/voice/voice_states_state.h"
#include "ui/chat/channel_threads_button.h"
#include "ui/chat/channel_welcome.h"
#include "ui/community/chat_group_settings.h"
#include "ui/invites/invite_dialog.h"
#include "ui/kit/controls/action_runner.h"
#include "ui/kit/controls/colour_dot.h"
#include "ui/kit/controls/p_icon.h"
#include "ui/kit/controls/plain_label.h"
#include "ui/kit/images/avatar.h"
#include "ui/kit/images/plimor_image.h"
#include "ui/kit/images/user_avatar.h"
#include "ui/kit/layout/geometry_marks.h"
#include "ui/kit/layout/layouting.h"
#include "ui/kit/phone/mention_badge.h"
#include "ui/kit/phone/mobile_sheet.h"
#include "ui/kit/slots/shell_slot.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/people/status_frames.h"
#include "ui/servers/server_dialogs.h"
#include "ui/shell/mobile_panels.h"
#include "ui/shell/window_bar.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QSet>
#include <QVBoxLayout>

#include <climits>
#include <cmath>

namespace plimor {

using namespace Qt::StringLiterals;

namespace {

constexpr char32_t backGlyph = 59650;
constexpr char32_t forumGlyph = 59655;
constexpr char32_t chevronGlyph = 59662;
constexpr char32_t textGlyph = 59681;
constexpr char32_t voiceGlyph = 59682;
constexpr char32_t trayGlyph = 59688;
constexpr char32_t callGlyph = 59710;
constexpr char32_t stageGlyph = 59717;
constexpr char32_t searchGlyph = 59719;
constexpr char32_t gearGlyph = 59721;
constexpr char32_t invitePeopleGlyph = 59733;
constexpr char32_t membersGlyph = 59734;
constexpr char32_t coinsGlyph = 59752;

// The statuses that count as present in onlineMemberCount(). Any other text does not, and neither
// does an empty one, which is what a member without a presence is given.
bool activeStatus(const QString &status)
{
    return status == u"online" || status == u"idle" || status == u"dnd";
}

// How far the user's text scaling enlarges a size of 14: if 14 becomes 21, the factor is 1.5. Both
// bars multiply their base height by it.
qreal textFactor(const PlimorContext &context)
{
    return context.textScaler().scale(14) / 14;
}

// Called at the moment of a tap, with the result tested for null, so a bar with no panels around
// it skips the panel change.
MobilePanels *panelsOf(QWidget *widget)
{
    return MobilePanels::maybeOf(widget);
}

// One line of plain text cut with an ellipsis where it runs out of room.
class ElidedText : public QWidget {
public:
    ElidedText(const QString &text, QFont font, QColor colour) : _text(text), _colour(colour)
    {
        setFont(font);
        // The accessible name keeps the full text even when the painted one is cut;
        // MobileUserFooter::name() reads it back from here.
        setAccessibleName(text);
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    }
    const QString &text() const { return _text; }
    const QColor &colour() const { return _colour; }
    QSize sizeHint() const override
    {
        // The extra pixel is slack over the measured advance, so that text given its full hint is
        // not cut over a rounding difference.
        const QFontMetrics metrics(font());
        return QSize(metrics.horizontalAdvance(_text) + 1, metrics.height());
    }
    // A minimum width of zero lets a layout squeeze the text below its natural width. Without it a
    // long name would push the buttons beside it out of the bar.
    QSize minimumSizeHint() const override { return QSize(0, QFontMetrics(font()).height()); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setPen(_colour);
        const QString shown = QFontMetrics(font()).elidedText(_text, Qt::ElideRight, width());
        painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
    }

private:
    QString _text;
    QColor _colour;
};

// One line shrunk to fit its width instead of being cut.
class FittedText : public ElidedText {
public:
    using ElidedText::ElidedText;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        QFont shrunk = font();
        const qreal natural = QFontMetricsF(shrunk).horizontalAdvance(text());
        // Scales the point size by the available width over the natural one: text 120 wide at 12
        // points in a width of 90 is drawn at 9 points. The floor of 1 keeps the size above zero
        // when the width is zero. Text that fits already keeps its size, since this only shrinks.
        if (natural > width() && natural > 0)
            shrunk.setPointSizeF(std::max(1.0, shrunk.pointSizeF() * width() / natural));
        painter.setFont(shrunk);
        painter.setPen(colour());
        painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text());
    }
};

QWidget *statusDot(QColor colour)
{
    auto *dot = new ColourDot(std::move(colour));
    dot->setFixedSize(8, 8);
    return dot;
}

// A tappable area around a view; one button for assistive technology.
class TapArea : public QAbstractButton {
public:
    TapArea(QWidget *content, QString label, std::function<void()> onTap) : _onTap(std::move(onTap))
    {
        setAccessibleName(label);
        setCursor(Qt::PointingHandCursor);
        layout::Column{layout::Expanded{content}}.attachTo(this);
        // A press on the content would otherwise land on a child and not on this button. The
        // attribute covers a widget's own children too, so what rebuildOnline() later puts inside
        // the online line also lets taps through.
        for (QWidget *child : findChildren<QWidget *>())
            child->setAttribute(Qt::WA_TransparentForMouseEvents);
        connect(this, &QAbstractButton::clicked, this, [this] {
            if (_onTap)
                _onTap();
        });
    }
    QSize sizeHint() const override { return layout()->sizeHint(); }
    QSize minimumSizeHint() const override { return layout()->minimumSize(); }

protected:
    // QAbstractButton leaves painting to its subclasses; here the content widgets draw themselves,
    // so there is nothing to add.
    void paintEvent(QPaintEvent *) override {}
    bool hitButton(const QPoint &pos) const override { return rect().contains(pos); }

private:
    std::function<void()> _onTap;
};

// A button with a count badge over its corner; the badge lets taps through.
class BadgedButton : public QWidget {
public:
    enum class Corner { topRight, bottomRight };

    // The box is a fixed size and has no layout: the button and the badge are placed by hand. The
    // inset counts from the right edge, and from the top or the bottom edge depending on the
    // corner.
    BadgedButton(QWidget *button, QSize box, Corner corner, QPoint inset)
        : _button(button),
          _corner(corner),
          _inset(inset)
    {
        button->setParent(this);
        setFixedSize(box);
    }
    void setBadge(QWidget *badge)
    {
        // The old badge goes first, so at most one is held. Passing null just takes the badge
        // away.
        retireWidget(_badge);
        _badge = badge;
        if (badge) {
            // A child given to a parent that is already visible stays hidden until it is shown,
            // and it has to be raised to lie above the button.
            badge->setParent(this);
            // The count sits on the button's corner by design.
            markOverlay(badge);
            badge->show();
            badge->raise();
            placeBadge();
        }
    }
    // setBadge() accepts any widget, but this cast relies on it being a MentionBadge, which is
    // what rebuildBadge() and rebuildInbox() pass in.
    MentionBadge *badge() const { return static_cast<MentionBadge *>(_badge.data()); }

protected:
    void resizeEvent(QResizeEvent *) override
    {
        // The button keeps its preferred size in the middle of the box: a 40 by 40 button in a box
        // of 56 by 52 stands at (8, 6). The badge hangs on the box's edges, so it is placed again
        // as well.
        const QSize hint = _button->sizeHint();
        _button->setGeometry(QRect(QPoint((width() - hint.width()) / 2, (height() - hint.height()) / 2), hint));
        placeBadge();
    }

private:
    void placeBadge()
    {
        if (!_badge)
            return;
        // The right edge is fixed, so a wider count grows to the left. In the 56 by 52 server box
        // with inset (4, 2), a 16 by 16 badge at the bottom right lands at x = 56 - 4 - 16 = 36
        // and y = 52 - 2 - 16 = 34.
        const int x = width() - _inset.x() - _badge->width();
        const int y = _corner == Corner::topRight ? _inset.y() : height() - _inset.y() - _badge->height();
        _badge->move(x, y);
    }

    QWidget *_button;
    Corner _corner;
    QPoint _inset;
    QPointer<QWidget> _badge;
};

} // namespace

// Collects user ids from three places: the loaded members with an active presence, the signed-in
// user, and whoever is in a voice channel of the open guild. Ids go into a set, so a person found
// in more than one place counts once.
int onlineMemberCount(PlimorState &state)
{
    QSet<QString> online;
    const JsonMap &presences = state.session().presences();
    // Gives nothing when there is no presence map for the id, which the signed-in user's branch
    // treats as a reason to look at the settings instead.
    const auto statusOf = [&presences](const QString &id) -> std::optional<QString> {
        const Json &presence = presences[id];
        if (!presence.isMap())
            return std::nullopt;
        return string(presence.toMap()[u"status"]);
    };
    for (const Json &member : state.guilds().members()) {
        const QString id = string(object(object(member)[u"user"])[u"id"]);
        if (!id.isEmpty() && activeStatus(statusOf(id).value_or(QString())))
            online.insert(id);
    }
    if (const std::optional<User> &user = state.session().user()) {
        // The user's own presence comes first. If it is absent or empty, the chosen presence
        // status decides, and if none was chosen the user counts as online. A chosen status
        // outside the active ones leaves the user out here.
        std::optional<QString> status = statusOf(user->id());
        if (!status || status->isEmpty()) {
            const Json &chosen = state.settings().settings()[u"presence_status"];
            status = chosen.isMissing() ? u"online"_s : string(chosen);
        }
        if (activeStatus(*status))
            online.insert(user->id());
    }
    // Being in voice counts as online whatever the presence says. The voice states are keyed by
    // channel id, so the guild's own channel ids serve to skip calls held elsewhere.
    if (const std::optional<Guild> &guild = state.navigation().guild()) {
        QSet<QString> channelIds;
        for (const Channel &channel : guild->channels())
            channelIds.insert(channel.id());
        const QHash<QString, JsonList> &voiceStates = state.voiceStates().voiceStates();
        for (auto entry = voiceStates.cbegin(); entry != voiceStates.cend(); ++entry) {
            if (!channelIds.contains(entry.key()))
                continue;
            for (const Json &voiceState : entry.value()) {
                const JsonMap record = object(voiceState);
                // The id stands either directly in the record or inside a nested user object; the
                // nested one is read only when the direct key is missing. A record that yields no
                // id is not counted.
                QString id = string(record[u"user_id"]);
                if (record[u"user_id"].isMissing())
                    id = string(object(record[u"user"])[u"id"]);
                if (!id.isEmpty())
                    online.insert(id);
            }
        }
    }
    return int(online.size());
}

MobileChannelHeader::MobileChannelHeader(PlimorContext &context, bool showsChannel, QWidget *parent)
    : QWidget(parent),
      _context(context),
      _showsChannel(showsChannel)
{
    setObjectName(u"MobileChannelHeader"_s);
    // Grows with the text size but never drops below the base: a factor of 1.5 gives one and a
    // half times baseHeight, a factor of 0.8 still gives baseHeight. It is set here and not in
    // rebuild().
    setFixedHeight(std::max(baseHeight, qRound(baseHeight * textFactor(_context))));
    rebuild();
    _context.watch(
        this,
        [this] {
            // The tuple stands for what rebuild() shows, with revision numbers in place of larger
            // data. A value newly shown there needs a place here too, or a change in it goes
            // unnoticed. Both returns must have the same type, hence the typed blanks when there
            // is no state.
            PlimorState *state = _context.app();
            if (!state)
                return std::tuple(QString(), QString(), QString(), qint64(0), QString(), qint64(0), qint64(0));
            const std::optional<Channel> &channel = state->navigation().channel();
            return std::tuple(channel ? channel->id() : QString(), channel ? channel->name() : QString(),
                              channel ? string(channel->record()[u"icon_url"]) : QString(),
                              state->directMessages().dmsRevision(), state->navigation().page(),
                              state->texts().languageRevision(), state->directMessages().relationshipsRevision());
        },
        [this] { rebuild(); });
    if (PlimorState *state = _context.app()) {
        // The counters change far more often than anything else shown here:
        // they rebuild the badge and the online line alone.
        _unreadWatch = state->batcher().bindableUnreadSignal().addNotifier([this] { rebuildBadge(); });
        // The handle from addNotifier() ends the subscription when it is destroyed, so it is kept
        // in a member: dropping it would stop the updates, and with the header it goes away in
        // time.
        _presenceWatch = state->batcher().bindablePresenceSignal().addNotifier([this] { rebuildOnline(); });
    }
}

int MobileChannelHeader::badgeCount() const
{
    auto *holder = static_cast<BadgedButton *>(_badgeHolder.data());
    // Zero stands both for no badge and for a holder not built yet, since a badge is only made for
    // counts above zero.
    return holder && holder->badge() ? holder->badge()->count() : 0;
}

int MobileChannelHeader::onlineCount() const
{
    // -1 says that no online line is shown, which keeps it apart from a line that shows 0. The
    // number is the one rebuildOnline() stored, not a new count.
    return _online ? _online->property("count").toInt() : -1;
}

void MobileChannelHeader::rebuild()
{
    // Children and layout must both go before the bar is filled again: a widget that still has a
    // layout does not accept another, and the new row would stay without effect.
    retireChildren(this);
    delete layout();
    PlimorState *state = _context.app();
    const std::optional<Channel> channel = state ? state->navigation().channel() : std::nullopt;
    // The flag alone is not enough: without an open channel the bar falls back to the page's
    // title, and the channel buttons below are left out.
    const bool showsChannel = _showsChannel && channel;
    const bool guildOpen = state && state->navigation().guild();
    // The callbacks copy this guarded pointer instead of `this`, so one that runs after the header
    // is gone finds null.
    QPointer<MobileChannelHeader> self(this);
    const auto showPanel = [self](int panel) {
        if (!self)
            return;
        if (MobilePanels *panels = panelsOf(self))
            panels->showPanel(panel);
    };

    auto *servers = new PIcon(
        _context, PGlyph::line(backGlyph), u"servers"_s, [showPanel] { showPanel(1); }, false, {}, 24);
    servers->setObjectName(u"mobile-header-servers"_s);
    auto *serversBox = new BadgedButton(servers, QSize(56, 52), BadgedButton::Corner::bottomRight, QPoint(4, 2));
    // Set before rebuildBadge(), which puts the badge on whatever holder this points to.
    _badgeHolder = serversBox;
    rebuildBadge();

    const QColor ink = _context.colors().onSurface;
    const QColor muted = _context.colors().onSurfaceVariant;
    QWidget *titleBlock;
    if (showsChannel) {
        const QString type = channel->type();
        // Stage and forum are told by their type before voice() is asked, so a channel of either
        // type keeps its own symbol even if it also counts as voice.
        const char32_t glyph = type == u"stage"   ? stageGlyph
                               : type == u"forum" ? forumGlyph
                               : channel->voice() ? voiceGlyph
                                                  : textGlyph;
        auto *line = new QHBoxLayout;
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(0);
        if (isConversation(*channel)) {
            // A conversation shows its people's face, not a channel symbol.
            auto *face = new Avatar(_context, conversationAvatar(*channel, 24));
            face->setObjectName(u"mobile-header-avatar"_s);
            line->addWidget(face);
        } else {
            line->addWidget(new GlyphView(PGlyph::line(glyph), 18, muted));
        }
        line->addSpacing(5);
        const QString name = channel->name().isEmpty() ? _context.t(u"loading"_s) : channel->name();
        QFont nameFont = _context.font(_context.theme().text.titleMedium.withSize(17).withWeight(700));
        auto *title = new ElidedText(name, nameFont, ink);
        title->setObjectName(u"mobile-header-title"_s);
        // The chevron follows the name; a long name gives way to it.
        line->addWidget(title);
        line->addSpacing(8);
        line->addWidget(new GlyphView(PGlyph::line(chevronGlyph), 16, muted));
        // The stretch takes the spare width, so after a short name the chevron stays beside it
        // instead of drifting to the far edge.
        line->addStretch(1);
        // Made empty: rebuildOnline() fills it below and refills it alone when presences change,
        // leaving the title and the buttons untouched.
        _online = new QWidget;
        _online->setObjectName(u"mobile-header-online"_s);
        auto *column = new QVBoxLayout;
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        column->addStretch(1);
        column->addLayout(line);
        column->addWidget(_online);
        column->addStretch(1);
        auto *content = new QWidget;
        content->setLayout(column);
        titleBlock = new TapArea(content, _context.t(u"headerChannelInfo"_s), [showPanel] { showPanel(-1); });
        rebuildOnline();
    } else {
        // With no line to fill, a presence signal that arrives on a titled page does nothing, and
        // onlineCount() gives -1.
        _online = nullptr;
        const QString key = state ? state->navigation().page() : QString();
        QFont titleFont = _context.font(_context.theme().text.titleMedium.withSize(17).withWeight(700));
        // The page key is also the key of its translated title, so a page named "search" shows the
        // text stored under "search".
        auto *title = new ElidedText(_context.t(key), titleFont, ink);
        title->setObjectName(u"mobile-header-title"_s);
        titleBlock = layout::Row{layout::Expanded{title}}.emerge();
    }
    titleBlock->setObjectName(u"channel-information"_s);

    auto *row = new QHBoxLayout(this);
    // The bottom margin of one pixel keeps the row off the separator line that paintEvent() draws
    // there.
    row->setContentsMargins(0, 0, 0, 1);
    row->setSpacing(0);
    row->addWidget(serversBox, 0, Qt::AlignVCenter);
    row->addSpacing(5);
    // The title takes all the free width and is the part that gives way, as the buttons around it
    // have no stretch.
    row->addWidget(titleBlock, 1);
    if (showsChannel && guildOpen)
        row->addWidget(new GuildHeaderActions(_context), 0, Qt::AlignVCenter);
    if (showsChannel && guildOpen && !channel->voice()) {
        row->addWidget(new ChannelThreadsButton(_context), 0, Qt::AlignVCenter);
    }
    if (showsChannel && channel->type() == u"group_dm") {
        row->addWidget(new ChatGroupSettings(_context, *channel), 0, Qt::AlignVCenter);
    }
    // Matches "dm" and "group_dm" alike, so a group conversation gets both its settings and the
    // call button.
    if (showsChannel && channel->type().contains(u"dm")) {
        PlimorContext *context = &_context;
        // Copied, so the button calls the conversation it was built for whatever channel is open
        // when it is pressed.
        const Channel called = *channel;
        // Made with an empty callback first, because the real one needs a pointer to the button
        // itself to hand to perform().
        auto *call = new PIcon(_context, PGlyph::line(callGlyph), u"startCall"_s, {});
        QPointer<PIcon> callButton(call);
        call->setOnPressed([context, called, callButton] {
            // A coroutine lambda keeps its captures in the lambda object, not in the coroutine, so
            // that object has to outlive the call it starts. It is therefore moved into perform()
            // rather than invoked here.
            ActionFactory start = [context, called]() -> QCoro::Task<> {
                if (PlimorState *app = context->app())
                    co_await app->calls().startCall(called);
            };
            runInBackground(perform(callButton.data(), context, std::move(start)), u"startCall"_s);
        });
        call->setObjectName(u"mobile-header-call"_s);
        row->addWidget(call, 0, Qt::AlignVCenter);
    }
    auto *search = new PIcon(
        _context, PGlyph::line(searchGlyph), u"search"_s,
        [self] {
            if (!self)
                return;
            if (PlimorState *app = self->_context.app())
                app->navigation().open(u"search"_s);
        },
        false, {}, 24);
    search->setObjectName(u"mobile-header-search"_s);
    row->addWidget(search, 0, Qt::AlignVCenter);
    row->addSpacing(6);
}

void MobileChannelHeader::rebuildBadge()
{
    auto *holder = static_cast<BadgedButton *>(_badgeHolder.data());
    PlimorState *state = _context.app();
    if (!holder || !state)
        return;
    // Summed in 64 bits and capped at INT_MAX before narrowing, so a huge total cannot wrap to a
    // negative count. Three unread and two friend requests show as 5; a total of zero removes the
    // badge.
    const qint64 count = qint64(unreadCount(*state)) + state->invites().incomingFriendRequests();
    holder->setBadge(count > 0 ? new MentionBadge(_context, int(std::min<qint64>(count, INT_MAX))) : nullptr);
}

void MobileChannelHeader::rebuildOnline()
{
    PlimorState *state = _context.app();
    if (!_online || !state)
        return;
    retireChildren(_online);
    // The line is refilled in place, so its own layout has to go before attachTo() sets the next
    // one.
    delete _online->layout();
    const int count = onlineMemberCount(*state);
    // Stored on the line itself, so onlineCount() reports what is on display.
    _online->setProperty("count", count);
    QFont font = _context.font(_context.theme().text.bodySmall.withSize(13));
    // Shrunk to fit rather than cut, so a narrow header loses neither the number nor the word
    // after it.
    auto *text = new FittedText(QString::number(count) + u' ' + _context.t(u"onlineCount"_s), font,
                                _context.colors().onSurfaceVariant);
    text->setObjectName(u"mobile-header-online-text"_s);
    layout::Row{layout::Aligned{statusDot(_context.surfaces().success), Qt::AlignVCenter}, layout::Space{4},
                layout::Expanded{text}}
        .attachTo(_online);
}

void MobileChannelHeader::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), _context.colors().surface);
    painter.fillRect(QRect(0, height() - 1, width(), 1), _context.colors().outlineVariant);
}

GuildHeaderActions::GuildHeaderActions(PlimorContext &context, QWidget *parent) : QWidget(parent), _context(context)
{
    setObjectName(u"GuildHeaderActions"_s);
    rebuild();
    // Only the labels depend on something that changes, so the language is all that is watched;
    // the open guild is read when the invite button is tapped.
    _context.watchLanguage(this, [this] { rebuild(); });
}

void GuildHeaderActions::rebuild()
{
    retireChildren(this);
    delete layout();
    QPointer<GuildHeaderActions> self(this);
    PlimorContext *context = &_context;
    auto *invite = new PIcon(_context, PGlyph::line(invitePeopleGlyph), u"invitePeople"_s, {});
    QPointer<PIcon> anchor(invite);
    invite->setOnPressed([anchor, context] {
        PlimorState *state = context->app();
        const std::optional<Guild> guild = state ? state->navigation().guild() : std::nullopt;
        // Tested at the tap, not when the button was built: by then the guild may have been
        // closed, and the dialog needs both a guild and a button to anchor to.
        if (anchor && guild)
            runInBackground(inviteDialog(anchor.data(), context), u"inviteDialog"_s);
    });
    invite->setObjectName(u"mobile-header-invite"_s);
    auto *members = new PIcon(_context, PGlyph::line(membersGlyph), u"members"_s, [self] {
        if (MobilePanels *panels = self ? panelsOf(self) : nullptr)
            panels->showPanel(-1);
    });
    members->setObjectName(u"mobile-header-members"_s);
    layout::Row{invite, members}.attachTo(this);
}

namespace {

// The owner or paid-plan mark after the name.
class PlanPill : public QWidget {
public:
    PlanPill(PlimorContext &context, QString text) : _context(context), _text(std::move(text))
    {
        setObjectName(u"mobile-footer-plan"_s);
        setAccessibleName(_text);
        setFont(_context.font(_context.theme().text.labelSmall.withSize(12).withWeight(600)));
        const QFontMetrics metrics(font());
        // Six pixels of room on each side of the text and two above and below. It is measured
        // once, which is enough because the footer makes a new pill at every rebuild.
        setFixedSize(metrics.horizontalAdvance(_text) + 12, metrics.height() + 4);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(_context.colors().primaryContainer);
        painter.drawRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
        painter.setPen(_context.colors().onPrimaryContainer);
        painter.drawText(rect(), Qt::AlignCenter, _text);
    }

private:
    PlimorContext &_context;
    QString _text;
};

} // namespace

MobileUserFooter::MobileUserFooter(PlimorContext &context, QWidget *parent) : QWidget(parent), _context(context)
{
    setObjectName(u"MobileUserFooter"_s);
    // A minimum, unlike the header's fixed height, so the footer can still grow when its content
    // needs more.
    setMinimumHeight(std::max(baseHeight, qRound(baseHeight * textFactor(_context))));
    rebuild();
    // The whole user record is compared, so a change of name, plan or flag remakes the footer. The
    // invitation count shows only in the inbox badge, yet it is watched here; the unread count is
    // left to the notifier below, which replaces the badge alone.
    _context.watch(
        this,
        [this] {
            PlimorState *state = _context.app();
            if (!state)
                return std::tuple(JsonMap(), QString(), qint64(0), qint64(0), 0);
            const std::optional<User> &user = state->session().user();
            return std::tuple(user ? user->record() : JsonMap(), string(state->settings().settings()[u"status"]),
                              state->texts().languageRevision(), state->directMessages().relationshipsRevision(),
                              invitationCount(_context));
        },
        [this] { rebuild(); });
    if (PlimorState *state = _context.app())
        _unreadWatch = state->batcher().bindableUnreadSignal().addNotifier([this] { rebuildInbox(); });
}

QString MobileUserFooter::name() const
{
    // Reads the name on display, not the session. The accessible name holds it in full even where
    // the painted text is cut.
    auto *name = findChild<QWidget *>(u"mobile-footer-name"_s);
    return name ? name->accessibleName() : QString();
}

QString MobileUserFooter::status() const
{
    // Gives the translated text on display, not the status key it was made from.
    auto *status = findChild<QLabel *>(u"mobile-footer-status"_s);
    return status ? status->text() : QString();
}

int MobileUserFooter::badgeCount() const
{
    auto *holder = static_cast<BadgedButton *>(_inboxHolder.data());
    return holder && holder->badge() ? holder->badge()->count() : 0;
}

void MobileUserFooter::rebuild()
{
    retireChildren(this);
    delete layout();
    PlimorState *state = _context.app();
    QPointer<MobileUserFooter> self(this);
    const std::optional<User> user = state ? state->session().user() : std::nullopt;
    // Without a signed-in user the avatar is drawn from a record with an empty display name, since
    // UserAvatar is given a user in either case.
    const User shown = user ? *user : User(JsonMap{{u"display_name"_s, QString()}});
    const Json &chosen = state ? state->settings().settings()[u"status"] : Json::absent();
    // Only a missing setting means online; a stored empty text is passed on as it is.
    const QString status = chosen.isMissing() ? u"online"_s : string(chosen);
    const auto open = [self](const QString &page) {
        if (self && self->_context.app())
            self->_context.app()->navigation().open(page);
    };

    auto *avatarContent = new QWidget;
    layout::Row{layout::Aligned{new UserAvatar(_context, shown, 38.4, status), Qt::AlignCenter}}.attachTo(
        avatarContent);
    auto *avatar = new TapArea(avatarContent, _context.t(u"profile"_s), [open] { open(u"profile"_s); });
    avatar->setObjectName(u"mobile-footer-avatar"_s);
    // The 38.4 pixel avatar sits centred in a 48 pixel square, so the 4.8 pixels around it take
    // the tap as well.
    avatar->setFixedSize(48, 48);

    const QColor ink = _context.colors().onSurface;
    auto *nameLine = new QHBoxLayout;
    nameLine->setContentsMargins(0, 0, 0, 0);
    nameLine->setSpacing(0);
    auto *name = new ElidedText(user ? user->name() : QString(),
                                _context.font(_context.theme().text.titleMedium.withSize(17).withWeight(700)), ink);
    name->setObjectName(u"mobile-footer-name"_s);
    nameLine->addWidget(name);
    // One pill at most: a user to whom both apply gets the owner label.
    if (user && (user->owner() || user->orvane())) {
        nameLine->addSpacing(5);
        nameLine->addWidget(new PlanPill(_context, _context.t(user->owner() ? u"owner"_s : u"orvaneShort"_s)), 0,
                            Qt::AlignVCenter);
    }
    // The mark does not depend on the plan, so it can stand beside the pill or alone after the
    // name.
    if (user && object(user->record()[u"flags"])[u"pyrel"].isTrue()) {
        auto *mark = new GlyphView(PGlyph::fill(coinsGlyph), 15, _context.colors().primary);
        mark->setObjectName(u"mobile-footer-pyrel"_s);
        nameLine->addSpacing(4);
        nameLine->addWidget(mark, 0, Qt::AlignVCenter);
    }
    nameLine->addSpacing(4);
    nameLine->addWidget(new GlyphView(PGlyph::line(chevronGlyph), 15, _context.colors().onSurfaceVariant), 0,
                        Qt::AlignVCenter);
    nameLine->addStretch(1);
    QLabel *statusLine = plainLabel(_context, _context.t(status), _context.theme().text.bodyMedium.withSize(14),
                                    _context.colors().onSurfaceVariant);
    // Kept to one line, since a wrapped status would make the footer taller.
    statusLine->setWordWrap(false);
    statusLine->setObjectName(u"mobile-footer-status"_s);
    auto *text = new QWidget;
    auto *column = new QVBoxLayout(text);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addStretch(1);
    column->addLayout(nameLine);
    column->addWidget(statusLine);
    column->addStretch(1);
    PlimorContext *context = &_context;
    auto *identity = new TapArea(text, _context.t(u"changeStatus"_s), [self, context] {
        runInBackground(showStatusPicker(self.data(), context), u"status picker"_s);
    });
    identity->setObjectName(u"mobile-footer-identity"_s);

    auto *inbox = new PIcon(_context, PGlyph::line(trayGlyph), u"inbox"_s, [open] { open(u"inbox"_s); });
    inbox->setObjectName(u"mobile-footer-inbox"_s);
    // Six pixels more each way leave three around the centred button, so a badge at the box's very
    // corner reaches three pixels past the button instead of covering its symbol.
    const QSize inboxBox = inbox->sizeHint() + QSize(6, 6);
    auto *inboxHolder = new BadgedButton(inbox, inboxBox, BadgedButton::Corner::topRight, QPoint(0, 0));
    _inboxHolder = inboxHolder;
    rebuildInbox();

    auto *settings = new PIcon(_context, PGlyph::line(gearGlyph), u"settings"_s, [self, open] {
        // The page is opened first and the panels move after it. The footer is tested again in
        // between, in case opening the page took it away.
        open(u"settings"_s);
        if (MobilePanels *panels = self ? panelsOf(self) : nullptr)
            panels->showPanel(0);
    });
    settings->setObjectName(u"mobile-footer-settings"_s);

    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(8, 8, 8, 8);
    row->setSpacing(0);
    row->addWidget(avatar, 0, Qt::AlignVCenter);
    row->addSpacing(9);
    row->addWidget(identity, 1);
    row->addWidget(inboxHolder, 0, Qt::AlignVCenter);
    row->addWidget(settings, 0, Qt::AlignVCenter);
}

void MobileUserFooter::rebuildInbox()
{
    auto *holder = static_cast<BadgedButton *>(_inboxHolder.data());
    PlimorState *state = _context.app();
    if (!holder || !state)
        return;
    // Adds invitations to the unread count, where the header's badge adds incoming friend
    // requests, so the two badges can differ. The cap and the removal at zero work as they do
    // there.
    const qint64 count = qint64(unreadCount(*state)) + invitationCount(_context);
    holder->setBadge(count > 0 ? new MentionBadge(_context, int(std::min<qint64>(count, INT_MAX))) : nullptr);
}

void MobileUserFooter::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Half a pixel inwards puts the one pixel outline on pixel centres, which keeps its straight
    // edges sharp under antialiasing.
    const QRectF card = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    // A soft raised shadow under the card.
    for (int ring = 3; ring >= 1; --ring) {
        // Drawn from the farthest ring to the nearest, each darker than the one before: offset 3
        // has alpha 14, offset 2 has 28 and offset 1 has 42. Where they overlap they add up, so
        // the shade deepens towards the card.
        QColor shade(0, 0, 0, 14 * (4 - ring));
        painter.setPen(Qt::NoPen);
        painter.setBrush(shade);
        painter.drawRoundedRect(card.translated(0, ring), 20, 20);
    }
    painter.setPen(QPen(_context.colors().outlineVariant, 1));
    painter.setBrush(_context.surfaces().raised);
    // The card ends three pixels early to leave a strip where the rings show. At full height it
    // would cover them, and what reaches past the widget's edge is clipped.
    painter.drawRoundedRect(card.adjusted(0, 0, 0, -3), 20, 20);
}

} // namespace plimor

#include "moc_mobile_header.cpp"
