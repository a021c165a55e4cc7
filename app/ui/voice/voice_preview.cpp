/*
 * Shows the people in a voice channel as a scrolling grid of cards, building widgets only near the
 * visible rows. Scrolling, a viewport resize, new records and the view's clock lead to
 * layoutCards, which runs layoutPass to drop, build, refresh and place cards. A card reads its own
 * voice-state record and hands the result to its ring, pulse, time line and spoken label. The
 * rules for speaking and time in the room are static and take the instant as an argument, so the
 * cards of one pass are judged at the same moment.
 */
#include "ui/voice/voice_preview.h"

#include "core/json/readers.h"
#include "core/models/user.h"
#include "state/plimor_state.h"
#include "state/state_services.h"
#include "ui/kit/controls/elided_line.h"
#include "ui/kit/controls/glyph.h"
#include "ui/kit/controls/p_button.h"
#include "ui/kit/controls/scroll_bars.h"
#include "ui/kit/images/avatar.h"
#include "ui/kit/images/user_avatar.h"
#include "ui/kit/motion/visible_clock.h"
#include "ui/kit/page/motions.h"
#include "ui/kit/page/text_view.h"
#include "ui/kit/theme/colour_rules.h"
#include "ui/kit/theme/motion.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/kit/theme/plimor_surfaces.h"
#include "ui/kit/tips/plain_tool_tip.h"
#include "ui/voice/call_colours.h"
#include "ui/voice/voice_status.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QHBoxLayout>
#include <QPainter>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QVariantAnimation>

using namespace Qt::StringLiterals;

namespace plimor {

namespace {

// Compared with whole elapsed seconds by a strict less-than, so 3.999 seconds still counts and
// 4.000 does not.
constexpr qint64 speakingWindowSeconds = 4;
constexpr qint64 longestShownSeconds = 31536000; // 365 days
constexpr qreal cardAvatarSize = 60;
constexpr qreal cardRadius = 14;
constexpr int cardPadding = 12;
constexpr qreal statusIconSize = 18;

bool isTrue(const JsonMap &record, QStringView key)
{
    return record[key] == Json(true);
}

// The card is one node: its label carries the name, the status and the
// time, so the texts inside are not read again.
class VoicePreviewCardAccessible : public QAccessibleWidget {
public:
    explicit VoicePreviewCardAccessible(VoicePreviewCard *card) : QAccessibleWidget(card, QAccessible::ListItem) {}

    int childCount() const override { return 0; }
    QAccessibleInterface *child(int) const override { return nullptr; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }
    QString text(QAccessible::Text kind) const override
    {
        // Asked for at the moment of reading, so the name follows the latest refresh of the card.
        // Other kinds of text keep the widget's default.
        if (kind == QAccessible::Name)
            return static_cast<const VoicePreviewCard *>(widget())->label();
        return QAccessibleWidget::text(kind);
    }
};

// Qt offers objects of other classes to this factory too; null tells it to go on looking
// elsewhere. Taking the name from the meta object keeps the namespace in the comparison, and the
// match must come before the static cast.
QAccessibleInterface *voicePreviewCardAccessible(const QString &className, QObject *object)
{
    if (className == QLatin1String(VoicePreviewCard::staticMetaObject.className()) && object->isWidgetType())
        return new VoicePreviewCardAccessible(static_cast<VoicePreviewCard *>(object));
    return nullptr;
}

} // namespace

// ---- SpeakingRing -----------------------------------------------------------

SpeakingRing::SpeakingRing(PlimorContext &context, QWidget *child, qreal gap, qreal border, QColor colour,
                           bool speaking, int durationMs, QWidget *parent)
    : QWidget(parent),
      _context(context),
      _child(child),
      _gap(gap),
      _border(border),
      _colour(colour),
      _speaking(speaking),
      _durationMs(durationMs),
      _shown(speaking ? colour : withOpacity(colour, 0)),
      _fade(new QVariantAnimation(this))
{
    // The ring becomes the child's parent and so deletes it with itself.
    _child->setParent(this);
    // A layout may neither stretch nor squeeze the ring, so it stays at the size hint worked out
    // from its child.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    context.followTickers(_fade);
    // _shown is the one colour that paintEvent draws and borderColour reports, so a fade step has
    // to store it before asking for the repaint.
    connect(_fade, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        _shown = value.value<QColor>();
        update();
    });
}

void SpeakingRing::setSpeaking(bool speaking)
{
    // Cards call this on each refresh, mostly with the same value. Without this return a running
    // fade would restart at each call.
    if (speaking == _speaking)
        return;
    _speaking = speaking;
    const QColor target = speaking ? _colour : withOpacity(_colour, 0);
    // A fade still running must end first, or its next step would overwrite the colour set below.
    _fade->stop();
    if (_durationMs <= 0) {
        _shown = target;
        update();
        return;
    }
    // Starting from the colour on screen lets a change of mind halfway through a fade turn back
    // smoothly instead of jumping to full or clear.
    _fade->setStartValue(_shown);
    _fade->setEndValue(target);
    _fade->setDuration(_durationMs);
    _fade->start();
}

// Adds the gap and the border on both sides and rounds up. With a gap of 5 and a border of 3, a
// child that hints 60 by 60 gives 76 by 76.
QSize SpeakingRing::sizeHint() const
{
    const QSize inner = _child->sizeHint();
    const int extra = qCeil(2 * (_gap + _border));
    return inner + QSize(extra, extra);
}

void SpeakingRing::resizeEvent(QResizeEvent *)
{
    // The child keeps its hinted size and is centred, whatever size the ring was given; the space
    // around it is where the circle is drawn.
    const QSize inner = _child->sizeHint();
    _child->setGeometry(QRect(QPoint((width() - inner.width()) / 2, (height() - inner.height()) / 2), inner));
}

void SpeakingRing::paintEvent(QPaintEvent *)
{
    if (_shown.alpha() == 0)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(_shown, _border));
    painter.setBrush(Qt::NoBrush);
    // A pen is centred on its path, so the ellipse moves in by half the border: 1.5 for a border
    // of 3. Without that the outer half of the stroke would be cut off at the widget's edge.
    const qreal half = _border / 2;
    painter.drawEllipse(QRectF(rect()).adjusted(half, half, -half, -half));
}

// ---- VoicePreviewCard -------------------------------------------------------

VoicePreviewCard::VoicePreviewCard(PlimorContext &context, JsonMap state, const QDateTime &now, QWidget *parent)
    : QWidget(parent),
      _context(context),
      _state(std::move(state))
{
    // The factory is global to the process, so a static initialiser installs it once, with the
    // first card built.
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(voicePreviewCardAccessible);
        return true;
    }();
    Q_UNUSED(factoryInstalled);

    const User user(object(_state[u"user"]));
    setObjectName(u"voice-preview-"_s + user.id());
    // Set before the pulse and the time text are made, since both take this fill.
    _fill = mobileProfileColor(context, user.id(), callProfileAccent(user));

    const QString frame = string(object(user.record()[u"decorations"])[u"frame"]);
    if (!frame.isEmpty()) {
        DecorationAvatar::Options options;
        options.name = user.name();
        options.size = cardAvatarSize;
        options.hue = 0;
        options.art = decorationArt(context, frame).value_or(QString());
        options.avatarUrl = user.avatar();
        options.motion = DecorMotion::always;
        _avatar = new DecorationAvatar(context, options);
    } else {
        _avatar =
            new Avatar(context, Avatar::Options{user.name(), user.avatar(), cardAvatarSize, std::nullopt, 0, false});
    }
    _avatar->setObjectName(u"voice-preview-avatar"_s);
    // The ring and the pulse start in the right state for `now`, so a card that scrolls into view
    // while its person speaks shows the ring at once, without a fade.
    const bool speaking = VoicePreviewView::speakingAt(_state, now);
    // The avatar sits inside the ring, and the ring is handed on to the pulse; that is why the
    // column below takes only the pulse.
    _ring = new SpeakingRing(context, _avatar, 5, 3, context.surfaces().success, speaking, PMotion::msOf(context));
    _pulse = new SignalPulse(context, _ring, speaking, _fill);

    auto *name = new ElidedLine(user.name(), context.font(context.theme().text.bodyMedium.withWeight(700)),
                                context.colors().onSurface);
    plainToolTip(name, user.name());
    QWidget *icons = new VoiceStatusIcons(
        context, VoiceStatus::fromState(_state), [&context](const QString &key) { return context.t(key); },
        statusIconSize, true);
    // The card's fill is the person's own colour, so the time takes an ink
    // that reads on it.
    _time = new TextView(
        context, QString(),
        context.theme().text.bodySmall.withColor(readableLabelInk(context.colors().onSurfaceVariant, _fill)),
        Qt::AlignHCenter);
    _time->setObjectName(u"voice-preview-time"_s);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(cardPadding, cardPadding, cardPadding, cardPadding);
    column->setSpacing(0);
    column->addStretch(1);
    column->addWidget(_pulse, 0, Qt::AlignHCenter);
    column->addStretch(1);
    column->addWidget(name, 0, Qt::AlignHCenter);
    column->addSpacing(8);
    column->addWidget(icons, 0, Qt::AlignHCenter);
    column->addSpacing(6);
    column->addWidget(_time);
    // Needs the ring, pulse and time text in place. It fills the time line and the label, which
    // are still empty here.
    refresh(now);
}

QString VoicePreviewCard::userId() const
{
    return string(object(_state[u"user"])[u"id"]);
}

// isHidden tells only whether the text itself was hidden, so the answer holds even while the card
// or its window is not on screen. isVisible would be false then.
QString VoicePreviewCard::timeText() const
{
    return _time->isHidden() ? QString() : _time->text();
}

void VoicePreviewCard::refresh(const QDateTime &now)
{
    const bool speaking = VoicePreviewView::speakingAt(_state, now);
    _ring->setSpeaking(speaking);
    _pulse->setActive(speaking);
    const std::optional<QString> time = VoicePreviewView::timeInRoom(_state, now);
    const QString timeLine = time ? _context.t(u"voicePreviewTime"_s).replace(u"{time}"_s, *time) : QString();
    // Once a second: only a changed line asks its layout again.
    if (_time->text() != timeLine)
        _time->setText(timeLine);
    // A hidden text gives up its place in the column, so a record without a readable join time
    // leaves no blank line.
    _time->setVisible(time.has_value());
    const User user(object(_state[u"user"]));
    // Rebuilt on each refresh because the time is part of it; the accessible node reads this
    // string.
    _label =
        VoiceStatus::fromState(_state).describe(user.name(), [this](const QString &key) { return _context.t(key); });
    if (time)
        _label += u", "_s + timeLine;
    setAccessibleName(_label);
}

void VoicePreviewCard::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(_context.surfaces().outlineVariant, 1));
    painter.setBrush(_fill);
    // The half-pixel inset puts the one-wide outline on whole pixels and keeps it inside the card.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), cardRadius, cardRadius);
}

// ---- VoicePreviewView -----------------------------------------------------------

VoicePreviewView::VoicePreviewView(PlimorContext &context, Options options, QWidget *parent)
    : QWidget(parent),
      _context(context),
      _options(std::move(options)),
      _grid(new QScrollArea),
      _content(new QWidget),
      _clock(nullptr)
{
    setObjectName(u"voice-preview"_s);
    auto *hint =
        new TextView(context, context.t(u"voicePreviewHint"_s), context.theme().text.bodyMedium, Qt::AlignHCenter);
    hint->setObjectName(u"voice-preview-hint"_s);

    _grid->setObjectName(u"voice-preview-grid"_s);
    _grid->setFrameShape(QFrame::NoFrame);
    _grid->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // layoutPass sizes the content itself, from the number of rows; a resizable widget would have
    // that size overruled by the scroll area.
    _grid->setWidgetResizable(false);
    _grid->viewport()->setAutoFillBackground(false);
    _content->setAutoFillBackground(false);
    _grid->setWidget(_content);
    _grid->viewport()->installEventFilter(this);
    themeScrollBars(_grid, context);
    // Rows that scroll into view may have no cards yet, so a scroll has to lay out again.
    connect(_grid->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { layoutCards(); });

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    column->addWidget(hint);
    column->addWidget(_grid, 1);
    // Without actions both button pointers stay null, and the watch pointer also stays null when
    // no onWatch is given.
    if (_options.actionsShown) {
        auto *actions = new QHBoxLayout;
        actions->setContentsMargins(gap, 0, gap, gap);
        actions->setSpacing(8);
        if (_options.onWatch) {
            _watch = new PButton(context, u"watch"_s, _options.onWatch, std::nullopt, true);
            _watch->setObjectName(u"voice-preview-watch"_s);
            actions->addWidget(_watch, 1);
        }
        _join = new PButton(context, u"joinCall"_s, _options.onJoin);
        _join->setObjectName(u"voice-preview-join"_s);
        actions->addWidget(_join, 1);
        column->addLayout(actions);
    }

    // The same choice as in now(), so the ticks and the times shown come from one clock.
    Clock &clock = context.app() ? *context.app()->services().clock : Clock::instance();
    _clock = new VisibleClock(
        context, this, [this] { layoutCards(); }, clock);
}

int VoicePreviewView::columnsFor(int width)
{
    if (width < 280)
        return 1;
    if (width < 900)
        return 2;
    return 3;
}

int VoicePreviewView::columns() const
{
    return columnsFor(_grid->width());
}

QDateTime VoicePreviewView::now() const
{
    return _context.app() ? _context.app()->services().clock->now() : Clock::instance().now();
}

// The difference is negative when the activity lies ahead: 2.5 seconds ahead gives -2, which is
// below the window and counts. Muted or deafened wins over a set "speaking", and a record without
// a readable activity time never counts.
bool VoicePreviewView::speakingAt(const JsonMap &state, const QDateTime &now)
{
    const VoiceStatus status = VoiceStatus::fromState(state);
    if (status.muted || status.deafened || !isTrue(state, u"speaking"))
        return false;
    const std::optional<QDateTime> activity = date(state[u"activity_at"]);
    if (!activity)
        return false;
    // Whole seconds, cut towards zero: an activity ahead of the clock counts.
    return activity->msecsTo(now) / 1000 < speakingWindowSeconds;
}

std::optional<QString> VoicePreviewView::timeInRoom(const JsonMap &state, const QDateTime &now)
{
    const std::optional<QDateTime> joined = date(state[u"joined_at"]);
    if (!joined)
        return std::nullopt;
    const qint64 seconds = std::clamp<qint64>(joined->msecsTo(now) / 1000, 0, longestShownSeconds);
    // Hours are neither padded nor wrapped into days: 309 seconds give "0:05:09", 90061 give
    // "25:01:01", and the cap gives "8760:00:00".
    return u"%1:%2:%3"_s.arg(seconds / 3600)
        .arg((seconds / 60) % 60, 2, 10, QLatin1Char('0'))
        .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

void VoicePreviewView::setStates(JsonList states)
{
    _options.states = std::move(states);
    // A card keeps the record it was built with and has no way to take another, so all go, even
    // for people who stay. Deleting at once, before the layout, leaves no old card beside its
    // successor.
    for (const QPointer<VoicePreviewCard> &card : std::as_const(_cards))
        delete card.data();
    _cards.clear();
    layoutCards();
}

VoicePreviewCard *VoicePreviewView::card(const QString &userId) const
{
    for (const QPointer<VoicePreviewCard> &card : _cards)
        if (card && card->userId() == userId)
            return card;
    return nullptr;
}

// Walks the positions rather than the hash, whose order is arbitrary, so the cards come back in
// list order. value() adds no entry for a missing position.
QList<VoicePreviewCard *> VoicePreviewView::builtCards() const
{
    QList<VoicePreviewCard *> found;
    for (int index = 0; index < int(_options.states.size()); ++index)
        if (VoicePreviewCard *card = _cards.value(index))
            found.append(card);
    return found;
}

bool VoicePreviewView::eventFilter(QObject *watched, QEvent *event)
{
    // The viewport settles after the scroll bar comes or goes: the cells
    // follow its width.
    if (watched == _grid->viewport() && event->type() == QEvent::Resize)
        layoutCards();
    // The resize is only observed; passing it on lets the viewport handle it as usual.
    return QWidget::eventFilter(watched, event);
}

void VoicePreviewView::layoutCards()
{
    // Resizing the content can move the scroll bar or resize the viewport, and both call back here
    // in the middle of a pass. A nested pass would change _cards while the outer one iterates over
    // it, so the call only leaves a request.
    if (_laying) {
        _layAgain = true;
        return;
    }
    _laying = true;
    do {
        // Cleared before the pass, so that a request made during it survives to the loop's test.
        _layAgain = false;
        layoutPass();
    } while (_layAgain);
    _laying = false;
}

void VoicePreviewView::layoutPass()
{
    const int width = _grid->viewport()->width();
    // Counted from the whole grid, not the viewport, so the scroll bar cannot change the columns.
    // Otherwise a grid of 905 with a bar of 10 would fall from three columns to two as the bar
    // appears, and might flip back when it goes.
    const int columnCount = columnsFor(_grid->width());
    const JsonList records = objects(Json(_options.states));
    const int count = int(records.size());
    // Rounds up: 7 records in 3 columns take 3 rows, which are 12 + 3 * 222 = 678 high.
    const int rows = (count + columnCount - 1) / columnCount;
    const int height = rows == 0 ? 0 : gap + rows * (cellHeight + gap);
    _content->resize(width, height);
    // One gap before each column and one after the last: a width of 600 with 2 columns leaves (600
    // - 36) / 2 = 282 a cell. A viewport narrower than its gaps gives 0, not a negative width.
    const int cellWidth = std::max(0, (width - gap * (columnCount + 1)) / columnCount);

    // Only the rows in view (and one either side) hold cards.
    const int top = _grid->verticalScrollBar()->value();
    const int bottom = top + _grid->viewport()->height();
    // Scrolled to 500 in a viewport 400 high, the view covers rows 2 to 4, so rows 1 to 5 hold
    // cards if there are that many. With no records the last row is -1: the loop below drops what
    // is left and nothing is built.
    const int firstRow = std::max(0, (top - gap) / (cellHeight + gap) - 1);
    const int lastRow = std::min(rows - 1, (bottom - gap) / (cellHeight + gap) + 1);
    const QDateTime current = now();
    for (auto it = _cards.begin(); it != _cards.end();) {
        const int row = it.key() / columnCount;
        // The row is worked out with the current column count, so a card may fall out of range
        // after a change of width alone. Entries whose card is already gone are cleared as well.
        if (!it.value() || row < firstRow || row > lastRow || it.key() >= count) {
            delete it.value().data();
            it = _cards.erase(it);
        } else
            ++it;
    }
    for (int row = firstRow; row <= lastRow; ++row) {
        for (int column = 0; column < columnCount; ++column) {
            const int index = row * columnCount + column;
            // The last row may be only partly filled.
            if (index >= count)
                break;
            // The subscript adds a null entry for a position without a card, and the test below
            // tells the two apart. The reference stays valid because nothing else is inserted
            // before the card is placed.
            QPointer<VoicePreviewCard> &card = _cards[index];
            if (card)
                card->refresh(current);
            else {
                card = new VoicePreviewCard(_context, records.at(index).toMap(), current, _content);
                // A child added to a parent that is already visible stays hidden until shown.
                card->show();
            }
            // With cells 282 wide, the second column of the third row starts at x = 12 + 294 = 306
            // and y = 12 + 2 * 222 = 456. Kept cards are placed again too, since the width or the
            // column count may have changed.
            card->setGeometry(gap + column * (cellWidth + gap), gap + row * (cellHeight + gap), cellWidth, cellHeight);
        }
    }
}

} // namespace plimor

#include "moc_voice_preview.cpp"
