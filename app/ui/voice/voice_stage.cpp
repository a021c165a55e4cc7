/*
 * Shows who speaks and who listens on a stage channel, and lets the user ask to speak, answer an
 * invitation or step back, while a moderator can also move others. The constructor builds the
 * fixed frame once, and refresh() fills the changing parts from a snapshot that derive() takes of
 * the app state, rebuilding buttons and rows only when it differs from the last one. A press goes
 * through act(), which marks the card busy and starts runStageAction() in the background. When
 * that ends, setBusy() lifts the mark, so the card runs one action at a time.
 */
#include "ui/voice/voice_stage.h"

#include "core/async/async.h"
#include "core/json/readers.h"
#include "core/models/permissions.h"
#include "services/adaptive_voice.h"
#include "state/plimor_state.h"
#include "state/servers/guilds_state.h"
#include "state/session/session_state.h"
#include "state/state_services.h"
#include "state/voice/voice_room.h"
#include "state/voice/voice_states_state.h"
#include "ui/kit/controls/action_runner.h"
#include "ui/kit/controls/glyph_view.h"
#include "ui/kit/controls/p_button.h"
#include "ui/kit/controls/plain_label.h"
#include "ui/kit/controls/plimor_tile.h"
#include "ui/kit/controls/scroll_bars.h"
#include "ui/kit/layout/wrap_layout.h"
#include "ui/kit/theme/plimor_context.h"

#include <QAccessible>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace plimor {

namespace {

constexpr char32_t stageMicrophoneGlyph = 0xE933;
constexpr char32_t stageCollapsedGlyph = 59663;
constexpr char32_t stageExpandedGlyph = 59662;
constexpr int stageManageListHeight = 170;

// Only the exact text "speaker" counts. A member with another role or none is treated as audience
// throughout the card.
bool isStageSpeaker(const JsonMap &state)
{
    return string(state[u"stage_role"]) == u"speaker";
}

// Presence alone decides: a request time that cannot be parsed still counts as a request.
bool hasStageValue(const Json &value)
{
    return !value.isMissing();
}

void clearStageLayout(QLayout *layout)
{
    // Later: the button whose press led here may still be on the stack.
    while (QLayoutItem *item = layout->takeAt(0)) {
        // A stretch has no widget, so only its layout item is deleted. Widgets are hidden at once
        // because deleteLater() leaves them in place until the event loop runs, beside the new
        // ones.
        if (QWidget *widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
}

} // namespace

// Static, with the card behind a QPointer, because the card may be destroyed during the wait. The
// action works on the state passed in and does not need the card.
QCoro::Task<> VoiceStageControls::runStageAction(QPointer<VoiceStageControls> card, PlimorContext *plimor,
                                                 PlimorState *hub, QString action, std::optional<QString> invitedAt,
                                                 std::optional<QString> userId)
{
    // Named first: g++ 12 copies a closure built inside a co_await bitwise
    // and destroys it twice.
    const ActionFactory run = [hub, action, invitedAt, userId] {
        return hub->voice().stageAction(action, invitedAt, userId);
    };
    co_await perform(card.get(), plimor, run);
    // Lifts the mark that act() set; setBusy() also refreshes, which enables the buttons again.
    if (card)
        card->setBusy(false);
}

// A missing or unparsable time is no open invitation. The age must be below the limit, so an
// invitation exactly that old is closed, while one dated after `now` has a negative age and counts
// as open.
bool stageInvitationOpen(const Json &invitedAt, const QDateTime &now)
{
    const std::optional<QDateTime> sent = parseIsoDate(string(invitedAt));
    return sent && sent->secsTo(now) < stageInvitationSeconds;
}

// Speakers keep the order of the list; the audience is ordered by who asked first. If A never
// asked, B asked second and C asked first, the audience becomes C, B, A.
StageRoster stageRoster(const JsonList &states)
{
    StageRoster roster;
    for (const Json &entry : states) {
        const JsonMap state = object(entry);
        (isStageSpeaker(state) ? roster.speakers : roster.audience).append(state);
    }
    // Plain text order of the request times: one ISO-8601 form sorts by time,
    // and "z" puts those who never asked after every date.
    const auto requestKey = [](const JsonMap &state) {
        const Json requested = state[u"stage_requested_at"];
        return hasStageValue(requested) ? string(requested) : u"z"_s;
    };
    // The sort is stable so that members with equal keys, above all those who never asked, keep
    // their list order and do not jump about between builds.
    std::stable_sort(roster.audience.begin(), roster.audience.end(),
                     [&](const JsonMap &a, const JsonMap &b) { return requestKey(a) < requestKey(b); });
    return roster;
}

// What one build shows; the card is laid out again only when it changes.
struct VoiceStageControls::Shown {
    struct Button {
        // A translation key such as "stageAccept", which the button receives as it is.
        QString label;
        bool primary = false;
        QString action;
        // Set for accepting only: the invitation's time as the state wrote it, handed back with
        // the action.
        std::optional<QString> invitedAt;
        bool operator==(const Button &) const = default;
    };
    struct Member {
        QString userId;
        QString name;
        QString roleKey;
        // "audience", "invite", or empty for an open invitation.
        QString action;
        bool operator==(const Member &) const = default;
    };
    // Title, counts and hint are stored translated. A language switch that changes them makes the
    // snapshots differ, and the buttons and rows, which store only keys, are then rebuilt too.
    QString title;
    QString counts;
    QString hint;
    QList<Button> buttons;
    bool manage = false;
    // Filled only when `manage` is set; otherwise the list stays empty and no row is built.
    QList<Member> members;
    bool operator==(const Shown &) const = default;
};

VoiceStageControls::VoiceStageControls(PlimorContext &context, Channel channel, QWidget *parent)
    : QWidget(parent),
      _context(context),
      _channel(std::move(channel))
{
    setObjectName(u"VoiceStageControls"_s);
    const PlimorTheme &theme = context.theme();

    auto *header = new QWidget(this);
    auto *headerLayout = new WrapLayout(8, 8, WrapLayout::Lines::packed, header);
    headerLayout->setContentsMargins(0, 0, 0, 0);
    headerLayout->addWidget(new GlyphView(PGlyph::line(stageMicrophoneGlyph), 18, theme.colors.primary, header));
    auto *title = plainLabel(context, context.t(u"stage"_s), theme.text.titleMedium, theme.colors.onSurface);
    title->setObjectName(u"stage-title"_s);
    title->setWordWrap(false);
    headerLayout->addWidget(title);
    // Created empty, like the hint below; the first refresh() at the end of the constructor gives
    // both their text.
    _counts = plainLabel(context, {}, theme.text.bodyMedium, theme.colors.onSurfaceVariant);
    _counts->setObjectName(u"stage-counts"_s);
    _counts->setWordWrap(false);
    headerLayout->addWidget(_counts);

    _hint = plainLabel(context, {}, theme.text.bodyMedium, theme.colors.onSurfaceVariant);
    _hint->setObjectName(u"stage-hint"_s);

    _actions = new QWidget(this);
    _actions->setObjectName(u"stage-actions"_s);
    _actionsLayout = new WrapLayout(8, 8, WrapLayout::Lines::packed, _actions);
    _actionsLayout->setContentsMargins(0, 0, 0, 0);

    _manage = new QWidget(this);
    _manage->setObjectName(u"stage-manage"_s);
    auto *manageLayout = new QVBoxLayout(_manage);
    manageLayout->setContentsMargins(0, 0, 0, 0);
    manageLayout->setSpacing(4);
    // The two chevrons take turns: closed points right, open points down.
    auto *chevron = new QWidget;
    auto *chevronLayout = new QHBoxLayout(chevron);
    chevronLayout->setContentsMargins(0, 0, 0, 0);
    _collapsedChevron = new GlyphView(PGlyph::line(stageCollapsedGlyph), 16, theme.colors.onSurfaceVariant, chevron);
    _expandedChevron = new GlyphView(PGlyph::line(stageExpandedGlyph), 16, theme.colors.onSurfaceVariant, chevron);
    _expandedChevron->setVisible(false);
    chevronLayout->addWidget(_collapsedChevron);
    chevronLayout->addWidget(_expandedChevron);
    PlimorTile::Options toggleOptions;
    toggleOptions.dense = true;
    toggleOptions.trailing = chevron;
    // refresh() does not touch _manageOpen, so the list stays open or closed while its rows are
    // rebuilt.
    toggleOptions.onTap = [this] { setManageOpen(!_manageOpen); };
    _manageToggle = new PlimorTile(context, context.t(u"stageManage"_s), toggleOptions, _manage);
    _manageToggle->setObjectName(u"stage-manage-toggle"_s);
    _manageScroll = new QScrollArea(_manage);
    _manageScroll->setObjectName(u"stage-manage-list"_s);
    // The rows follow the width of the viewport, so names wrap inside it and no horizontal bar is
    // needed.
    _manageScroll->setWidgetResizable(true);
    _manageScroll->setFrameShape(QFrame::NoFrame);
    _manageScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // An upper bound: a longer list scrolls instead of stretching the card.
    _manageScroll->setMaximumHeight(stageManageListHeight);
    themeScrollBars(_manageScroll, context);
    _manageScroll->viewport()->setAutoFillBackground(false);
    _manageRows = new QWidget;
    _manageRows->setAutoFillBackground(false);
    auto *rowsLayout = new QVBoxLayout(_manageRows);
    rowsLayout->setContentsMargins(0, 0, 0, 0);
    rowsLayout->setSpacing(8);
    _manageScroll->setWidget(_manageRows);
    // After setWidget, which fills the widget with the platform's colour.
    _manageRows->setAutoFillBackground(false);
    // Starts closed, in step with the chevron made visible above.
    _manageScroll->setVisible(false);
    manageLayout->addWidget(_manageToggle);
    manageLayout->addWidget(_manageScroll);

    auto *column = new QVBoxLayout(this);
    // 8 outside the card and 12 inside it.
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(8);
    column->addWidget(header);
    column->addWidget(_hint);
    column->addWidget(_actions);
    column->addWidget(_manage);

    // Must come after the whole frame is built: refresh() writes to the counts, hint, actions and
    // rows, and looks the title up by object name among the card's children.
    refresh();
    // The card follows the whole state: any voice-state change may move a
    // role, a request or an invitation.
    connect(&context, &PlimorContext::stateChanged, this, [this] { refresh(); });
    connect(&context, &PlimorContext::appearanceChanged, this, [this] { refresh(); });
}

// Stands below the definition of Shown, which must be complete where the snapshot is deleted.
VoiceStageControls::~VoiceStageControls() = default;

// Reduces the state to plain values that can be compared, without touching a widget. Without an
// app state the card shows two zero counts and the audience hint, with no buttons and no member
// list.
VoiceStageControls::Shown VoiceStageControls::derive() const
{
    Shown shown;
    shown.title = _context.t(u"stage"_s);
    PlimorState *state = _context.app();
    JsonList states;
    QString me;
    QDateTime now = QDateTime::currentDateTimeUtc();
    bool moderator = false;
    bool here = false;
    if (state) {
        states = state->voiceStates().voiceStates().value(_channel.id());
        me = state->session().userId();
        now = state->services().clock->now();
        moderator = state->guilds().can(Permissions::voiceModeration);
        const std::optional<Channel> &joined = state->voice().voiceChannel();
        // Being connected is not enough: the user may look at this card while in another voice
        // channel, and then gets no buttons.
        here = state->services().voice->connected() && joined && joined->id() == _channel.id();
    }
    JsonMap mine;
    for (const Json &entry : states) {
        const JsonMap record = object(entry);
        // The check for an empty id keeps a missing session from matching a record that has no
        // "user_id".
        if (!me.isEmpty() && string(record[u"user_id"]) == me) {
            mine = record;
            break;
        }
    }
    // When the user has no record here, `mine` is empty and they count as audience, neither
    // invited nor waiting.
    const bool speaker = isStageSpeaker(mine);
    const QString invitedAt = string(mine[u"stage_invited_at"]);
    const bool invited = stageInvitationOpen(mine[u"stage_invited_at"], now);
    const bool requested = hasStageValue(mine[u"stage_requested_at"]);
    const StageRoster roster = stageRoster(states);

    shown.counts = _context.t(u"stageSpeakers"_s) + u": "_s + QString::number(roster.speakers.size()) + u" · "_s +
                   _context.t(u"stageAudience"_s) + u": "_s + QString::number(roster.audience.size());
    // The role goes before the invitation: a speaker whose invitation is still open gets the
    // speaker hint, and the buttons below follow the same order.
    shown.hint =
        _context.t(speaker ? u"stageSpeakerHint"_s : (invited ? u"stageInvitationHint"_s : u"stageAudienceHint"_s));
    if (here) {
        using Button = Shown::Button;
        if (speaker) {
            shown.buttons = {Button{u"stageReturnAudience"_s, false, u"audience"_s, {}}};
        } else if (invited) {
            // Declining sends the same "cancel" as withdrawing a request; only accepting carries
            // the time of the invitation.
            shown.buttons = {Button{u"stageAccept"_s, true, u"accept"_s, invitedAt},
                             Button{u"stageDecline"_s, false, u"cancel"_s, {}}};
        } else {
            shown.buttons = {requested ? Button{u"stageCancelRequest"_s, false, u"cancel"_s, {}}
                                       : Button{u"stageRequest"_s, true, u"request"_s, {}}};
            // Sent without a user id, unlike the "invite" of a member row, which names its member.
            // While an invitation is open this branch is not reached, so the offer goes away.
            if (moderator)
                shown.buttons.append(Button{u"stageInviteSelf"_s, false, u"invite"_s, {}});
        }
    }
    shown.manage = moderator && here && !states.isEmpty();
    if (shown.manage) {
        // Speakers come first, then the audience in the order stageRoster() gave it, so the
        // longest waiting request is at the top of the audience.
        for (const QList<JsonMap> *group : {&roster.speakers, &roster.audience}) {
            for (const JsonMap &record : *group) {
                Shown::Member member;
                member.userId = string(record[u"user_id"]);
                member.name = string(object(record[u"user"])[u"display_name"]);
                if (member.name.isEmpty())
                    member.name = member.userId;
                if (isStageSpeaker(record)) {
                    member.roleKey = u"stageSpeaker"_s;
                    member.action = u"audience"_s;
                } else {
                    member.roleKey =
                        hasStageValue(record[u"stage_requested_at"]) ? u"stageRequested"_s : u"stageAudience"_s;
                    // While an invitation is open the action stays empty and the row shows a note
                    // instead of a button. Once it is too old, the next refresh() offers to invite
                    // again.
                    if (!stageInvitationOpen(record[u"stage_invited_at"], now))
                        member.action = u"invite"_s;
                }
                shown.members.append(member);
            }
        }
    }
    return shown;
}

void VoiceStageControls::refresh()
{
    Shown shown = derive();
    // The first call has no earlier snapshot and so counts as a change.
    const bool changed = !_shown || !(*_shown == shown);
    if (changed) {
        const bool hintChanged = !_shown || _shown->hint != shown.hint;
        const PlimorTheme &theme = _context.theme();
        findChild<QLabel *>(u"stage-title"_s)->setText(shown.title);
        _counts->setText(shown.counts);
        _hint->setText(shown.hint);
        _hint->setAccessibleName(shown.hint);
        // Tells assistive tools that the hint has a new text, but not on the first fill, when
        // nothing has changed for the user yet.
        if (hintChanged && _shown && QAccessible::isActive()) {
            QAccessibleEvent event(_hint, QAccessible::NameChanged);
            QAccessible::updateAccessibility(&event);
        }

        clearStageLayout(_actionsLayout);
        for (const Shown::Button &button : shown.buttons) {
            const QString action = button.action;
            const std::optional<QString> invitedAt = button.invitedAt;
            auto *made = new PButton(
                _context, button.label, [this, action, invitedAt] { act(action, invitedAt); }, std::nullopt,
                !button.primary, _actions);
            made->setObjectName(u"stage-"_s + action);
            _actionsLayout->addWidget(made);
        }
        // A hidden widget takes no spacing in the column, so the card leaves no gap when there are
        // no buttons.
        _actions->setVisible(!shown.buttons.isEmpty());

        _manage->setVisible(shown.manage);
        clearStageLayout(_manageRows->layout());
        for (const Shown::Member &member : shown.members) {
            auto *row = new QWidget(_manageRows);
            row->setObjectName(u"stage-member-"_s + member.userId);
            auto *rowLayout = new WrapLayout(8, 4, WrapLayout::Lines::packed, row);
            rowLayout->setContentsMargins(0, 0, 0, 0);
            QLabel *name = plainLabel(_context, member.name, theme.text.bodyMedium, theme.colors.onSurface);
            name->setWordWrap(false);
            rowLayout->addWidget(name);
            QLabel *role =
                plainLabel(_context, _context.t(member.roleKey), theme.text.bodySmall, theme.colors.onSurfaceVariant);
            role->setWordWrap(false);
            role->setObjectName(u"stage-member-role"_s);
            rowLayout->addWidget(role);
            if (member.action.isEmpty()) {
                QLabel *invited = plainLabel(_context, _context.t(u"stageInvited"_s), theme.text.bodySmall,
                                             theme.colors.onSurfaceVariant);
                invited->setWordWrap(false);
                invited->setObjectName(u"stage-member-invited"_s);
                rowLayout->addWidget(invited);
            } else {
                // The closure gets its own copies, since `member` refers into the snapshot and the
                // button outlives this loop.
                const QString action = member.action;
                const QString userId = member.userId;
                auto *button = new PButton(
                    _context, action == u"audience" ? u"stageReturnAudience"_s : u"stageInvite"_s,
                    [this, action, userId] { act(action, std::nullopt, userId); }, std::nullopt, true, row);
                button->setObjectName(u"stage-member-"_s + action);
                rowLayout->addWidget(button);
            }
            _manageRows->layout()->addWidget(row);
        }
        // Rows keep their own height; the room left stays below them.
        static_cast<QVBoxLayout *>(_manageRows->layout())->addStretch();
        _manageToggle->setAccessibleName(_context.t(u"stageManage"_s));
        // The snapshot is moved, so everything that reads it stays above.
        _shown = std::make_unique<Shown>(std::move(shown));
    }
    // Runs even when nothing else changed, because the busy flag is not part of the snapshot:
    // setBusy() thus switches the existing buttons without rebuilding them. Buttons waiting for
    // deletion are still found here, but they are hidden.
    for (QAbstractButton *button : findChildren<PButton *>())
        button->setEnabled(!_busy);
}

// Only shows or hides: refresh() fills the rows even while the list is closed, so opening it needs
// no rebuild.
void VoiceStageControls::setManageOpen(bool open)
{
    _manageOpen = open;
    _manageScroll->setVisible(open);
    _collapsedChevron->setVisible(!open);
    _expandedChevron->setVisible(open);
    updateGeometry();
}

void VoiceStageControls::setBusy(bool busy)
{
    _busy = busy;
    refresh();
}

// The arguments are taken by value and moved into the coroutine, because setBusy() refreshes first
// and may replace the very button whose closure made this call. Presses while busy, or without an
// app state, do nothing.
void VoiceStageControls::act(QString action, std::optional<QString> invitedAt, std::optional<QString> userId)
{
    PlimorState *state = _context.app();
    if (!state || _busy)
        return;
    setBusy(true);
    runInBackground(runStageAction(this, &_context, state, std::move(action), std::move(invitedAt), std::move(userId)),
                    u"stage action"_s);
}

void VoiceStageControls::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The extra half pixel centres the one-wide outline on a row of pixels and keeps it sharp. In
    // a card 200 wide the path runs from 8.5 to 191.5, so the left line covers 8 to 9.
    const QRectF card = QRectF(rect()).adjusted(8.5, 8.5, -8.5, -8.5);
    QPainterPath path;
    path.addRoundedRect(card, 8, 8);
    painter.fillPath(path, _context.surfaces().card);
    // Drawn after the fill, which would otherwise cover the inner half of the outline.
    painter.setPen(QPen(_context.surfaces().outlineVariant, 1));
    painter.drawPath(path);
}

} // namespace plimor

#include "moc_voice_stage.cpp"
