/*
 * Builds the views that frame a conversation's messages: the header above the oldest loaded
 * message, the welcome of an empty channel and the divider between days. Both larger views ask the
 * same question first, whether the channel is a conversation, and show an avatar if so and a
 * tinted symbol if not. A missing channel is treated as a server channel with an empty name. The
 * header is settled at construction, while the welcome rewrites its title whenever a resize moves
 * it between the phone and desktop layouts.
 */
#include "ui/chat/channel_welcome.h"

#include "core/json/readers.h"
#include "state/plimor_state.h"
#include "state/state_texts.h"
#include "ui/kit/controls/date_patterns.h"
#include "ui/kit/controls/glyph.h"
#include "ui/kit/controls/plain_label.h"
#include "ui/kit/layout/anchored_menus.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/kit/theme/plimor_surfaces.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace plimor {

using namespace Qt::StringLiterals;

namespace {

constexpr char32_t channelWelcomeTextGlyph = 59681;
constexpr char32_t channelWelcomeVoiceGlyph = 59736;

// The channel's symbol in a lightly tinted box; round for the empty view.
class ChannelWelcomeSymbol : public QWidget {
public:
    ChannelWelcomeSymbol(PlimorContext &context, PGlyph glyph, bool round)
        : _context(context),
          _glyph(glyph),
          _round(round)
    {
        // The same 64 pixels as the avatars that stand in its place for conversations.
        setFixedSize(64, 64);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor tint = _context.colors().primary;
        // Only this copy of the colour is made translucent; the glyph is painted with the full
        // one.
        tint.setAlphaF(0.14);
        painter.setPen(Qt::NoPen);
        painter.setBrush(tint);
        const QRectF box = rect();
        if (_round)
            painter.drawEllipse(box);
        else
            painter.drawRoundedRect(box, 16, 16);
        paintGlyph(painter, box, _glyph, 34, _context.colors().primary);
    }

private:
    PlimorContext &_context;
    PGlyph _glyph;
    bool _round;
};

// Falls back to English while there is no app state to ask for a language.
QString channelWelcomeLanguage(PlimorContext &context)
{
    return context.app() ? context.app()->texts().language() : u"en"_s;
}

} // namespace

// An invalid day gives an empty text, which leaves the divider's label blank.
QString channelWelcomeDay(PlimorContext &context, QDate day)
{
    return day.isValid() ? formatDate(day, u"yMMMd", channelWelcomeLanguage(context)) : QString();
}

// A divider line with the day in its middle.
QWidget *channelWelcomeDayLine(PlimorContext &context, const QString &text)
{
    // Created without a parent: the caller owns the line until it adds it to a layout, which
    // adopts it.
    auto *line = new QWidget;
    auto *row = new QHBoxLayout(line);
    row->setContentsMargins(0, 8, 0, 8);
    row->setSpacing(8);
    // Each call makes a new one-pixel strip. It paints nothing itself: the window colour of its
    // palette shows only because the background is filled automatically.
    const auto rule = [&context] {
        auto *frame = new QWidget;
        frame->setFixedHeight(1);
        frame->setAutoFillBackground(true);
        QPalette palette = frame->palette();
        palette.setColor(QPalette::Window, context.surfaces().outlineVariant);
        frame->setPalette(palette);
        return frame;
    };
    // Equal stretch on both sides, and none on the label, keeps the text in the middle.
    row->addWidget(rule(), 1);
    QLabel *label = plainLabel(context, text, context.theme().text.labelSmall, context.colors().onSurfaceVariant);
    // The day stays on one line, however narrow the row gets.
    label->setWordWrap(false);
    row->addWidget(label);
    row->addWidget(rule(), 1);
    return line;
}

ChannelStartHeader::ChannelStartHeader(PlimorContext &context, std::optional<Channel> channel, QDate oldestDay,
                                       QWidget *parent)
    : QWidget(parent)
{
    setObjectName(u"history-welcome"_s);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(16, 24, 16, 8);
    column->setSpacing(8);
    if (channel && isConversation(*channel))
        column->addWidget(new Avatar(context, conversationAvatar(*channel, 64)));
    else
        column->addWidget(new ChannelWelcomeSymbol(context, PGlyph::line(channelWelcomeTextGlyph), false));
    QLabel *title = plainLabel(context, channel ? channel->name() : QString(), context.theme().text.headlineSmall,
                               context.colors().onSurface);
    title->setObjectName(u"channel-welcome-title"_s);
    column->addWidget(title);
    const QString topic = channel ? channel->topic() : QString();
    // No label is added for an empty topic, since even an empty one would take up column spacing.
    if (!topic.isEmpty()) {
        QLabel *topicLabel =
            plainLabel(context, topic, context.theme().text.bodyMedium, context.colors().onSurfaceVariant);
        topicLabel->setObjectName(u"channel-welcome-topic"_s);
        column->addWidget(topicLabel);
    }
    QWidget *day = channelWelcomeDayLine(context, channelWelcomeDay(context, oldestDay));
    day->setObjectName(u"channel-welcome-day"_s);
    column->addWidget(day);
}

// The kind is Channel for a missing channel or one that is no conversation, Person for a "dm" and
// Group for what remains, a "group_dm". Any kind but Channel therefore implies that a channel was
// given.
ChannelWelcome::ChannelWelcome(PlimorContext &context, std::optional<Channel> channel, bool historyHidden,
                               QWidget *parent)
    : QWidget(parent),
      _context(context),
      _channelName(channel ? channel->name() : QString()),
      _kind(!channel || !isConversation(*channel) ? Kind::Channel
            : channel->type() == u"dm"            ? Kind::Person
                                                  : Kind::Group)
{
    setObjectName(u"channel-welcome"_s);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 24);
    column->setSpacing(8);
    // The only stretch sits on top, so the welcome is pushed to the bottom of the view.
    column->addStretch(1);
    // Stage channels share the voice symbol.
    const bool voice = channel && (channel->voice() || channel->stage());
    // A conversation welcomes with its people's face; a channel with its
    // symbol.
    if (_kind == Kind::Channel) {
        column->addWidget(new ChannelWelcomeSymbol(
            context, PGlyph::line(voice ? channelWelcomeVoiceGlyph : channelWelcomeTextGlyph), true));
    } else {
        // The kind is not Channel here, so `channel` holds a value and may be dereferenced.
        auto *face = new Avatar(context, conversationAvatar(*channel, 64));
        face->setObjectName(u"channel-welcome-avatar"_s);
        column->addWidget(face);
    }
    // Created empty; `placeTitle` supplies the text, the font and the width, and needs the label
    // to exist.
    _title =
        plainLabel(context, QString(), context.theme().text.headlineSmall.withWeight(700), context.colors().onSurface);
    _title->setObjectName(u"channel-welcome-title"_s);
    column->addWidget(_title);
    // Gives the title a first state without waiting for a resize; the resize handler corrects it
    // if the layout turns out different.
    placeTitle();
    QString start = context.t(_kind == Kind::Person  ? u"dmStart"_s
                              : _kind == Kind::Group ? u"groupStart"_s
                                                     : u"channelStart"_s);
    // Replacing the placeholder after translation lets each language put the name where it
    // belongs; a text without the placeholder stays as it is.
    start.replace(u"{channel}"_s, _channelName);
    // The hidden history note replaces the starting sentence, it is not added to it.
    QLabel *note = plainLabel(context, historyHidden ? context.t(u"noChannelHistory"_s) : start,
                              context.theme().text.bodyMedium, context.colors().onSurfaceVariant);
    note->setObjectName(u"channel-welcome-note"_s);
    column->addWidget(note);
}

void ChannelWelcome::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    placeTitle();
}

void ChannelWelcome::placeTitle()
{
    const bool phone = !desktopPopovers(this);
    // Most resizes do not cross between the layouts and end here. The separate flag is needed
    // because `_phoneTitle` starts as false, which equals the desktop state: without it the first
    // desktop call would return and leave the title empty.
    if (_titlePlaced && phone == _phoneTitle)
        return;
    _titlePlaced = true;
    _phoneTitle = phone;
    // A person's conversation is titled with the person; a group's and a
    // channel's welcome to their names, the channel's after its "#".
    QString title = _kind == Kind::Person  ? u"{channel}"_s
                    : _kind == Kind::Group ? _context.t(phone ? u"mobileGroupWelcome"_s : u"groupWelcome"_s)
                                           : _context.t(phone ? u"mobileChannelWelcome"_s : u"channelWelcome"_s);
    title.replace(u"{channel}"_s, _channelName);
    _title->setText(title);
    const PTextStyle style = _context.theme().text.headlineSmall.withWeight(700);
    _title->setFont(_context.font(phone ? style.withSize(24) : style));
    // The maximum has to be lifted explicitly on desktop, or a limit of 280 set by the phone
    // layout would stay after the window grows.
    _title->setMaximumWidth(phone ? 280 : QWIDGETSIZE_MAX);
}

bool isConversation(const Channel &channel)
{
    const QString type = channel.type();
    return type == u"dm" || type == u"group_dm";
}

Avatar::Options conversationAvatar(const Channel &channel, qreal size)
{
    // Stays empty when a "dm" has no recipient, so the avatar gets only the channel's name.
    QString picture;
    if (channel.type() == u"dm") {
        if (const std::optional<JsonMap> other = channel.recipient())
            picture = string((*other)[u"avatar_url"]);
    } else {
        // A group's picture comes from the channel's own record, a person's from the recipient's.
        picture = string(channel.record()[u"icon_url"]);
    }
    return Avatar::Options{.name = channel.name(), .imageUrl = picture, .size = size};
}

// The divider has no parent yet; the caller places it and so decides who owns it.
QWidget *historyDayDivider(PlimorContext &context, QDate day)
{
    QWidget *divider = channelWelcomeDayLine(context, channelWelcomeDay(context, day));
    divider->setObjectName(u"history-day-divider"_s);
    return divider;
}

} // namespace plimor
