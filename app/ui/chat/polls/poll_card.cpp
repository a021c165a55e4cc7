/*
 * Draws a chat message's poll as a card of tappable choices and sends votes and the closing of the
 * poll to the state. The card does not patch its widgets: a new record, a notification from the
 * state, the start or end of a change, or a tick that alters the summary discards the body and
 * builds another in rebuild(). The old rows' bar positions are handed to the new rows, so shares
 * slide instead of jumping. A tap goes through toggle() and change() to the coroutine run(), with
 * _busy keeping it to one change at a time. Rows draw themselves and know nothing of the poll
 * beyond their own numbers.
 */
#include "ui/chat/polls/poll_card.h"

#include "core/async/async.h"
#include "core/json/json.h"
#include "core/rules/links.h"
#include "state/chat/community_live_state.h"
#include "state/plimor_state.h"
#include "state/session/session_state.h"
#include "ui/chat/polls/poll_voters.h"
#include "ui/kit/controls/action_runner.h"
#include "ui/kit/controls/glyph.h"
#include "ui/kit/controls/p_button.h"
#include "ui/kit/controls/panel.h"
#include "ui/kit/controls/plain_label.h"
#include "ui/kit/layout/anchored_menus.h"
#include "ui/kit/layout/wrap_layout.h"
#include "ui/kit/motion/clock_tween.h"
#include "ui/kit/theme/motion.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/kit/theme/plimor_surfaces.h"
#include "ui/people/community_panel.h"
#include "ui/people/community_text.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <cmath>

namespace plimor {

using namespace Qt::StringLiterals;

namespace {

// How often an open poll checks its time left. The summary may lag the clock by about this much,
// which is small beside the whole minutes it shows.
constexpr Milliseconds pollTickInterval{15000};
constexpr std::chrono::milliseconds pollBarMotion{180};
constexpr int pollCardMaxWidth = 460;
constexpr int pollChoiceMinHeight = 44;
constexpr int pollChoiceGap = 8;
constexpr char32_t pollCheckGlyph = 59659;
constexpr qreal pollBarHeight = 3;
// The wash only shows the share at a glance; the text over it keeps the
// card's contrast.
constexpr qreal pollWashOpacity = 0.14;

// The row is a button only while it can be tapped, and says whether it is
// chosen; the texts inside are not read on their own.
class PollChoiceAccessible : public QAccessibleWidget {
public:
    // The role is settled when the interface is made. That is enough because a row does not switch
    // between tappable and not: rebuild() replaces it with a new one.
    explicit PollChoiceAccessible(PollChoice *row)
        : QAccessibleWidget(row, row->tappable() ? QAccessible::Button : QAccessible::Grouping)
    {}

    QAccessible::State state() const override
    {
        QAccessible::State result = QAccessibleWidget::state();
        const auto *row = static_cast<const PollChoice *>(widget());
        // Set from the row itself so that the state agrees with the role chosen in the
        // constructor.
        result.disabled = !row->tappable();
        result.selectable = true;
        result.selected = row->selected();
        result.checkable = true;
        result.checked = row->selected();
        return result;
    }

    QString text(QAccessible::Text kind) const override
    {
        const auto *row = static_cast<const PollChoice *>(widget());
        if (kind == QAccessible::Name)
            return row->label();
        // The drawn text is invisible to assistive technology, so votes and percentage are given
        // here, in a wording of their own rather than the painted one.
        if (kind == QAccessible::Value || kind == QAccessible::Description)
            return row->accessibleResult();
        return QAccessibleWidget::text(kind);
    }
};

QAccessibleInterface *pollChoiceAccessible(const QString &className, QObject *object)
{
    // Qt offers a factory the class names of an object from the most derived upward, and a null
    // answer lets it go on looking. Taking the name from the meta object keeps the namespace in
    // the comparison, and the widget check comes before the cast.
    if (className == QLatin1String(PollChoice::staticMetaObject.className()) && object->isWidgetType())
        return new PollChoiceAccessible(static_cast<PollChoice *>(object));
    return nullptr;
}

QString pollOptionLabel(const PollOption &option)
{
    return option.emoji.isEmpty() ? option.text : option.emoji + u' ' + option.text;
}

QString pollVotesText(const PlimorContext &context, qint64 voters)
{
    // One vote has a text of its own; every other count, zero included, goes through the counted
    // form.
    if (voters == 1)
        return context.t(u"pollOneVote"_s);
    return communityText(context, u"pollVoteCount"_s, voters, {{u"n"_s, QVariant::fromValue(qlonglong(voters))}});
}

// What the card follows: the poll as the state holds it and who is signed in.
struct PollCardSelection {
    // The poll record as encoded JSON, so that two selections compare by content and a change to
    // any part of the poll counts as a change.
    QByteArray poll;
    QString userId;
    bool operator==(const PollCardSelection &) const = default;
};

} // namespace

// The share as a whole percentage, rounded to nearest: 1 of 3 gives 33 and 2 of 3 gives 67. The
// card passes the number of voters as the total, so with several choices allowed the rows may add
// up to more than 100: two voters who both pick A and B give 100 for each. No voters gives 0
// instead of a division by zero.
int pollPercent(qint64 votes, qint64 total)
{
    if (total <= 0)
        return 0;
    const double fraction = std::clamp(double(votes) / double(total), 0.0, 1.0);
    return int(std::round(fraction * 100));
}

// Rounds down to whole units, so 119 minutes left still reads as one hour and 59 minutes 59
// seconds as 59 minutes. Under a minute reads as 1 minute, never 0.
QString pollRemainingText(const PlimorContext &context, const QDateTime &expires, const QDateTime &now)
{
    const qint64 remainingMs = now.msecsTo(expires);
    const qint64 hours = remainingMs / 3600000;
    if (hours < 1) {
        const qint64 minutes = std::clamp<qint64>(remainingMs / 60000, 1, 60);
        return communityText(context, u"communityMinutes"_s, minutes,
                             {{u"n"_s, QVariant::fromValue(qlonglong(minutes))}});
    }
    if (hours == 1)
        return communityText(context, u"communityOneHour"_s, {{u"n"_s, 1}});
    return communityText(context, u"communityHours"_s, hours, {{u"n"_s, QVariant::fromValue(qlonglong(hours))}});
}

// ---- PollChoice

PollChoice::PollChoice(PlimorContext &context, QString label, qint64 votes, qint64 total, bool selected,
                       std::function<void()> onTap, QWidget *parent)
    : QWidget(parent),
      _context(context),
      _label(std::move(label)),
      _votes(votes),
      _total(total),
      _selected(selected),
      _onTap(std::move(onTap)),
      _shown(fraction())
{
    // The static initialiser runs once per process, with the first row, so later rows do not
    // install the factory again.
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(pollChoiceAccessible);
        return true;
    }();
    Q_UNUSED(factoryInstalled);
    setObjectName(u"poll-choice"_s);
    setAccessibleName(_label);
    setAccessibleDescription(accessibleResult());
    // A row without a tap is disabled and takes no focus, which keeps it out of the keyboard's tab
    // order. These are set only here, so a change in what may be tapped needs a new row.
    setEnabled(tappable());
    setFocusPolicy(tappable() ? Qt::StrongFocus : Qt::NoFocus);
    setCursor(tappable() ? Qt::PointingHandCursor : Qt::ArrowCursor);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

// The true share from 0 to 1, where the bar ends up. The constructor calls it to initialise
// _shown, so _votes and _total must be declared before _shown in the class.
qreal PollChoice::fraction() const
{
    if (_total <= 0)
        return 0;
    return std::clamp(qreal(_votes) / qreal(_total), qreal(0), qreal(1));
}

bool PollChoice::moving() const
{
    return _tween && _tween->running();
}

// Starts the bar at `previous` and slides it to this row's own share. Called on a fresh row by
// rebuild() with the fraction the old row was showing, which may be midway through an earlier
// slide.
void PollChoice::animateFrom(qreal previous)
{
    const qreal target = fraction();
    // qFuzzyCompare is useless when one side is 0, which is common here, so both sides are moved
    // up by 1. When they match, _shown already holds the share from the constructor.
    if (qFuzzyCompare(previous + 1, target + 1))
        return;
    if (_tween)
        _tween->deleteLater();
    // Set before the tween runs, so that a paint ahead of its first step shows the old position
    // and not the final one.
    _shown = previous;
    _tween = new ClockTween(
        PMotion::of(_context, pollBarMotion), QEasingCurve(QEasingCurve::OutCubic),
        [this, previous, target](qreal progress) {
            _shown = previous + (target - previous) * progress;
            update();
        },
        {}, this);
    _tween->followTickers(_context);
    _tween->start();
}

QString PollChoice::resultText() const
{
    return communityText(
        _context, u"pollOptionResult"_s,
        {{u"percent"_s, pollPercent(_votes, _total)}, {u"n"_s, QVariant::fromValue(qlonglong(_votes))}});
}

QString PollChoice::accessibleResult() const
{
    return communityText(
        _context, u"pollOptionAccessibleResult"_s, _votes,
        {{u"percent"_s, pollPercent(_votes, _total)}, {u"n"_s, QVariant::fromValue(qlonglong(_votes))}});
}

// Whether label and result share a line. The limit grows with the text scale: 180 at scale 1, 270
// at 1.5. heightForWidth() and paintEvent() must both decide by this, or the text would be painted
// in a layout the height was not measured for.
bool PollChoice::oneLine(int width) const
{
    return width >= 180 * _context.textScaler().textScaleFactor();
}

QSize PollChoice::sizeHint() const
{
    return QSize(pollCardMaxWidth - 36, heightForWidth(pollCardMaxWidth - 36));
}

QSize PollChoice::minimumSizeHint() const
{
    return QSize(0, pollChoiceMinHeight);
}

// The height includes the gap below the row, because the layout holding the rows has no spacing.
// With a label 30 high and a result 24 high, two lines need 30 + 24 + 8 = 62, and the gap makes
// 70; small fonts fall back to 44 + 8 = 52.
int PollChoice::heightForWidth(int width) const
{
    const QFontMetrics label(_context.font(_context.theme().text.bodyMedium));
    const QFontMetrics result(_context.font(_context.theme().text.bodySmall));
    const int lines = oneLine(width) ? std::max(label.height(), result.height()) : label.height() + result.height();
    return std::max(pollChoiceMinHeight, lines + 8) + pollChoiceGap;
}

// The painted box: the widget without the gap at its bottom. The half pixel inset puts the one
// pixel outline on whole pixels. A widget of 424 by 52 gives a box of 423 by 43.
QRectF PollChoice::rowRect() const
{
    return QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5 - pollChoiceGap);
}

// The solid bar along the bottom edge, null when there is nothing to fill. It follows _shown, not
// the true share, and grows from the right edge in right-to-left layouts. At _shown 0.25 a row 423
// wide has a bar of 105.75.
QRectF PollChoice::barRect() const
{
    const QRectF row = rowRect();
    const qreal filled = row.width() * std::clamp(_shown, qreal(0), qreal(1));
    if (filled <= 0)
        return QRectF();
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    return QRectF(rtl ? row.right() - filled : row.left(), row.bottom() - pollBarHeight, filled, pollBarHeight);
}

void PollChoice::paintEvent(QPaintEvent *)
{
    const ColorScheme &colours = _context.colors();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF row = rowRect();
    QPainterPath shape;
    shape.addRoundedRect(row, 8, 8);
    // The theme's accent (lime on dark) stands out from the card in both
    // themes; drawn solid, the bar itself carries the share.
    if (const QRectF bar = barRect(); !bar.isEmpty()) {
        // The wash and the bar are plain rectangles; the clip cuts them to the rounded corners. It
        // has to be lifted again before the outline, whose outer half lies beyond the shape.
        painter.save();
        painter.setClipPath(shape);
        painter.fillRect(QRectF(bar.left(), row.top(), bar.width(), row.height()),
                         withOpacity(colours.primary, pollWashOpacity));
        painter.fillRect(bar, colours.primary);
        painter.restore();
    }
    painter.setPen(QPen(_selected ? colours.primary : colours.outlineVariant, 1));
    painter.drawPath(shape);

    const QRectF content = row.adjusted(8, 4, -8, -4);
    qreal start = content.left();
    if (_selected) {
        // On one line the check is centred in the row; on two it stays beside the label at the
        // top.
        const qreal top = oneLine(width()) ? content.center().y() - 7.5 : content.top() + 2;
        paintGlyph(painter, QRectF(start, top, 15, 15), PGlyph::line(pollCheckGlyph), 15, colours.primary);
        start += 15 + 6;
    }
    const QFont labelFont = _context.font(_context.theme().text.bodyMedium);
    const QFont resultFont = _context.font(_context.theme().text.bodySmall);
    const QFontMetricsF resultMetrics(resultFont);
    const QString result = resultText();
    const qreal resultWidth = resultMetrics.horizontalAdvance(result);
    painter.setPen(colours.onSurface);
    painter.setFont(labelFont);
    if (oneLine(width())) {
        // The result is never shortened; the label takes what is left and is elided. With content
        // from 8.5 to 415.5, a check mark and a result 80 wide, the label starts at 29.5 and gets
        // 415.5 - 80 - 8 - 29.5 = 298.
        const qreal labelWidth = std::max<qreal>(0, content.right() - resultWidth - 8 - start);
        const QString shown = QFontMetricsF(labelFont).elidedText(_label, Qt::ElideRight, labelWidth);
        painter.drawText(QRectF(start, content.top(), labelWidth, content.height()),
                         Qt::AlignVCenter | Qt::AlignLeading | Qt::TextSingleLine, shown);
        painter.setFont(resultFont);
        painter.setPen(colours.onSurfaceVariant);
        painter.drawText(QRectF(content.right() - resultWidth, content.top(), resultWidth, content.height()),
                         Qt::AlignVCenter | Qt::AlignTrailing | Qt::TextSingleLine, result);
    } else {
        const qreal labelHeight = QFontMetricsF(labelFont).height();
        const QString shown = QFontMetricsF(labelFont).elidedText(_label, Qt::ElideRight, content.right() - start);
        painter.drawText(QRectF(start, content.top(), content.right() - start, labelHeight),
                         Qt::AlignLeading | Qt::TextSingleLine, shown);
        painter.setFont(resultFont);
        painter.setPen(colours.onSurfaceVariant);
        painter.drawText(QRectF(start, content.top() + labelHeight, content.right() - start, resultMetrics.height()),
                         Qt::AlignLeading | Qt::TextSingleLine, result);
    }
}

void PollChoice::mouseReleaseEvent(QMouseEvent *event)
{
    // A release outside the row cancels the tap. The test uses the whole widget, so the gap below
    // the box belongs to the row as well.
    if (_onTap && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        // Tapping rebuilds the card and retires this row, so a copy is called and no member is
        // touched afterwards.
        const std::function<void()> tap = _onTap;
        tap();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

void PollChoice::keyPressEvent(QKeyEvent *event)
{
    if (_onTap && (event->key() == Qt::Key_Space || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
        // Copied for the same reason as in mouseReleaseEvent().
        const std::function<void()> tap = _onTap;
        tap();
        return;
    }
    QWidget::keyPressEvent(event);
}

// ---- MessagePollCard

MessagePollCard::MessagePollCard(PlimorContext &context, Message message, QWidget *parent)
    : QWidget(parent),
      _context(context),
      _message(std::move(message))
{
    setObjectName(u"MessagePollCard"_s);
    _column = new QVBoxLayout(this);
    _column->setContentsMargins(0, 0, 0, 0);
    setMaximumWidth(pollCardMaxWidth);
    // Builds the body first, then starts the clock: both read _message, which is already set.
    rebuild();
    startClock();
    // The message record is shared with the state's cache, which merges poll
    // changes into it; the card reads it afresh whenever the state notifies.
    context.watch(
        this,
        [this] {
            // The user is part of the selection because the button that closes the poll depends on
            // who is signed in.
            PlimorState *state = _context.app();
            return PollCardSelection{encodeJson(_message.record()[u"poll"]),
                                     state ? state->session().userId() : QString()};
        },
        [this] { rebuild(); });
}

MessagePollCard::~MessagePollCard() = default;

// Finds the rows of the current body only: rebuild() takes the old body out of the card before its
// deferred deletion.
QList<PollChoice *> MessagePollCard::choices() const
{
    return findChildren<PollChoice *>();
}

// A clock already running is kept, since tick() reads _message anew each time and stops by itself
// if the new message has no open poll.
void MessagePollCard::setMessage(Message message)
{
    _message = std::move(message);
    rebuild();
    startClock();
}

// Does nothing without a poll, for an ended one, or while a tick is already pending, so repeated
// calls never start a second chain of ticks.
void MessagePollCard::startClock()
{
    const std::optional<MessagePoll> poll = _message.poll();
    if (!poll || poll->ended(Clock::instance().now()) || _clock.isActive())
        return;
    _clock = Clock::instance().schedule(pollTickInterval, [this] { tick(); });
}

void MessagePollCard::tick()
{
    const std::optional<MessagePoll> poll = _message.poll();
    const QDateTime now = Clock::instance().now();
    if (poll && !poll->ended(now)) {
        // The next tick is scheduled before the early return below, or the first tick without a
        // change would be the last. With 10 minutes 20 seconds left, the tick at 10:05 changes
        // nothing and the one at 9:50 rebuilds the card.
        _clock = Clock::instance().schedule(pollTickInterval, [this] { tick(); });
        // Most ticks find the time left reading as it did: the card is made
        // again only when what it says changes.
        if (_body && summaryAt(*poll, now) == _shownSummary)
            return;
    } else {
        // The poll has ended or is gone. The rebuild that follows drops the time left and, for an
        // expired poll, the taps.
        _clock.cancel();
    }
    rebuild();
}

// The footer's text at `now`: the votes, plus the time left while the poll has an end and is still
// open. rebuild() shows it and tick() compares against it, so both must get it from here.
QString MessagePollCard::summaryAt(const MessagePoll &poll, const QDateTime &now) const
{
    const QString votes = pollVotesText(_context, poll.totalVoters);
    if (!poll.expiresAt || poll.ended(now))
        return votes;
    return communityText(_context, u"pollVoteSummary"_s,
                         {{u"votes"_s, votes}, {u"time"_s, pollRemainingText(_context, *poll.expiresAt, now)}});
}

// Sends the complete new set of choices, not the difference. With several allowed and 0 and 2
// chosen, tapping 2 sends [0] and tapping 1 sends [0, 2, 1]. With one allowed the earlier vote is
// left out from the start, so tapping 1 while 0 is chosen sends [1], and tapping 0 again sends an
// empty list.
void MessagePollCard::toggle(qint64 index)
{
    const std::optional<MessagePoll> poll = _message.poll();
    if (!poll)
        return;
    QList<qint64> chosen;
    if (poll->allowMultiple) {
        for (const std::int64_t vote : poll->voted)
            if (!chosen.contains(vote))
                chosen.append(vote);
    }
    if (poll->voted.contains(index))
        chosen.removeAll(index);
    else
        chosen.append(index);
    change(chosen);
}

// Starts a change unless one is under way. No value at all is what the close button passes, which
// is different from an empty list: that is a vote for nothing.
void MessagePollCard::change(std::optional<QList<qint64>> options)
{
    if (_busy)
        return;
    // Set before the rebuild, which then makes rows without taps and a disabled close button until
    // run() finishes.
    _busy = true;
    rebuild();
    runInBackground(run(QPointer<MessagePollCard>(this), std::move(options)), u"poll change"_s);
}

// Takes the card as a guarded pointer because the card may be deleted while the request is under
// way. `self` must be set on entry: it is read without a check up to the first suspension.
QCoro::Task<> MessagePollCard::run(QPointer<MessagePollCard> self, std::optional<QList<qint64>> options)
{
    PlimorContext *plimor = &self->_context;
    const Message message = self->_message;
    // Captures the context, the message and the choices by value and not the card, so the request
    // can finish without it. The state is looked up when the action runs.
    const ActionFactory action = [plimor, message, options]() -> QCoro::Task<> {
        PlimorState *state = plimor->app();
        if (!state)
            throw std::runtime_error("no state");
        co_await state->communityLive().changePoll(message, options);
    };
    co_await perform(QPointer<QWidget>(self.data()), plimor, action);
    // Past the suspension the card may be gone, and then there is nothing left to update.
    if (!self)
        co_return;
    // Cleared before the rebuild, so that the new rows can be tapped again.
    self->_busy = false;
    self->rebuild();
}

void MessagePollCard::showVoters(QPointer<QWidget> from)
{
    if (!from)
        return;
    PlimorContext *plimor = &_context;
    const Message message = _message;
    const CommunityPanelBuilder builder = [message](PlimorContext &panelContext) -> QWidget * {
        return new PollVotersList(panelContext, message);
    };
    const QString title = _context.t(u"chatViewVotes"_s);
    // Measured now, while the button surely exists; a rebuild may replace it before the panel
    // opens.
    const QRectF anchor = anchorRectOf(from);
    // This coroutine outlives the lambda object, which goes when showVoters() returns. It
    // therefore captures nothing and gets everything as parameters, which live in the coroutine's
    // own frame.
    auto show = [](QPointer<QWidget> at, PlimorContext *shared, CommunityPanelBuilder build, QString heading,
                   QRectF where) -> QCoro::Task<> {
        co_await showCommunityPanel(at, shared, std::move(build), std::move(heading), where);
    };
    runInBackground(show(from, plimor, builder, title, anchor), u"poll voters"_s);
}

// Replaces the whole body from _message, _busy and the current time. Without a poll the card is
// left empty, with _body null.
void MessagePollCard::rebuild()
{
    ++_rebuilds;
    // The new rows' bars go on from where the old ones stand.
    QHash<QString, qreal> shown;
    // Positions carry over only for the same message; a card given another one shows its shares at
    // once, without a slide from unrelated numbers. They are keyed by object name, so a row finds
    // its predecessor by option index even if the order changed.
    if (_body && _shownFor == _message.id())
        for (PollChoice *row : _body->findChildren<PollChoice *>())
            shown.insert(row->objectName(), row->shownFraction());
    _shownFor = _message.id();
    if (_body) {
        // A tap may be rebuilding the card from inside one of its rows: the
        // old body leaves the card now and is deleted once the tap returns.
        _body->hide();
        // Detaching removes the old body from the layout and from child searches, so choices() and
        // the next rebuild do not meet its rows.
        _body->setParent(nullptr);
        _body->deleteLater();
        _body = nullptr;
    }
    const std::optional<MessagePoll> poll = _message.poll();
    if (!poll)
        return;
    const ColorScheme &colours = _context.colors();
    const PlimorTheme &theme = _context.theme();
    const QDateTime now = Clock::instance().now();
    const bool ended = poll->ended(now);
    const bool expired = poll->expiresAt && *poll->expiresAt < now;

    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    auto *heading = plainLabel(_context, _context.t(poll->isDecision ? u"chatDecision"_s : u"chatPoll"_s),
                               theme.text.labelLarge, colours.primary);
    heading->setObjectName(u"poll-heading"_s);
    column->addWidget(heading);
    if (poll->anonymous) {
        auto *note =
            plainLabel(_context, _context.t(u"chatAnonymousPoll"_s), theme.text.bodySmall, colours.onSurfaceVariant);
        note->setObjectName(u"poll-anonymous"_s);
        column->addWidget(note);
    }
    auto *question = plainLabel(_context, poll->question, theme.text.titleMedium, colours.onSurface);
    question->setObjectName(u"poll-question"_s);
    question->setWordWrap(true);
    column->addWidget(question);

    auto *rows = new QVBoxLayout;
    rows->setSpacing(0);
    for (const PollOption &option : poll->options) {
        std::function<void()> tap;
        if (!poll->closed && !expired && !_busy) {
            // Copied out because `option` refers into the local poll, which is gone by the time of
            // a tap.
            const qint64 index = option.index;
            tap = [this, index] { toggle(index); };
        }
        auto *row = new PollChoice(_context, pollOptionLabel(option), option.votes, poll->totalVoters,
                                   poll->voted.contains(option.index), std::move(tap));
        // Replaces the name set by the constructor. The next rebuild looks positions up by it, so
        // it must stay unique and stable for each option.
        row->setObjectName(u"poll-choice-"_s + QString::number(option.index));
        // An option that was not there before has no earlier position and starts at its true
        // share.
        if (const auto before = shown.constFind(row->objectName()); before != shown.constEnd())
            row->animateFrom(*before);
        rows->addWidget(row);
    }
    column->addLayout(rows);

    auto *footer = new QWidget;
    auto *wrap = new WrapLayout(8, 8, WrapLayout::Lines::packed, footer);
    wrap->setContentsMargins(0, 0, 0, 0);
    const QString summaryText = summaryAt(*poll, now);
    // Kept for tick(), which leaves the card alone while this text still holds.
    _shownSummary = summaryText;
    auto *summary = plainLabel(_context, summaryText, theme.text.bodySmall, colours.onSurfaceVariant);
    summary->setObjectName(u"poll-summary"_s);
    wrap->addWidget(summary);
    const QString channelId = _message.channelId();
    const QString messageId = _message.id();
    auto *copy = new PButton(
        _context, u"copyLink"_s,
        [channelId, messageId] {
            if (QClipboard *clipboard = QGuiApplication::clipboard())
                clipboard->setText(messageLink(channelId, messageId));
        },
        std::nullopt, true);
    copy->setObjectName(u"poll-copy-link"_s);
    wrap->addWidget(copy);
    if (ended) {
        auto *closed =
            plainLabel(_context, _context.t(u"pollClosed"_s), theme.text.bodySmall, colours.onSurfaceVariant);
        closed->setObjectName(u"poll-closed"_s);
        wrap->addWidget(closed);
    }
    if (!poll->anonymous) {
        auto *voters = new PButton(_context, u"chatViewVotes"_s, {}, std::nullopt, true);
        voters->setObjectName(u"poll-view-votes"_s);
        const QPointer<QWidget> from(voters);
        // Set after construction because the callback needs a pointer to the button itself, to
        // anchor the panel.
        voters->setOnPressed([this, from] { showVoters(from); });
        wrap->addWidget(voters);
    }
    PlimorState *state = _context.app();
    const QString userId = state ? state->session().userId() : QString();
    // Only the message's author may close the poll here. The check for an empty id keeps a card
    // without a signed-in user from matching an author whose id is empty too.
    if (!ended && !userId.isEmpty() && userId == _message.author().id()) {
        auto *end = new PButton(
            _context, u"pollCloseNow"_s, [this] { change(std::nullopt); }, std::nullopt, true);
        end->setObjectName(u"poll-close-now"_s);
        end->setEnabled(!_busy);
        wrap->addWidget(end);
    }
    column->addWidget(footer);

    _body = new Panel(_context, content, 18);
    _column->addWidget(_body);
    // The new body may have another height, so the layout around the card is told to ask again.
    updateGeometry();
}

} // namespace plimor

#include "moc_poll_card.cpp"
