/*
 * Builds the landing page of the server that is open in navigation. Control runs from the
 * constructor to rebuild, which takes a copy of that server and passes it to content, where the
 * widgets are made section by section and handed to one page frame. The choice of events and
 * channels is kept apart in two free functions that work on the arguments they are given. Tiles
 * act on the app state they find when tapped, not on the state seen while the page was built.
 */
#include "ui/servers/guild_overview_page.h"

#include "core/async/async.h"
#include "core/async/clock.h"
#include "core/json/readers.h"
#include "core/models/permissions.h"
#include "core/rules/channel_order.h"
#include "state/chat/chat_state.h"
#include "state/navigation/navigation_state.h"
#include "state/plimor_state.h"
#include "state/servers/guilds_state.h"
#include "state/session/session_state.h"
#include "state/state_services.h"
#include "state/state_texts.h"
#include "ui/kit/controls/action_runner.h"
#include "ui/kit/controls/date_patterns.h"
#include "ui/kit/controls/glyph_view.h"
#include "ui/kit/controls/official_badge.h"
#include "ui/kit/controls/plain_label.h"
#include "ui/kit/controls/plimor_tile.h"
#include "ui/kit/images/avatar.h"
#include "ui/kit/images/plimor_image.h"
#include "ui/kit/layout/layouting.h"
#include "ui/kit/page/empty_state.h"
#include "ui/kit/page/page_frame.h"
#include "ui/kit/phone/mobile_cards.h"
#include "ui/kit/slots/shell_slot.h"
#include "ui/kit/theme/plimor_context.h"

#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>
#include <QVBoxLayout>

namespace plimor {

using namespace Qt::StringLiterals;

namespace {

constexpr char32_t overviewEventGlyph = 59657;
constexpr char32_t overviewTextChannelGlyph = 59681;
constexpr char32_t overviewAnnouncementGlyph = 59697;
// Both the page frame and the size hints of the banner and the description use this width, so a
// change here moves all of them together.
constexpr int overviewMaxWidth = 720;
constexpr int overviewBannerHeight = 160;
constexpr qreal overviewBannerRadius = 12;
constexpr int overviewEventLimit = 3;
constexpr int overviewChannelLimit = 6;

// A value that is not text counts as no date, so callers can try one field after another without
// checking its type first.
std::optional<QDateTime> dateOf(const Json &value)
{
    if (!value.isText())
        return std::nullopt;
    return parseIsoDate(string(value));
}

// The banner, cover-fitted in its thumbnail form into a rounded box; the
// raised surface fills it while it loads or when it cannot be shown.
class OverviewBanner : public QWidget {
public:
    OverviewBanner(PlimorContext &context, const QString &url)
    {
        setObjectName(u"guild-overview-banner"_s);
        setFixedHeight(overviewBannerHeight);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        const QColor fill = context.surfaces().raised;
        // The fill colour is copied into the painter callback because the callback runs during
        // later painting, when the constructor's locals are gone.
        _picture = new RoundedPicture(context, url, overviewBannerRadius, [fill](QPainter &painter, const QRectF &box) {
            QPainterPath path;
            path.addRoundedRect(box, overviewBannerRadius, overviewBannerRadius);
            painter.fillPath(path, fill);
        });
        _picture->setParent(this);
        // The picture may come without an image, hence the check. The options are read, changed in
        // one field and set back whole, so that the other settings the picture made for itself
        // stay as they were.
        if (PlimorImage *image = _picture->image()) {
            PlimorImage::Options options = image->options();
            options.thumbnail = true;
            image->setOptions(std::move(options));
        }
    }
    QSize sizeHint() const override { return {overviewMaxWidth, overviewBannerHeight}; }
    QSize minimumSizeHint() const override { return {120, overviewBannerHeight}; }

protected:
    // No layout manages the picture. This handler is what gives it its size, and without it the
    // child would not follow the banner's width.
    void resizeEvent(QResizeEvent *) override { _picture->setGeometry(rect()); }

private:
    RoundedPicture *_picture;
};

// Plain text wrapped to its width with half a line of air between lines, for
// a description a person reads through.
class SpacedText : public QWidget {
public:
    // The size policy must announce height-for-width, or a layout would go by the size hint alone
    // and give a narrow column the height worked out for the full width.
    SpacedText(PlimorContext &context, QString text, PTextStyle style)
        : _context(context),
          _text(std::move(text)),
          _style(std::move(style))
    {
        setAccessibleName(_text);
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }
    bool hasHeightForWidth() const override { return true; }
    // Counts the same wrapped lines that paintEvent draws, so the measured height and the painted
    // text agree. With a step of 30 pixels, three lines ask for 90. Rounding up keeps a fractional
    // step from cutting into the last line.
    int heightForWidth(int width) const override { return qCeil(lines(width).size() * lineHeight()); }
    QSize sizeHint() const override { return {overviewMaxWidth, heightForWidth(overviewMaxWidth)}; }
    QSize minimumSizeHint() const override { return {80, heightForWidth(80)}; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setPen(_style.color);
        painter.setFont(font());
        const QFontMetricsF metrics(font());
        const qreal step = lineHeight();
        // Half of the extra spacing goes above the first line, which leaves the other half below
        // the last. With a font height of 20 the step is 30, so the first line's box starts at 5
        // and the next at 35. drawText takes a baseline, which is why the ascent is added below.
        qreal y = (step - metrics.height()) / 2;
        for (const QString &line : lines(width())) {
            painter.drawText(QPointF(0, y + metrics.ascent()), line);
            y += step;
        }
    }

private:
    QFont font() const { return _style.font(_context.textScaler()); }
    qreal lineHeight() const { return QFontMetricsF(font()).height() * 1.5; }
    // Breaks the text at its own newlines first and then wraps each paragraph to the width. It is
    // worked out anew for every measure and paint, so nothing has to be cleared when the width or
    // the text scale changes.
    QStringList lines(int width) const
    {
        QStringList result;
        for (const QString &paragraph : _text.split(u'\n')) {
            QTextLayout layout(paragraph, font());
            QTextOption option;
            // Breaks between words where it can and inside a word where it must, so a long
            // unbroken string such as a web address still stays within the width.
            option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
            layout.setTextOption(option);
            layout.beginLayout();
            for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
                // A widget can be asked about a width of zero before it is laid out; the layout is
                // then given one pixel to work with.
                line.setLineWidth(std::max(1, width));
                result.append(paragraph.mid(line.textStart(), line.textLength()));
            }
            layout.endLayout();
            if (paragraph.isEmpty())
                result.append(QString());
        }
        return result;
    }

    PlimorContext &_context;
    QString _text;
    PTextStyle _style;
};

// A tile's leading icon: the tile places its slots by their size hints.
class TileGlyph : public GlyphView {
public:
    TileGlyph(char32_t glyph, QColor colour) : GlyphView(PGlyph::line(glyph), 20, std::move(colour)) {}
    QSize sizeHint() const override { return {20, 20}; }
};

QWidget *sectionHeading(PlimorContext &context, const QString &key)
{
    PTextStyle style = context.theme().text.labelSmall.withWeight(700);
    style.letterSpacing = 0.8;
    // Capitals follow the rules of the app's language and not those of the system. Turkish, for
    // one, pairs the letter i with a dotted capital.
    const QString text = QLocale(context.language()).toUpper(context.t(key));
    QLabel *heading = plainLabel(context, text, style, context.colors().onSurfaceVariant);
    // Named after the key and not the translated text, so the name stays the same in every
    // language.
    heading->setObjectName(u"guild-overview-heading-"_s + key);
    return heading;
}

} // namespace

// Walks the stored events once and stops at the limit without sorting, so the stored order decides
// which ones are shown. With now at 15:00 the cut is 14:00: an event that ended at 14:00 is left
// out, one that ended at 14:01 is kept. One that has no end and started at 13:30 is left out as
// well, because its start stands in for the end.
JsonList currentGuildEvents(const Guild &guild, const QDateTime &now)
{
    const QDateTime since = now.addSecs(-3600);
    JsonList current;
    for (const Json &element : objects(guild.record()[u"events"])) {
        const JsonMap event = element.toMap();
        // Starting from now is what keeps an event without a readable date: now is later than the
        // cut an hour before it.
        QDateTime end = now;
        if (const std::optional<QDateTime> ends = dateOf(event[u"ends_at"]))
            end = *ends;
        else if (const std::optional<QDateTime> starts = dateOf(event[u"starts_at"]))
            end = *starts;
        if (end <= since)
            continue;
        current.append(event);
        if (current.size() == overviewEventLimit)
            break;
    }
    return current;
}

// The limit counts channels that passed the filter, so categories and closed channels at the top
// of the order do not use up places. Without a user there is nobody to check access for, and the
// list stays empty.
QList<Channel> overviewChannels(const Guild &guild, const std::optional<User> &user)
{
    QList<Channel> shown;
    if (!user)
        return shown;
    for (const Channel &channel : orderedChannels(guild)) {
        if (channel.type() == u"category" || channel.voice() || !Permissions::accessible(*user, channel))
            continue;
        shown.append(channel);
        if (shown.size() == overviewChannelLimit)
            break;
    }
    return shown;
}

GuildOverviewPage::GuildOverviewPage(PlimorContext &context, QWidget *parent)
    : QWidget(parent),
      _context(context),
      _column(new QVBoxLayout(this))
{
    setObjectName(u"GuildOverviewPage"_s);
    _column->setContentsMargins(0, 0, 0, 0);
    rebuild();
    // The page is built once before the watch is set up. The first callback names what the page
    // depends on: the language, the revision of the server data and the id of the open server.
    context.watch(
        this,
        [this] {
            PlimorState *state = _context.app();
            if (!state)
                return std::tuple(qint64(0), qint64(0), QString());
            const std::optional<Guild> &guild = state->navigation().guild();
            return std::tuple(state->texts().languageRevision(), state->guilds().guildsRevision(),
                              guild ? guild->id() : QString());
        },
        [this] { rebuild(); });
}

// Swaps the whole page for a new one. The old widget is retired before the new one enters the
// column, so the two do not share the space. The server is copied, so content works on one
// unchanging record.
void GuildOverviewPage::rebuild()
{
    PlimorState *state = _context.app();
    const std::optional<Guild> guild = state ? state->navigation().guild() : std::nullopt;
    retireWidget(_shown);
    QWidget *shown;
    if (!guild) {
        shown =
            new EmptyState(_context, u"emptyTitle"_s, u"emptyBody"_s, nullptr, false, u"empty-inbox"_s, u"thinking"_s);
        shown->setObjectName(u"guild-overview-empty"_s);
    } else {
        shown = content(*guild);
    }
    _shown = shown;
    _column->addWidget(shown, 1);
}

// Collects the sections in page order. A section with nothing to show adds no widget, so it leaves
// neither a heading nor a gap behind.
QWidget *GuildOverviewPage::content(const Guild &guild)
{
    PlimorState *state = _context.app();
    const PlimorTheme &theme = _context.theme();
    const JsonMap &record = guild.record();
    const bool official = guild.verifiedOfficial();
    const QString officialLabel = _context.t(u"officialCommunity"_s);
    QList<QWidget *> children;

    if (const QString banner = string(record[u"banner_url"]); !banner.isEmpty()) {
        auto *badged = new OfficialBannerBadge(_context, officialLabel, new OverviewBanner(_context, banner), official);
        children.append(badged);
    }

    // A built-in picture named by the service is never looked up: the
    // initials stand in for it.
    QString iconUrl = string(record[u"icon_url"]);
    if (iconUrl.startsWith(u"asset:"))
        iconUrl.clear();
    Avatar::Options avatarOptions;
    avatarOptions.name = guild.name();
    avatarOptions.imageUrl = iconUrl;
    avatarOptions.size = 56;
    auto *avatar = new Avatar(_context, avatarOptions);
    avatar->setObjectName(u"guild-overview-icon"_s);
    auto *name = new OfficialGuildName(_context, guild.name(), officialLabel, official, theme.text.headlineSmall);
    name->setObjectName(u"guild-overview-name"_s);
    name->setAccessibleName(guild.name());
    auto *titles = new QWidget;
    auto *titleColumn = new QVBoxLayout(titles);
    titleColumn->setContentsMargins(0, 0, 0, 0);
    titleColumn->setSpacing(2);
    titleColumn->addWidget(name);
    const Json &count = record[u"member_count"];
    // Without a numeric count the line is left out rather than shown as zero. Whole numbers are
    // printed as integers, so 12 reads "12" and has no decimal part.
    if (count.isInteger() || count.isFractional()) {
        const QString number =
            count.isInteger() ? QString::number(count.toInteger()) : QString::number(count.toNumber());
        QLabel *members = plainLabel(_context, number + u' ' + _context.t(u"members"_s), theme.text.bodyMedium,
                                     _context.colors().onSurfaceVariant);
        members->setObjectName(u"guild-overview-members"_s);
        titleColumn->addWidget(members);
    }
    {
        using namespace layout;
        auto *header = new QWidget;
        header->setObjectName(u"guild-overview-header"_s);
        // The avatar keeps its own size and the titles take the rest of the width.
        Row{avatar, Expanded{titles}}.spacing(16).attachTo(header);
        children.append(header);
    }

    if (const QString description = string(record[u"description"]); !description.isEmpty()) {
        auto *text = new SpacedText(_context, description, theme.text.bodyLarge.withColor(_context.colors().onSurface));
        text->setObjectName(u"guild-overview-description"_s);
        children.append(text);
    }

    // The time comes from the app's clock service when there is app state, so the events follow
    // the same clock as the rest of the app.
    const QDateTime now = state ? state->services().clock->now().toLocalTime() : QDateTime::currentDateTime();
    const JsonList events = currentGuildEvents(guild, now);
    // The tap handlers run long after this method has returned. They hold the page through a
    // guarded pointer, which turns null when the page is destroyed, and the context through a
    // plain pointer, so the context must outlive the tiles.
    QPointer<GuildOverviewPage> self(this);
    PlimorContext *plimor = &_context;
    if (!events.isEmpty()) {
        auto *section = new QWidget;
        section->setObjectName(u"guild-overview-events"_s);
        auto *column = new QVBoxLayout(section);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(2);
        column->addWidget(sectionHeading(_context, u"events"_s));
        const QString language = _context.language();
        for (const Json &element : events) {
            const JsonMap event = element.toMap();
            // The title field is a fallback, read when the event has no name field.
            const QString title = event[u"name"].isMissing() ? string(event[u"title"]) : string(event[u"name"]);
            PlimorTile::Options options;
            options.dense = true;
            options.leading = new TileGlyph(overviewEventGlyph, _context.colors().onSurfaceVariant);
            // Converted to local time before formatting, because the day can differ: 23:30 UTC is
            // already the next day for a viewer two hours ahead. An event without a readable start
            // gets no subtitle.
            if (const std::optional<QDateTime> starts = dateOf(event[u"starts_at"]))
                options.subtitle = formatDate(starts->toLocalTime(), u"MMMEd", language);
            // Opens the events page as a whole; the tapped event is not passed along.
            options.onTap = [plimor] {
                if (PlimorState *current = plimor->app())
                    current->navigation().open(u"events"_s);
            };
            auto *tile = new PlimorTile(_context, title, options);
            tile->setObjectName(u"guild-overview-event-"_s + string(event[u"id"]));
            column->addWidget(tile);
        }
        children.append(section);
    }

    const QList<Channel> channels = overviewChannels(guild, state ? state->session().user() : std::nullopt);
    if (!channels.isEmpty()) {
        auto *section = new QWidget;
        section->setObjectName(u"guild-overview-channels"_s);
        auto *column = new QVBoxLayout(section);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(2);
        column->addWidget(sectionHeading(_context, u"channels"_s));
        for (const Channel &channel : channels) {
            PlimorTile::Options options;
            options.dense = true;
            const char32_t glyph =
                channel.type() == u"announcement" ? overviewAnnouncementGlyph : overviewTextChannelGlyph;
            options.leading = new TileGlyph(glyph, _context.colors().onSurfaceVariant);
            options.subtitle = channel.topic();
            options.subtitleOneLine = true;
            // The channel is captured by value, since the loop's list is gone by the time of a
            // tap. Selecting it is a coroutine, so it is wrapped as an action and started in the
            // background with the page as its widget.
            options.onTap = [self, plimor, channel] {
                const ActionFactory action = [plimor, channel]() -> QCoro::Task<> {
                    if (PlimorState *current = plimor->app())
                        co_await current->chat().selectChannel(channel);
                };
                runInBackground(perform(self.data(), plimor, action), u"overview channel"_s);
            };
            auto *tile = new PlimorTile(_context, channel.name(), options);
            tile->setObjectName(u"guild-overview-channel-"_s + channel.id());
            column->addWidget(tile);
        }
        children.append(section);
    }

    PageFrame::Options options;
    options.maxWidth = overviewMaxWidth;
    // The header built above already carries the server's name, so the frame's own title is
    // switched off.
    options.showTitle = false;
    options.children = children;
    auto *frame = new PageFrame(_context, QString(), options);
    frame->setObjectName(u"guild-overview"_s);
    return frame;
}

} // namespace plimor

#include "moc_guild_overview_page.cpp"
