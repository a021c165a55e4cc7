/*
 * Builds the inbox from a service reply: rows grouped under headers, where an entry can be opened,
 * marked read, muted or, for a reminder, deleted. SlimInboxList parses the reply once in its
 * constructor and hands LazyRows one factory per header and row, each holding copies of what it
 * needs. A SlimInboxRow lays its content over a painted cue; mouse and wheel both move the same
 * offset, and release() decides between sliding back and running the action for that side.
 * Requests run through perform(), and `changed` is called only after the awaited request. A row
 * never edits its own entry, so any refresh is left to whoever supplied `changed`.
 */
#include "ui/community/slim_inbox_list.h"

#include "core/async/async.h"
#include "core/async/clock.h"
#include "core/json/readers.h"
#include "core/models/rich_text.h"
#include "core/models/user.h"
#include "data/http/api_path.h"
#include "data/http/http_api.h"
#include "state/chat/direct_messages_state.h"
#include "state/navigation/notifications_state.h"
#include "state/plimor_state.h"
#include "state/servers/guilds_state.h"
#include "state/session/session_state.h"
#include "state/settings/settings_state.h"
#include "state/state_services.h"
#include "state/state_texts.h"
#include "ui/chat/markdown/markdown_source.h"
#include "ui/kit/controls/action_runner.h"
#include "ui/kit/controls/colour_dot.h"
#include "ui/kit/controls/date_patterns.h"
#include "ui/kit/controls/elided_line.h"
#include "ui/kit/controls/glyph.h"
#include "ui/kit/controls/p_icon.h"
#include "ui/kit/images/avatar.h"
#include "ui/kit/layout/anchored_menus.h"
#include "ui/kit/layout/geometry_marks.h"
#include "ui/kit/page/empty_state.h"
#include "ui/kit/page/lazy_rows.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/kit/tips/plain_tool_tip.h"
#include "ui/people/community_text.h"

#include <QHBoxLayout>
#include <QHash>
#include <QMouseEvent>
#include <QPainter>
#include <QRegularExpression>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <QWheelEvent>

namespace plimor {

using namespace Qt::StringLiterals;

namespace {

constexpr char32_t inboxMarkReadGlyph = 59659;
constexpr char32_t inboxSwipeReadGlyph = 59660;
constexpr char32_t inboxMuteGlyph = 59654;
constexpr char32_t inboxDeleteGlyph = 59729;
// These three serve inboxRelativeTime() both as the limit of one unit and as the divisor of the
// next, so they must stay in milliseconds.
constexpr qint64 inboxMinuteMs = 60'000;
constexpr qint64 inboxHourMs = 3'600'000;
constexpr qint64 inboxDayMs = 86'400'000;
constexpr qreal inboxAvatarSize = 32;
constexpr qreal inboxDotSize = 6;
constexpr int inboxGap = 6;
constexpr int inboxSwipeMargin = 12;
constexpr qreal inboxSwipeIcon = 18;
constexpr qreal inboxSwipeFill = 0.12;
constexpr int inboxDragSlop = 8;
// A wheel gesture may bring no event for letting go, so this much silence counts as the end of the
// swipe.
constexpr int inboxWheelQuietMs = 180;
constexpr int inboxReturnMs = 180;
constexpr qreal inboxHeaderSize = 12;
constexpr qreal inboxTimeSize = 11;
constexpr qreal inboxPreviewSize = 13;
constexpr int inboxSemiBold = 600;

QFont sizedFont(const PlimorContext &context, qreal size, int weight = 400)
{
    return context.font(context.theme().text.bodyMedium.withSize(size).withWeight(weight));
}

// The widget is returned without a parent; the caller of the factory takes it over.
QWidget *inboxHeader(PlimorContext &context, const QString &text)
{
    auto *header = new QWidget;
    header->setObjectName(u"inbox-header"_s);
    auto *column = new QVBoxLayout(header);
    column->setContentsMargins(0, 12, 0, 5);
    auto *label =
        new ClampedText(text, sizedFont(context, inboxHeaderSize, inboxSemiBold), context.colors().onSurfaceVariant, 2);
    label->setObjectName(u"inbox-header-text"_s);
    column->addWidget(label);
    return header;
}

// The names a row's text may mention: the open server's members (what the
// conversation itself knows), the signed-in user, the author, and the people
// of the user's conversations and relationships.
MarkdownSourceLookups inboxLookups(const PlimorContext &context, const InboxEntry &entry, const QList<Channel> &dms)
{
    PlimorState *state = context.app();
    MarkdownSourceLookups lookups;
    if (state)
        lookups = markdownSourceLookups(*state, context.t(u"spoiler"_s), false);
    else
        lookups.spoilerLabel = context.t(u"spoiler"_s);
    // The first name found for an id wins, so the order of the add() calls below is their
    // priority: if the author is known as "Ann", a later recipient record of the same id with
    // another name changes nothing. Records without an id are skipped.
    QHash<QString, QString> known;
    const auto add = [&known](const JsonMap &record) {
        const User user(record);
        if (!user.id().isEmpty() && !known.contains(user.id()))
            known.insert(user.id(), user.name());
    };
    add(entry.message.author().record());
    if (state) {
        if (const std::optional<User> &me = state->session().user())
            add(me->record());
        for (const Json &relationship : state->directMessages().relationships())
            add(object(object(relationship)[u"user"]));
    }
    for (const Channel &dm : dms)
        for (const Json &recipient : objects(dm.record()[u"recipients"]))
            add(object(recipient));
    const auto members = lookups.memberName;
    // The open server's name for a member comes first, and `known` only fills the gaps. Both are
    // captured by value because the returned lookups outlive this function's locals.
    lookups.memberName = [members, known](const QString &userId) -> std::optional<QString> {
        if (std::optional<QString> name = members ? members(userId) : std::nullopt)
            return name;
        const auto found = known.constFind(userId);
        return found == known.constEnd() ? std::nullopt : std::optional<QString>(*found);
    };
    // Only the open server's channels are known by name; a row of another
    // server keeps the channel's own name when it is the row's.
    const auto channels = lookups.channelName;
    // A copy, since the lambda below may be called after the caller's entry is gone.
    const Channel own = entry.channel;
    lookups.channelName = [channels, own](const QString &channelId) -> std::optional<QString> {
        if (std::optional<QString> name = channels ? channels(channelId) : std::nullopt)
            return name;
        if (channelId == own.id() && !own.name().isEmpty())
            return own.name();
        return std::nullopt;
    };
    return lookups;
}

} // namespace

// Both dates must have been taken in the same time zone, or an entry near midnight gets the wrong
// word. With today at 1 March 2023, 28 February reads as yesterday and 27 February as a date.
QString inboxDayLabel(const PlimorContext &context, const QDate &day, const QDate &today)
{
    if (day == today)
        return context.t(u"today"_s);
    if (day == today.addDays(-1))
        return context.t(u"yesterday"_s);
    return formatDate(day, u"yMMMd", context.language());
}

// Units are whole and rounded down: 59,999 ms is still "just now", 3,599,999 ms gives 59 minutes,
// and 25 hours give 1 day. A time later than `now` makes `elapsed` negative and also reads as
// "just now". Days have no upper limit.
QString inboxRelativeTime(const PlimorContext &context, const QDateTime &time, const QDateTime &now)
{
    const qint64 elapsed = time.msecsTo(now);
    if (elapsed < inboxMinuteMs)
        return context.t(u"justNow"_s);
    if (elapsed < inboxHourMs)
        return context.t(u"minutesAgo"_s, elapsed / inboxMinuteMs);
    if (elapsed < inboxDayMs)
        return context.t(u"hoursAgo"_s, elapsed / inboxHourMs);
    return context.t(u"daysAgo"_s, elapsed / inboxDayMs);
}

QString inboxPreview(const PlimorContext &context, const InboxEntry &entry, bool streamer, const QList<Channel> &dms)
{
    // With `streamer` set, the text shows only for an entry that has a server id and whose channel
    // is not among the user's conversations. One sign of a direct conversation is enough to hide
    // it, so an entry that carries a server id by mistake stays hidden too. The check comes before
    // the parsing, so hidden text never reaches the label.
    if (streamer) {
        const bool server = !string(entry.guild[u"id"]).isEmpty();
        const QString channelId = entry.channel.id();
        const bool direct = std::ranges::any_of(dms, [&](const Channel &dm) { return dm.id() == channelId; });
        if (!server || direct)
            return context.t(u"hiddenPreview"_s);
    }
    static const QRegularExpression blanks(u"\\s+"_s);
    // Mentions, channels and emoji read as a person sees them in the
    // conversation, never as the markup the service stores.
    QString text = richPlainText(parseRichText(entry.message.content()), inboxLookups(context, entry, dms)).trimmed();
    // Line breaks and runs of blanks become one space, so "a", two line breaks and "b" read as "a
    // b" and a message of many short lines does not use up the two preview lines.
    text.replace(blanks, u" "_s);
    // Content that is empty or only blanks gets the "attach" label instead of an empty line.
    return text.isEmpty() ? context.t(u"attach"_s) : text;
}

// For the author Ann this gives "Ann · #general" in a server channel, "Ann · Trip" in a group
// named Trip, and "Ann" when the channel has no name.
QString inboxTitle(const InboxEntry &entry)
{
    const QString author = entry.message.author().name();
    const QString channel = entry.channel.name();
    if (channel.isEmpty())
        return author;
    // Only a server's channels carry the "#"; a group conversation shows its
    // own name, a direct conversation only who wrote.
    const bool server = !string(entry.guild[u"id"]).isEmpty();
    return author + (server ? u" · #"_s : u" · "_s) + channel;
}

SlimInboxRow::SlimInboxRow(PlimorContext &context, InboxEntry entry, Changed changed, Open open, QDateTime now,
                           QWidget *parent)
    : QWidget(parent),
      _context(context),
      _entry(std::move(entry)),
      _changed(std::move(changed)),
      _open(std::move(open)),
      _now(std::move(now))
{
    // The same string as the row's key in SlimInboxList; the two must change together to stay
    // alike.
    setObjectName(u"inbox:"_s + _entry.message.channelId() + u':' + _entry.message.id());
    setCursor(Qt::PointingHandCursor);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // Without this flag a parent layout would not ask heightForWidth(), and a preview that wraps
    // to a second line would not get its height.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    // Each sideways wheel event restarts this timer, so release() runs once, after the last of
    // them.
    _wheelEnd.setSingleShot(true);
    _wheelEnd.setInterval(inboxWheelQuietMs);
    connect(&_wheelEnd, &QTimer::timeout, this, [this] { release(); });
    build();
}

QString SlimInboxRow::relativeTime(const PlimorContext &context) const
{
    return inboxRelativeTime(context, _entry.message.time(), _now);
}

// Runs once, from the constructor, after `_entry` and `_now` are set. The texts are fixed from
// then on: the relative time does not tick, and a changed entry needs a new row.
void SlimInboxRow::build()
{
    PlimorState *state = _context.app();
    const ColorScheme &colours = _context.colors();
    _content = new QWidget(this);
    _content->setObjectName(u"inbox-row-content"_s);
    // A swipe slides the content aside over the actions behind it.
    markSliding(_content);
    // The content has to be opaque, as the row paints the swipe cue across its whole area behind
    // it and the cue would otherwise show through the texts.
    _content->setAutoFillBackground(true);
    QPalette palette = _content->palette();
    palette.setColor(QPalette::Window, colours.surface);
    _content->setPalette(palette);
    // Presses reach the row, which tells a tap from a swipe.
    auto *line = new QHBoxLayout(_content);
    line->setContentsMargins(12, 8, 8, 8);
    line->setSpacing(10);

    const User author = _entry.message.author();
    Avatar::Options avatar;
    // A server entry shows the server's name and icon, a direct one the author's. Name and picture
    // fall back separately: the name when it is empty, the picture only when the record has no
    // icon_url at all.
    const QString serverName = string(_entry.guild[u"name"]);
    avatar.name = serverName.isEmpty() ? author.name() : serverName;
    avatar.imageUrl = _entry.guild[u"icon_url"].isMissing() ? author.avatar() : string(_entry.guild[u"icon_url"]);
    avatar.size = inboxAvatarSize;
    avatar.hue = 0;
    avatar.ring = false;
    auto *picture = new Avatar(_context, avatar);
    picture->setAttribute(Qt::WA_TransparentForMouseEvents);
    line->addWidget(picture, 0, Qt::AlignTop);

    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto *first = new QHBoxLayout;
    first->setSpacing(inboxGap);
    auto *title =
        new ElidedLine(inboxTitle(_entry), sizedFont(_context, inboxHeaderSize, inboxSemiBold), colours.onSurface);
    title->setObjectName(u"inbox-title"_s);
    // The title may shrink and be elided while the time keeps its full width; the stretch at the
    // end of the line keeps the time next to a short title.
    title->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    first->addWidget(title, 0);
    const QDateTime local = _entry.message.time().toLocalTime();
    const QString language = _context.language();
    auto *time = new ElidedLine(relativeTime(_context), sizedFont(_context, inboxTimeSize), colours.onSurfaceVariant);
    time->setObjectName(u"inbox-time"_s);
    time->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // The relative time is coarse, so the tip gives the exact date and time in the user's local
    // zone.
    plainToolTip(time, formatDate(local, u"yMMMd", language) + u' ' + formatDate(local, u"Hm", language));
    first->addWidget(time);
    if (_entry.unread) {
        // The unread mark after the time.
        auto *unread = new ColourDot(colours.primary);
        unread->setObjectName(u"inbox-unread"_s);
        unread->setAccessibleName(_context.t(u"unread"_s));
        unread->setFixedSize(int(inboxDotSize), int(inboxDotSize));
        first->addWidget(unread, 0, Qt::AlignVCenter);
    }
    first->addStretch(1);
    texts->addLayout(first);
    const QList<Channel> dms = state ? state->directMessages().dms() : QList<Channel>();
    _preview = inboxPreview(_context, _entry, state && state->settings().streamer(), dms);
    auto *preview = new ClampedText(_preview, sizedFont(_context, inboxPreviewSize), colours.onSurface, 2);
    preview->setObjectName(u"inbox-preview"_s);
    texts->addWidget(preview);
    line->addLayout(texts, 1);

    // The button handlers hold a guarded pointer and the context instead of `this`, so one that
    // runs after the row is gone does nothing.
    QPointer<SlimInboxRow> self(this);
    PlimorContext *plimor = &_context;
    _wideButtons = new QWidget;
    auto *wide = new QHBoxLayout(_wideButtons);
    wide->setContentsMargins(0, 0, 0, 0);
    wide->setSpacing(0);
    if (_entry.unread) {
        auto *read = new PIcon(_context, PGlyph::line(inboxMarkReadGlyph), u"markRead"_s, [self, plimor] {
            if (self)
                runInBackground(self->markRead(plimor), u"inbox mark read"_s);
        });
        read->setObjectName(u"inbox-mark-read"_s);
        wide->addWidget(read);
    }
    auto *mute = new PIcon(_context, PGlyph::line(inboxMuteGlyph), u"muteChannel"_s, [self, plimor] {
        if (self)
            runInBackground(self->mute(plimor), u"inbox mute"_s);
    });
    mute->setObjectName(u"inbox-mute"_s);
    wide->addWidget(mute);
    line->addWidget(_wideButtons, 0, Qt::AlignVCenter);
    // Added to the line itself and not to `_wideButtons`, so it stays visible in the narrow layout
    // too, where the swipes offer only mark read and mute.
    if (_entry.reminderId) {
        auto *remove = new PIcon(_context, PGlyph::line(inboxDeleteGlyph), u"delete"_s, [self, plimor] {
            if (self)
                runInBackground(self->deleteReminder(plimor), u"inbox reminder delete"_s);
        });
        remove->setObjectName(u"inbox-delete"_s);
        line->addWidget(remove, 0, Qt::AlignVCenter);
    }
    // Hidden until showEvent(), when the row sits in its real window and placeButtons() can tell
    // which layout applies.
    _wideButtons->setVisible(false);
}

// The choice between buttons and swipes hangs on the window, which is known for certain only now,
// so the row watches the window's resizes from here. Qt keeps a filter installed twice only once,
// so hiding and showing the row again does not stack calls.
void SlimInboxRow::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (QWidget *top = window(); top != this)
        top->installEventFilter(this);
    placeButtons();
}

// Only listens: the event is passed on, so the window still handles its own resize.
bool SlimInboxRow::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Resize && watched == window())
        placeButtons();
    return QWidget::eventFilter(watched, event);
}

void SlimInboxRow::placeButtons()
{
    const bool wide = desktopPopovers(this);
    // isVisibleTo() tells whether the buttons were switched on even while the page itself is
    // hidden, where isVisible() would be false. updateGeometry() is needed because the buttons
    // take width from the preview, which can change its line count and the row's height.
    if (_wideButtons->isVisibleTo(_content) != wide) {
        _wideButtons->setVisible(wide);
        updateGeometry();
    }
}

// The content is placed by hand and no layout of the row holds it, so this and the two methods
// below pass on the sizes of the content's own layout. Without them a parent layout would know no
// height for the row.
QSize SlimInboxRow::sizeHint() const
{
    return _content->layout()->sizeHint();
}

QSize SlimInboxRow::minimumSizeHint() const
{
    return _content->layout()->minimumSize();
}

int SlimInboxRow::heightForWidth(int width) const
{
    return _content->layout()->totalHeightForWidth(width);
}

void SlimInboxRow::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // Keeps the current offset, so a resize in the middle of a swipe does not snap the content
    // back.
    _content->setGeometry(qRound(_offset), 0, width(), height());
}

void SlimInboxRow::paintEvent(QPaintEvent *)
{
    // At rest the content covers the whole row and there is nothing to see behind it.
    if (_offset == 0)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const ColorScheme &colours = _context.colors();
    QColor fill = colours.primary;
    fill.setAlphaF(inboxSwipeFill);
    painter.fillRect(rect(), fill);
    const bool read = towardsEnd(_offset);
    const QString label = _context.t(read ? u"markRead"_s : u"muteChannel"_s);
    const PGlyph glyph = PGlyph::line(read ? inboxSwipeReadGlyph : inboxMuteGlyph);
    const QFont font = sizedFont(_context, inboxHeaderSize, inboxSemiBold);
    const int labelWidth = QFontMetrics(font).horizontalAdvance(label);
    const int total = int(inboxSwipeIcon) + inboxGap + labelWidth;
    // The mark-read cue stands at the start side, the mute cue at the end.
    const bool leftSide = (layoutDirection() == Qt::LeftToRight) == read;
    // For a row 300 wide and a label 60 wide, `total` is 18 + 6 + 60 = 84, so the mute cue starts
    // at 300 - 12 - 84 = 204 when read from left to right, and the mark-read cue at 12. From right
    // to left the sides swap, as does the direction of the swipe.
    const int x = leftSide ? inboxSwipeMargin : width() - inboxSwipeMargin - total;
    const QRectF icon(x, (height() - inboxSwipeIcon) / 2, inboxSwipeIcon, inboxSwipeIcon);
    paintGlyph(painter, icon, glyph, inboxSwipeIcon, colours.primary);
    painter.setFont(font);
    painter.setPen(colours.onSurface);
    painter.drawText(QRect(x + int(inboxSwipeIcon) + inboxGap, 0, labelWidth + 1, height()),
                     Qt::AlignVCenter | Qt::AlignLeft, label);
}

// The end is right when reading from left to right and left otherwise. Both the painted cue and
// the action in release() ask here, so what is shown and what runs agree.
bool SlimInboxRow::towardsEnd(qreal offset) const
{
    return layoutDirection() == Qt::LeftToRight ? offset > 0 : offset < 0;
}

// The content can go at most one row width to either side. Drags, wheel and return animation all
// move it through here; update() is needed because the row's own cue must be drawn again as the
// content uncovers it.
void SlimInboxRow::setOffset(qreal offset)
{
    _offset = std::clamp(offset, -qreal(width()), qreal(width()));
    _content->setGeometry(qRound(_offset), 0, width(), height());
    update();
}

void SlimInboxRow::mousePressEvent(QMouseEvent *event)
{
    // While a swipe's action runs, no press is taken, so a second action or an opening cannot
    // start on top of it.
    if (event->button() != Qt::LeftButton || _busy) {
        QWidget::mousePressEvent(event);
        return;
    }
    _pressed = true;
    _dragging = false;
    _pressAt = event->position();
    event->accept();
}

void SlimInboxRow::mouseMoveEvent(QMouseEvent *event)
{
    if (!_pressed)
        return;
    // Measured from the press and not from the last move. At 7 pixels the press is still a tap, at
    // 8 it becomes a drag, and it stays one even if the pointer comes back to 3, so a swipe taken
    // back does not open the conversation.
    const qreal dx = event->position().x() - _pressAt.x();
    if (!_dragging && std::abs(dx) >= inboxDragSlop)
        _dragging = true;
    if (_dragging)
        setOffset(dx);
    event->accept();
}

void SlimInboxRow::mouseReleaseEvent(QMouseEvent *event)
{
    if (!_pressed)
        return;
    _pressed = false;
    event->accept();
    // A drag ends in release() and never opens the entry.
    if (_dragging) {
        _dragging = false;
        release();
        return;
    }
    // Letting go outside the row cancels the tap.
    if (!rect().contains(event->position().toPoint()) || !_open)
        return;
    // Copies, because opening may replace the page and destroy this row while the coroutine is
    // still waiting.
    const Open open = _open;
    const Message message = _entry.message;
    const ActionFactory action = [open, message]() -> QCoro::Task<> { co_await open(message); };
    runInBackground(perform(QPointer<QWidget>(this), &_context, action), u"inbox open"_s);
}

void SlimInboxRow::wheelEvent(QWheelEvent *event)
{
    // A sideways scroll swipes; an upright one belongs to the page.
    const QPoint pixels = event->pixelDelta();
    // Touchpads may report pixels; a plain wheel reports only angles, where a usual notch of 120
    // becomes 60 pixels.
    const qreal dx = pixels.isNull() ? event->angleDelta().x() / 2.0 : pixels.x();
    const qreal dy = pixels.isNull() ? event->angleDelta().y() / 2.0 : pixels.y();
    // Equal movement goes to the page. An event without any movement is also ignored here (0 <=
    // 0), even one that ends the scroll; the timer started by the earlier events then finishes the
    // swipe.
    if (_busy || std::abs(dx) <= std::abs(dy)) {
        event->ignore();
        return;
    }
    event->accept();
    setOffset(_offset + dx);
    if (event->phase() == Qt::ScrollEnd) {
        _wheelEnd.stop();
        release();
    } else {
        _wheelEnd.start();
    }
}

// The common end of a drag and of a wheel swipe. The timer is stopped first so that one gesture is
// not released twice.
void SlimInboxRow::release()
{
    _wheelEnd.stop();
    if (_busy)
        return;
    // The width is tested on its own because at width 0 the first comparison is 0 < 0, which is
    // false and would let an action start without a swipe.
    if (std::abs(_offset) < width() * swipeThreshold || width() <= 0) {
        settle();
        return;
    }
    // Set before the coroutine starts and cleared by runSwipe() once the action is done; in
    // between, presses, wheel and further releases are refused.
    _busy = true;
    runInBackground(runSwipe(QPointer<SlimInboxRow>(this), &_context, towardsEnd(_offset)), u"inbox swipe"_s);
}

// The content stays aside, with its cue showing, until the request is over. The row is passed as a
// guarded pointer because `changed` may lead to its removal during the wait.
QCoro::Task<> SlimInboxRow::runSwipe(QPointer<SlimInboxRow> self, PlimorContext *context, bool read)
{
    if (read)
        co_await self->markRead(context);
    else
        co_await self->mute(context);
    // After the wait the row must be checked again before any member is touched.
    if (!self)
        co_return;
    self->_busy = false;
    self->settle();
}

// Slides the content back from wherever it is; at offset 0 there is nothing to do.
void SlimInboxRow::settle()
{
    if (_offset == 0)
        return;
    if (_context.animationsDisabled()) {
        setOffset(0);
        return;
    }
    // Made on the first return and used again afterwards; the row owns it as its parent.
    if (!_return) {
        _return = new QVariantAnimation(this);
        _return->setDuration(inboxReturnMs);
        _return->setEasingCurve(QEasingCurve::OutCubic);
        connect(_return, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
            // A press during the return takes over, and the animation must not pull the content
            // away from the pointer.
            if (!_pressed)
                setOffset(value.toReal());
        });
    }
    // Stopped first so that a return still running starts over from the present offset.
    _return->stop();
    _return->setStartValue(_offset);
    _return->setEndValue(0.0);
    _return->start();
}

// The action holds copies and not the row, so it can finish after the row is gone, and `changed`
// is called then as well. If the request throws, `changed` is skipped.
QCoro::Task<> SlimInboxRow::markRead(PlimorContext *context)
{
    PlimorState *state = context->app();
    if (!state)
        co_return;
    const Channel channel = _entry.channel;
    const Changed changed = _changed;
    const ActionFactory action = [state, channel, changed]() -> QCoro::Task<> {
        co_await state->notifications().acknowledge(channel, true);
        if (changed)
            changed();
    };
    co_await perform(QPointer<QWidget>(this), context, action);
}

QCoro::Task<> SlimInboxRow::mute(PlimorContext *context)
{
    PlimorState *state = context->app();
    if (!state)
        co_return;
    // An entry whose channel record has no id is muted by the channel id of its message.
    const QString channelId = _entry.channel.id().isEmpty() ? _entry.message.channelId() : _entry.channel.id();
    const Changed changed = _changed;
    QPointer<SlimInboxRow> self(this);
    const ActionFactory action = [state, channelId, changed, self]() -> QCoro::Task<> {
        JsonMap patch;
        patch.insert(u"mute_for"_s, u"forever"_s);
        co_await state->settings().setNotificationScope(channelId, patch);
        // Unlike in markRead(), `changed` is called only while the row still exists.
        if (self && changed)
            changed();
    };
    co_await perform(QPointer<QWidget>(this), context, action);
}

QCoro::Task<> SlimInboxRow::deleteReminder(PlimorContext *context)
{
    PlimorState *state = context->app();
    // The id is optional and is read just below, so an entry that is not a reminder must leave
    // here.
    if (!state || !_entry.reminderId)
        co_return;
    const QString path = apiPathOf(u"inbox"_s, u"reminders"_s, *_entry.reminderId);
    const Changed changed = _changed;
    const ActionFactory action = [state, path, changed]() -> QCoro::Task<> {
        co_await IdempotentApi::deleteIfExists(state->services().rest(), path);
        if (changed)
            changed();
    };
    co_await perform(QPointer<QWidget>(this), context, action);
}

SlimInboxList::SlimInboxList(PlimorContext &context, Json reply, QString tab, SlimInboxRow::Changed changed,
                             SlimInboxRow::Open open, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(u"slim-inbox-list"_s);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    PlimorState *state = context.app();
    // One zone serves the entries, their days and `today`, which keeps the grouping and the words
    // in the headers in step.
    const QTimeZone zone = QTimeZone::systemTimeZone();
    const QList<Channel> dms = state ? state->directMessages().dms() : QList<Channel>();
    const QList<Guild> guilds = state ? state->guilds().guilds() : QList<Guild>();
    _entries = inboxEntries(reply, tab, dms, guilds, zone);
    if (_entries.isEmpty()) {
        auto *empty = new EmptyState(context, context.t(u"inboxEmptyTitle"_s), context.t(u"inboxEmptyBody"_s), nullptr,
                                     true, u"empty-inbox"_s, u"thinking"_s);
        empty->setObjectName(u"inbox-empty"_s);
        column->addWidget(empty);
        // With no entries there are no headers and no row list, only the empty state.
        return;
    }
    // Taken once and handed to every row, so a row that is built later, on scrolling, counts from
    // the same moment as the first ones.
    const QDateTime now = Clock::instance().now();
    const QDate today = now.toTimeZone(zone).date();
    std::vector<LazyRows::KeyedRow> rows;
    PlimorContext *plimor = &context;
    // Only neighbours are compared: a header is added when the scope or the day differs from the
    // entry before. Server A today, A today, A yesterday, B today gives three headers. The entries
    // must therefore arrive with each group together, or a group would get a second header with
    // the same key.
    QString previous;
    for (const InboxEntry &entry : std::as_const(_entries)) {
        const QDate day = entry.day(zone);
        const QString group = entry.scope() + u':' + day.toString(Qt::ISODate);
        if (group != previous) {
            previous = group;
            const QString server = string(entry.guild[u"name"]);
            const QString header = (server.isEmpty() ? context.t(u"directMessages"_s) : server) + u" · "_s +
                                   inboxDayLabel(context, day, today);
            _headers.append(header);
            rows.push_back({u"header:"_s + group, [plimor, header] { return inboxHeader(*plimor, header); }});
        }
        // The factory keeps its own copy of the entry but only a pointer to the context, which
        // must outlive the list.
        rows.push_back(
            {u"inbox:"_s + entry.message.channelId() + u':' + entry.message.id(), [plimor, entry, changed, open, now] {
                 return static_cast<QWidget *>(new SlimInboxRow(*plimor, entry, changed, open, now));
             }});
    }
    LazyRows::Options options;
    options.sliver = true;
    auto *list = new LazyRows(context, options, std::move(rows));
    list->setObjectName(u"slim-inbox-rows"_s);
    column->addWidget(list);
    // A view taller than the rows leaves its room below them.
    column->addStretch(1);
}

} // namespace plimor

#include "moc_slim_inbox_list.cpp"
