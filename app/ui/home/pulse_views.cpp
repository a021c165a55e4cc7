/*
 * Builds the widgets the pulse's cards share and runs what happens when one of them is pressed.
 * Greeting and global card read the HomePulseSession's snapshot once, in their constructors, so a
 * newer snapshot shows only in newly built widgets. Texts take one path: a key is translated by
 * the context, then fillText puts the values in. The widgets that paint with theme colours keep a
 * reference to the PlimorContext and read it at each paint, so the context must outlive them. The
 * builder functions return widgets without a parent; the caller has to place them in a layout,
 * which gives them an owner.
 */
#include "ui/home/pulse_views.h"

#include "core/json/readers.h"
#include "core/models/channel.h"
#include "core/models/guild.h"
#include "core/models/user.h"
#include "state/chat/chat_state.h"
#include "state/navigation/navigation_state.h"
#include "state/plimor_state.h"
#include "state/servers/guild_entry_state.h"
#include "state/servers/guilds_state.h"
#include "state/session/session_state.h"
#include "state/state_services.h"
#include "state/voice/voice_room.h"
#include "ui/discovery/discovery_card.h"
#include "ui/home/home_pulse_session.h"
#include "ui/kit/controls/action_runner.h"
#include "ui/kit/controls/elided_line.h"
#include "ui/kit/controls/glyph_view.h"
#include "ui/kit/controls/plain_label.h"
#include "ui/kit/controls/plimor_tile.h"
#include "ui/kit/images/avatar.h"
#include "ui/kit/images/plimor_image.h"
#include "ui/kit/images/user_avatar.h"
#include "ui/kit/layout/anchored_menus.h"
#include "ui/kit/layout/wrap_layout.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/kit/theme/plimor_surfaces.h"

#include <QAccessible>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <algorithm>

namespace plimor {

using namespace Qt::StringLiterals;

namespace {

// The online counter's mark is a disc the chip paints: the icon font has
// none of its own.
constexpr char32_t pulseOnlineGlyph = 0;
constexpr char32_t pulsePeopleGlyph = 0xE956;
constexpr char32_t pulseVoiceGlyph = 0xE922;
constexpr char32_t eventLiveGlyph = 0xE945;
constexpr char32_t pulseGlobalGlyph = 0xE91F;
// Both event colours carry a full alpha byte because QColor::fromRgba keeps the alpha it is given;
// with 0x00 in front they would paint nothing. They are fixed, so a live mark looks the same in
// each theme.
constexpr QRgb eventRed = 0xFFB32635;
constexpr QRgb eventPaper = 0xFFF9F8F0;

PTextStyle headingStyle(const PlimorContext &context, qreal size, int weight = 700)
{
    return context.theme().text.headlineSmall.withSize(size).withWeight(weight);
}

// The layout is installed on `owner` at once. The zero margins replace the ones the style would
// give, so a caller that wants padding sets its own margins afterwards.
QVBoxLayout *cardColumn(QWidget *owner, int spacing = 0)
{
    auto *layout = new QVBoxLayout(owner);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

// A pill with a glyph and a counter, under the greeting.
class pulseDisc : public QWidget {
public:
    // Mouse events pass through the disc to the widget beneath it, so it never takes a hover or a
    // click from the chip.
    pulseDisc(QColor colour, int side) : _colour(colour)
    {
        setFixedSize(side, side);
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(_colour);
        painter.drawEllipse(QRectF(rect()));
    }

private:
    QColor _colour;
};

// The pill itself: its leading mark is an icon for a nonzero glyph and a painted disc for zero.
// The text is also the accessible name, since the mark says nothing to a screen reader.
class pulseCounterChip : public QWidget {
public:
    pulseCounterChip(PlimorContext &context, char32_t glyph, QColor colour, const QString &text) : _context(context)
    {
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(10, 6, 10, 6);
        row->setSpacing(6);
        if (glyph)
            row->addWidget(new GlyphView(PGlyph::line(glyph), 12, colour));
        else
            row->addWidget(new pulseDisc(colour, 8), 0, Qt::AlignVCenter);
        QLabel *label = plainLabel(context, text, context.theme().text.bodyMedium.withSize(13).withWeight(600),
                                   context.colors().onSurface);
        // One line only: the chip then asks for its text's full width, and the wrapping layout
        // around it moves whole chips to the next line instead of breaking their words.
        label->setWordWrap(false);
        row->addWidget(label);
        setAccessibleName(text);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The half-pixel inset centres the 1-pixel outline on whole pixels, so it stays sharp and
        // inside the widget. A chip 30 high gets a box of 29 and a radius of 14.5, which makes
        // both ends half circles.
        const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        painter.setPen(QPen(_context.surfaces().outlineVariant, 1));
        painter.setBrush(_context.surfaces().card);
        painter.drawRoundedRect(box, box.height() / 2, box.height() / 2);
    }

private:
    PlimorContext &_context;
};

// A number over its label, one of the global card's three.
class pulseStatTile : public QWidget {
public:
    pulseStatTile(PlimorContext &context, const QString &number, const QString &label, QColor colour)
        : _context(context)
    {
        QVBoxLayout *layout = cardColumn(this, 2);
        // Replaces the zero margins cardColumn has just set, so it must come after that call.
        layout->setContentsMargins(12, 12, 12, 12);
        QLabel *value = plainLabel(context, number, headingStyle(context, 22), colour);
        value->setWordWrap(false);
        layout->addWidget(value);
        // Two lines at most, the second cut with an ellipsis: a label held to
        // two lines' height cut a longer caption through its letters.
        auto *caption = new ClampedText(label, context.font(context.theme().text.bodySmall.withSize(12)),
                                        context.colors().onSurfaceVariant, 2);
        layout->addWidget(caption);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(_context.surfaces().surface);
        painter.drawRoundedRect(rect(), 8, 8);
    }

private:
    PlimorContext &_context;
};

// The leading box of an event row: its time, or the live mark.
class pulseEventTime : public QWidget {
public:
    // `_live` is copied here and read again in paintEvent, so the content and the fill agree: the
    // light glyph on solid red, or the time on a faint tint. An event with no valid start time
    // leaves the tinted box without text.
    pulseEventTime(PlimorContext &context, const PulseEvent &event) : _context(context), _live(event.live)
    {
        setFixedWidth(44);
        QVBoxLayout *layout = cardColumn(this);
        layout->setContentsMargins(0, 4, 0, 4);
        if (_live) {
            auto *glyph = new GlyphView(PGlyph::line(eventLiveGlyph), 16, QColor::fromRgba(eventPaper));
            layout->addWidget(glyph, 0, Qt::AlignCenter);
        } else {
            QLabel *time =
                plainLabel(context, pulse::clock(context, event.startsAt),
                           context.theme().text.bodySmall.withSize(12).withWeight(700), context.colors().onSurface);
            time->setWordWrap(false);
            time->setAlignment(Qt::AlignCenter);
            layout->addWidget(time);
        }
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        QColor fill = _live ? QColor::fromRgba(eventRed) : _context.colors().primary;
        // Only the time box is made translucent, as its text has the ordinary surface colour and
        // needs a pale ground; the live mark keeps its fill solid.
        if (!_live)
            fill.setAlphaF(0.15);
        painter.setBrush(fill);
        painter.drawRoundedRect(rect(), 8, 8);
    }

private:
    PlimorContext &_context;
    bool _live;
};

} // namespace

// The arguments are taken by value because the coroutine may suspend, and references to the
// caller's objects could dangle by the time it resumes. `plimor` is a bare pointer, so the context
// has to live until the task ends.
QCoro::Task<> openPulseGuild(QPointer<QWidget> context, PlimorContext *plimor, QString guildId, QString channelId,
                             bool joinVoice, JsonMap preview)
{
    PlimorState *state = plimor ? plimor->app() : nullptr;
    if (!state || !context)
        co_return;
    // Finding the guild in the state's own list is the test of membership; it decides between
    // selecting the server and showing its preview.
    if (state->guilds().guild(guildId)) {
        // The captures live in the closure, not in the frame of the coroutine it starts, so `open`
        // has to outlive that task. It does as a local here, since this coroutine waits for
        // perform to finish.
        const ActionFactory open = [plimor, guildId, channelId, joinVoice]() -> QCoro::Task<> {
            PlimorState *app = plimor->app();
            if (!app)
                throw std::runtime_error("no state");
            co_await app->guildEntry().selectGuild(guildId);
            // The current guild is read only after selectGuild has been awaited, because before
            // that it may still be the previous one. With no channel id, selecting the server is
            // all there is to do.
            const std::optional<Guild> &current = app->navigation().guild();
            if (!current || channelId.isEmpty())
                co_return;
            for (const Channel &channel : current->channels()) {
                if (channel.id() != channelId)
                    continue;
                // A voice or stage room is entered only when `joinVoice` is set; otherwise the
                // server stays selected and no channel is opened. The same holds when no channel
                // has the wanted id.
                const bool room = channel.type() == u"voice" || channel.type() == u"stage";
                if (!room)
                    co_await app->chat().selectChannel(channel);
                else if (joinVoice)
                    co_await app->voice().joinVoice(channel);
                // Leaves right after the match, so the channel list is not walked any further once
                // an await has given the state a chance to change.
                co_return;
            }
        };
        co_await perform(context, plimor, open);
        co_return;
    }
    JsonMap server;
    server.insert(u"id"_s, guildId);
    for (const JsonEntry &entry : preview)
        server.insert(entry.key, entry.value);
    // Nothing has suspended since the null check at the top on this path, so `context` still
    // exists when its rectangle is measured.
    co_await openDiscoveryGuild(context, plimor, server, anchorRectOf(context));
}

// Keeps the snapshot's order and drops those whose known presence says otherwise: a friend with no
// presence entry counts as offline and stays, as does one with an empty or "invisible" status,
// while "idle" is dropped. Without a snapshot the list is empty.
QList<PulseSeen> recentlyOnline(PlimorState &state, const std::optional<HomePulse> &pulse)
{
    QList<PulseSeen> seen;
    if (!pulse)
        return seen;
    const JsonMap &presences = state.session().presences();
    for (const PulseSeen &entry : pulse->recentFriends) {
        const Json presence = presences[entry.user.id];
        const QString status = presence.isMap() ? string((*presence.asMap())[u"status"]) : u"offline"_s;
        if (status.isEmpty() || status == u"offline" || status == u"invisible")
            seen.append(entry);
    }
    return seen;
}

namespace pulse {

// Walks the text once and never looks again at what it has inserted. With name = "{n}" and n =
// "3", "Hi {name}, {n}" becomes "Hi {n}, 3"; replacing one name after another would give "Hi 3,
// 3". If a name is listed twice, the first entry wins.
QString fillText(const QString &text, const Values &values)
{
    QString filled;
    filled.reserve(text.size());
    qsizetype at = 0;
    while (at < text.size()) {
        bool replaced = false;
        if (text.at(at) == u'{') {
            for (const auto &[name, value] : values) {
                const QString placeholder = u'{' + name + u'}';
                if (QStringView(text).sliced(at).startsWith(placeholder)) {
                    filled += value;
                    at += placeholder.size();
                    replaced = true;
                    break;
                }
            }
        }
        // A brace that opens no known placeholder is copied like any other character, so an
        // unknown "{x}" stays visible in the result. This step also moves `at` on, which lets the
        // loop end.
        if (!replaced)
            filled += text.at(at++);
    }
    return filled;
}

QString fill(const PlimorContext &context, const QString &key, const Values &values)
{
    return fillText(context.t(key), values);
}

QString fill(const PlimorContext &context, const QString &key, qint64 count, const Values &values)
{
    return fillText(context.t(key, count), values);
}

// Measures the scaler on a 14-point sample, as its growth need not be given as a plain factor. If
// 14 becomes 21, the growth is 0.5 and a base of 40 gets 20 more; text made smaller gives a
// negative growth, which is held at 0 so that boxes never shrink.
qreal extraForText(const PlimorContext &context, qreal base)
{
    const qreal grown = context.textScaler().scale(14) / 14 - 1;
    return std::clamp(grown, 0.0, 3.0) * base;
}

QString clock(const PlimorContext &context, const std::optional<QDateTime> &time)
{
    if (!time || !time->isValid())
        return {};
    QString format = QLocale(context.language()).timeFormat(QLocale::ShortFormat);
    // The locale's order and separators, on a 24-hour clock always.
    format.replace(u'h', u'H');
    format.remove(u"AP"_s).remove(u"ap"_s).remove(u'A').remove(u'a');
    format.remove(u't');
    format = format.trimmed();
    if (format.isEmpty())
        format = u"HH:mm"_s;
    // The moment is turned into local time before its time of day is taken: 22:30 UTC reads as
    // 00:30 for a user two hours ahead.
    return QLocale(context.language()).toString(time->toLocalTime().time(), format);
}

QString ago(const PlimorContext &context, const std::optional<QDateTime> &time, const QDateTime &now)
{
    // `number` serves twice: it picks the plural form and is the figure shown for "{n}". An empty
    // key is coarseAgo's sign that there is nothing to say.
    const auto [key, number] = coarseAgo(time, now);
    if (key.isEmpty())
        return {};
    return fill(context, key, number, {{u"n"_s, QString::number(number)}});
}

// Both ends of each range are included: 11 is still morning, 12 is afternoon, 17 is the last
// afternoon hour. Evening takes the rest, so 18 to 23, the night hours 0 to 4, and the -1 that an
// invalid time gives.
QString greetingKey(int hour)
{
    if (hour >= 5 && hour <= 11)
        return u"pulseGreetingMorning"_s;
    if (hour >= 12 && hour <= 17)
        return u"pulseGreetingAfternoon"_s;
    return u"pulseGreetingEvening"_s;
}

// Time-dependent texts should ask here rather than the system, so that they follow a clock set in
// the state's services. The shared clock is used when there is no state or it has no clock.
QDateTime now(const PlimorContext &context)
{
    PlimorState *state = context.app();
    if (state && state->services().clock)
        return state->services().clock->now();
    return Clock::instance().now();
}

// `body` goes into the tile's layout and is owned by the tile from then on. Strong focus lets the
// tile be reached by Tab as well as by a click, which the key handling below relies on.
Tile::Tile(PlimorContext &context, int width, std::function<void()> tap, QString label, QWidget *body, QWidget *parent)
    : QWidget(parent),
      _context(context),
      _tap(std::move(tap))
{
    setFixedWidth(width);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(label);
    setAttribute(Qt::WA_Hover);
    QVBoxLayout *layout = cardColumn(this);
    layout->addWidget(body);
}

// The one way to the tap for mouse, keyboard and outside callers; a tile without a tap does
// nothing.
void Tile::activate()
{
    if (_tap)
        _tap();
}

void Tile::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The focus ring needs no handler of its own, because QWidget repaints a focusable widget when
    // its focus comes or goes. The box is inset by 1 so that the 2-pixel ring, centred on its
    // edge, is not clipped.
    painter.setPen(hasFocus() ? QPen(_context.colors().primary, 2) : Qt::NoPen);
    painter.setBrush(_hovered ? _context.surfaces().highest : _context.surfaces().surface);
    painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 12, 12);
}

void Tile::enterEvent(QEnterEvent *event)
{
    _hovered = true;
    update();
    QWidget::enterEvent(event);
}

void Tile::leaveEvent(QEvent *event)
{
    _hovered = false;
    update();
    QWidget::leaveEvent(event);
}

void Tile::mouseReleaseEvent(QMouseEvent *event)
{
    // Acts on release and only inside the tile, so a press can be called off by dragging the
    // pointer away before letting go.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        activate();
}

void Tile::keyPressEvent(QKeyEvent *event)
{
    // Auto-repeat is left out, or holding Enter would run the tap over and over. Keys not used
    // here go to the base class, which lets the parent have them.
    if (!event->isAutoRepeat() &&
        (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space)) {
        activate();
        return;
    }
    QWidget::keyPressEvent(event);
}

// Without a width only the height is fixed, and the layout is free to stretch the bar, as
// skeletonBlock does with its text lines.
Skeleton::Skeleton(PlimorContext &context, int height, std::optional<int> width, QWidget *parent)
    : QWidget(parent),
      _context(context)
{
    setFixedHeight(height);
    if (width)
        setFixedWidth(*width);
    setAccessibleName(context.t(u"loading"_s));
}

void Skeleton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(_context.surfaces().highest);
    painter.drawRoundedRect(rect(), 8, 8);
}

// The floor keeps a sliver visible for the coldest item: on a bar 200 wide, a value of 0.02 is
// raised to 0.06 and drawn 12 wide. shown() returns this clamped value, not the one passed in.
Heat::Heat(PlimorContext &context, qreal value, QWidget *parent)
    : QWidget(parent),
      _context(context),
      _value(std::clamp(value, 0.06, 1.0))
{
    setFixedHeight(4);
}

void Heat::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(_context.surfaces().highest);
    // The track is drawn first and in full; the value's bar then covers its left part.
    painter.drawRoundedRect(rect(), 2, 2);
    painter.setBrush(_context.colors().primary);
    painter.drawRoundedRect(QRectF(0, 0, width() * _value, height()), 2, 2);
}

// Each row imitates a list entry: a 36-pixel square for the picture and a thinner bar that takes
// the remaining width.
QWidget *skeletonBlock(PlimorContext &context, int rows)
{
    auto *block = new QWidget;
    block->setObjectName(u"pulse-skeleton"_s);
    QVBoxLayout *layout = cardColumn(block, 12);
    for (int row = 0; row < rows; ++row) {
        auto *line = new QHBoxLayout;
        line->setSpacing(12);
        line->addWidget(new Skeleton(context, 36, 36));
        line->addWidget(new Skeleton(context, 16), 1);
        layout->addLayout(line);
    }
    return block;
}

QWidget *spot(PlimorContext &context, const QString &art, const QString &text, int size)
{
    auto *row = new QWidget;
    row->setObjectName(u"pulse-spot"_s);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    PlimorImage::Options picture;
    picture.url = u"asset:"_s + art;
    // The picture's box is 4:3 and `size` is its height. A size of 64 gives a width of 85.33 here,
    // cut to 85 for the widget below; `contain` fits the art into the box without cropping.
    picture.width = size * 4.0 / 3.0;
    picture.height = size;
    picture.fit = BoxFit::contain;
    auto *image = new PlimorImage(context, picture);
    image->setFixedSize(int(size * 4.0 / 3.0), size);
    image->setAccessibleName(QString());
    layout->addWidget(image);
    QLabel *label = mutedText(context, text);
    label->setObjectName(u"pulse-spot-text"_s);
    layout->addWidget(label, 1);
    return row;
}

QWidget *subTitle(PlimorContext &context, const QString &text)
{
    QLabel *label = plainLabel(context, text, context.theme().text.bodyMedium.withSize(13).withWeight(700),
                               context.colors().onSurfaceVariant);
    // The gap below the title is part of the label, so the callers can add it to a column with no
    // spacing and put the content straight after it.
    label->setContentsMargins(0, 0, 0, 6);
    return label;
}

QLabel *mutedText(PlimorContext &context, const QString &text, qreal size)
{
    return plainLabel(context, text, context.theme().text.bodyMedium.withSize(size), context.colors().onSurfaceVariant);
}

QWidget *personRow(PlimorContext &context, const PulsePerson &person, const QString &subtitle,
                   std::function<void()> tap, std::optional<QString> status)
{
    PlimorTile::Options options;
    options.dense = !context.mobile();
    options.contentPadding = QMargins();
    options.subtitle = subtitle;
    options.subtitleOneLine = true;
    // What counts is whether a status is given, not what it says. With one, the avatar is built
    // from the person's full JSON; without one, the name and picture address are enough.
    if (status)
        options.leading = new UserAvatar(context, User(person.json), 32, *status);
    else
        options.leading = new Avatar(context, Avatar::Options{person.displayName, person.avatarUrl, 32});
    options.onTap = std::move(tap);
    auto *row = new PlimorTile(context, person.displayName, options);
    row->setObjectName(u"pulse-person-"_s + person.id);
    return row;
}

// The fixed width and the unwrapped lines keep neighbouring people the same size, whatever their
// names' length. The box carries name and caption as one accessible name, so they can be read out
// together.
QWidget *miniPerson(PlimorContext &context, const PulsePerson &person, const QString &caption)
{
    auto *box = new QWidget;
    box->setObjectName(u"pulse-mini-"_s + person.id);
    box->setFixedWidth(64);
    QVBoxLayout *layout = cardColumn(box, 4);
    layout->addWidget(new Avatar(context, Avatar::Options{person.displayName, person.avatarUrl, 40}), 0,
                      Qt::AlignHCenter);
    QLabel *name = plainLabel(context, person.displayName, context.theme().text.bodySmall.withSize(12),
                              context.colors().onSurface);
    name->setWordWrap(false);
    name->setAlignment(Qt::AlignHCenter);
    layout->addWidget(name);
    QLabel *when = mutedText(context, caption, 11);
    when->setWordWrap(false);
    when->setAlignment(Qt::AlignHCenter);
    layout->addWidget(when);
    box->setAccessibleName(person.displayName + u", "_s + caption);
    return box;
}

QWidget *eventRow(PlimorContext &context, const PulseEvent &event)
{
    PlimorTile::Options options;
    options.dense = !context.mobile();
    options.contentPadding = QMargins();
    options.leading = new pulseEventTime(context, event);
    // Tests the same flag as the leading box, so the row never shows a live mark beside a start
    // time. An event that is live ignores its start time altogether.
    const QString when = event.live ? context.t(u"pulseEventNow"_s)
                                    : fill(context, u"pulseEventAt"_s, {{u"time"_s, clock(context, event.startsAt)}});
    options.subtitle = event.guildName + u" · "_s + when;
    options.subtitleOneLine = true;
    QPointer<QWidget> anchor;
    PlimorContext *plimor = &context;
    // The press may come long after the row is built, when the snapshot behind `event` may be
    // gone, so the handler keeps its own copy.
    const PulseEvent copy = event;
    auto *row = new PlimorTile(context, event.name, options);
    // Must be set before the lambda below copies it: a null anchor would make openPulseGuild
    // return without doing anything. As a QPointer it also turns null if the row is deleted first.
    anchor = row;
    // Passes false for joining, so pressing an event never puts the user into a voice room. The
    // name and icon are for the preview, used when the user is not in that server.
    row->setOnPressed([anchor, plimor, copy] {
        runInBackground(openPulseGuild(anchor, plimor, copy.guildId, copy.channelId, false,
                                       JsonMap{{u"name"_s, copy.guildName}, {u"icon_url"_s, copy.guildIconUrl}}),
                        u"pulse event"_s);
    });
    row->setObjectName(u"pulse-event-"_s + event.id);
    return row;
}

} // namespace pulse

PulseCard::PulseCard(PlimorContext &context, QString title, PGlyph icon, QWidget *child, QWidget *action,
                     QWidget *parent)
    : QWidget(parent),
      _context(context),
      _title(std::move(title))
{
    setAttribute(Qt::WA_Hover);
    QVBoxLayout *layout = cardColumn(this, 12);
    layout->setContentsMargins(16, 16, 16, 16);
    auto *header = new QHBoxLayout;
    header->setSpacing(8);
    header->addWidget(new GlyphView(icon, 18, context.colors().primary));
    // Reads `_title` and not `title`, which was moved from in the initializer list and no longer
    // holds the text.
    QLabel *heading =
        plainLabel(context, _title, headingStyle(context, context.phoneSize(18, 17)), context.colors().onSurface);
    heading->setAccessibleDescription(u"heading"_s);
    heading->setObjectName(u"pulse-card-title"_s);
    header->addWidget(heading, 1);
    if (action)
        header->addWidget(action);
    layout->addLayout(header);
    // A card may come without a body or an action; each is added only if there is one, and the
    // layouts then make it the card's child.
    if (child)
        layout->addWidget(child);
    setAccessibleName(_title);
}

void PulseCard::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor border = _context.surfaces().outlineVariant;
    // The hover colour is the primary one at 0.55 opacity, and the pen stays 1 wide, so the card
    // does not change size under the pointer.
    if (_hovered) {
        border = _context.colors().primary;
        border.setAlphaF(0.55);
    }
    painter.setPen(QPen(border, 1));
    painter.setBrush(_context.surfaces().card);
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
}

void PulseCard::enterEvent(QEnterEvent *event)
{
    _hovered = true;
    update();
    QWidget::enterEvent(event);
}

void PulseCard::leaveEvent(QEvent *event)
{
    _hovered = false;
    update();
    QWidget::leaveEvent(event);
}

PulseGreeting::PulseGreeting(PlimorContext &context, const HomePulseSession &session, QWidget *parent) : QWidget(parent)
{
    setObjectName(u"pulse-greeting"_s);
    QVBoxLayout *layout = cardColumn(this);
    PlimorState *state = context.app();
    // Without a state or a signed-in user the name is filled in as empty, and the greeting is
    // still shown.
    const std::optional<User> user = state ? state->session().user() : std::nullopt;
    const int hour = pulse::now(context).toLocalTime().time().hour();
    const QString text = pulse::fill(context, pulse::greetingKey(hour), {{u"name"_s, user ? user->name() : QString()}});
    _greeting = plainLabel(context, text, headingStyle(context, context.phoneSize(28, 22)), context.colors().onSurface);
    _greeting->setObjectName(u"pulse-greeting-text"_s);
    _greeting->setAccessibleDescription(u"heading"_s);
    layout->addWidget(_greeting);
    layout->addSpacing(4);
    layout->addWidget(pulse::mutedText(context, context.t(u"pulseSubtitle"_s)));
    layout->addSpacing(12);

    auto *chips = new QWidget;
    auto *wrap = new WrapLayout(8, 8, WrapLayout::Lines::packed, chips);
    const std::optional<HomePulse> &snapshot = session.pulse();
    const PlimorSurfaces &surfaces = context.surfaces();
    const ColorScheme &colours = context.colors();
    // A snapshot comes first, even while the session is loading again, so a refresh does not swap
    // the counters for placeholders. With neither a snapshot nor a load under way, the row of
    // chips stays empty.
    if (snapshot) {
        const PulseStats &stats = snapshot->stats;
        // The exact `count` picks the plural form while `n` is the text shown, which may be
        // shortened. Each chip's text is recorded as it is added, so chips() matches what is on
        // screen.
        const auto add = [&](char32_t glyph, QColor colour, const QString &key, qint64 count, const QString &n) {
            const QString chip = pulse::fill(context, key, count, {{u"n"_s, n}});
            _chips.append(chip);
            wrap->addWidget(new pulseCounterChip(context, glyph, colour, chip));
        };
        add(pulseOnlineGlyph, surfaces.success, u"pulseOnline"_s, stats.online, compactCount(stats.online));
        add(pulsePeopleGlyph, colours.secondary, u"pulseActiveGuilds"_s, stats.activeGuilds24h,
            compactCount(stats.activeGuilds24h));
        // A plural form needs a whole number, so the hours are rounded to the nearest one: 12.6
        // counts as 13.
        add(pulseVoiceGlyph, colours.primary, u"pulseVoiceHours"_s, qRound64(stats.voiceHours24h),
            compactCount(stats.voiceHours24h));
        // The live chip is left out at zero, unlike the three before it, so a snapshot gives three
        // or four chips. Its number is shown in full.
        if (stats.livesNow > 0)
            add(eventLiveGlyph, colours.error, u"pulseLiveCount"_s, stats.livesNow, QString::number(stats.livesNow));
    } else if (session.loading()) {
        for (int width : {120, 150, 130})
            wrap->addWidget(new pulse::Skeleton(context, 28, width));
    }
    layout->addWidget(chips);
}

QString PulseGreeting::greeting() const
{
    return _greeting->text();
}

// Empty when the greeting was built without a snapshot; the loading placeholders are not recorded.
QStringList PulseGreeting::chips() const
{
    return _chips;
}

// A free function because its result is an argument to the base class's constructor, which runs
// before any member of the section exists.
static QWidget *globalBody(PlimorContext &context, const HomePulseSession &session)
{
    auto *body = new QWidget;
    QVBoxLayout *layout = cardColumn(body);
    const std::optional<HomePulse> &snapshot = session.pulse();
    const ColorScheme &colours = context.colors();
    // The counters have three forms: tiles from a snapshot, a placeholder during a first load, and
    // otherwise the error text with its picture. The events part below is added in each case.
    if (snapshot) {
        auto *tiles = new QHBoxLayout;
        tiles->setSpacing(8);
        const PulseStats &stats = snapshot->stats;
        tiles->addWidget(new pulseStatTile(context, compactCount(stats.online), context.t(u"pulseStatOnline"_s),
                                           context.surfaces().success),
                         1);
        tiles->addWidget(new pulseStatTile(context, compactCount(stats.activeGuilds24h),
                                           context.t(u"pulseStatGuilds"_s), colours.secondary),
                         1);
        tiles->addWidget(new pulseStatTile(context, compactCount(stats.voiceHours24h), context.t(u"pulseStatVoice"_s),
                                           colours.primary),
                         1);
        layout->addLayout(tiles);
    } else if (session.loading()) {
        layout->addWidget(new pulse::Skeleton(context, 64));
    } else {
        layout->addWidget(pulse::spot(context, u"assets/home/spot-global.webp"_s, context.t(u"pulseLoadError"_s), 64));
    }
    layout->addSpacing(12);
    layout->addWidget(pulse::subTitle(context, context.t(u"pulseGameEvents"_s)));
    // A missing snapshot is treated as a list with no events, so the part below needs no case of
    // its own for it.
    const QList<PulseEvent> events = snapshot ? snapshot->gameEvents : QList<PulseEvent>();
    if (events.isEmpty())
        layout->addWidget(
            pulse::spot(context, u"assets/home/spot-events.webp"_s, context.t(u"pulseEventsEmpty"_s), 56));
    // Shows the first five in the snapshot's order: of 8 events, those at 0 to 4. The type is
    // spelled out for std::min because size() and the literal differ in type and it could not
    // deduce one.
    for (qsizetype index = 0; index < std::min<qsizetype>(events.size(), 5); ++index)
        layout->addWidget(pulse::eventRow(context, events.at(index)));
    return body;
}

// The card's frame, hover and title come from PulseCard; the null is the header action, which this
// card does not have.
PulseGlobalSection::PulseGlobalSection(PlimorContext &context, const HomePulseSession &session, QWidget *parent)
    : PulseCard(context, context.t(u"pulseGlobal"_s), PGlyph::line(pulseGlobalGlyph), globalBody(context, session),
                nullptr, parent)
{
    setObjectName(u"pulse-global"_s);
}

} // namespace plimor

#include "moc_pulse_views.cpp"
