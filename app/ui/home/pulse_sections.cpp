/*
 * Builds the three pulse cards: what is live, what concerns the user, and what is trending. Each
 * section's build makes a whole new widget tree from the session's snapshot; the first two also
 * read the client's own state, which they watch so that a change there rebuilds them. The snapshot
 * may be missing, and so may the state, so both are tested before use. Tap handlers outlive the
 * build that made them, so they hold copies of ids and records, and look the state up again when
 * tapped. The helpers at the top make the pills, strips and cards that the sections share.
 */
#include "ui/home/pulse_sections.h"

#include "core/json/readers.h"
#include "core/models/channel.h"
#include "core/models/guild.h"
#include "state/chat/direct_messages_state.h"
#include "state/chat/unread_state.h"
#include "state/navigation/navigation_state.h"
#include "state/navigation/notifications_state.h"
#include "state/plimor_state.h"
#include "state/servers/guilds_state.h"
#include "state/servers/server_rail.h"
#include "state/session/session_state.h"
#include "state/voice/voice_states_state.h"
#include "ui/discovery/discovery_card.h"
#include "ui/home/home_pulse_session.h"
#include "ui/home/pulse_views.h"
#include "ui/kit/controls/glyph_view.h"
#include "ui/kit/controls/p_text_button.h"
#include "ui/kit/controls/plain_label.h"
#include "ui/kit/controls/plimor_tile.h"
#include "ui/kit/controls/scroll_bars.h"
#include "ui/kit/images/avatar.h"
#include "ui/kit/images/plimor_image.h"
#include "ui/kit/layout/anchored_menus.h"
#include "ui/kit/layout/geometry_marks.h"
#include "ui/kit/layout/wrap_layout.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/kit/theme/plimor_surfaces.h"

#include <QHBoxLayout>
#include <QHash>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

namespace plimor {

using namespace Qt::StringLiterals;

namespace {

constexpr char32_t sectionLiveGlyph = 0xE945;
constexpr char32_t sectionForYouGlyph = 0xE94F;
constexpr char32_t sectionTrendingGlyph = 0xE95A;
constexpr char32_t sectionChannelGlyph = 0xE921;
constexpr char32_t sectionStreamingGlyph = 0xE938;
constexpr char32_t sectionRoomGlyph = 0xE958;
// These colours are 0xAARRGGBB with full alpha. A pill that lets the picture through lowers the
// alpha on its own QColor.
constexpr QRgb sectionLiveRed = 0xFFB32635;
constexpr QRgb sectionPaper = 0xFFF9F8F0;
constexpr QRgb sectionInk = 0xFF10152B;
constexpr QRgb sectionLime = 0xFFEFFF91;
// Distance between the left edges of neighbouring 28 px faces: 17.36 px, so each face covers about
// 10.6 px of the one before it.
constexpr qreal sectionAvatarStep = 28 * 0.62;

// Installs the layout on the owner, which then owns it. The margins are zeroed because a new
// layout otherwise takes them from the style; callers that need padding set it afterwards.
QVBoxLayout *sectionColumn(QWidget *owner, int spacing = 0)
{
    auto *layout = new QVBoxLayout(owner);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

// A rounded, filled label: the live mark, counters over pictures.
class SectionPill : public QLabel {
public:
    SectionPill(PlimorContext &context, const QString &text, QColor fill, QColor inkColour, qreal size, int weight,
                int across, int down, qreal spacing = 0)
        : _fill(fill)
    {
        // Set before the text, so a label that looks like markup is shown as written.
        setTextFormat(Qt::PlainText);
        setText(text);
        QFont font = context.font(context.theme().text.labelSmall.withSize(size).withWeight(weight));
        font.setLetterSpacing(QFont::AbsoluteSpacing, spacing);
        setFont(font);
        QPalette palette = this->palette();
        palette.setColor(QPalette::WindowText, inkColour);
        setPalette(palette);
        // The margins are the pill's padding: they count towards the label's size hint, and the
        // fixed size policy keeps a layout from stretching the pill past it.
        setContentsMargins(across, down, across, down);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }

protected:
    // The fill goes down first and the label's text is drawn over it.
    void paintEvent(QPaintEvent *event) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(_fill);
        // Half the height caps the radius: a pill 12 px high gets 6 and has round ends, one 28 px
        // high gets 8.
        const qreal radius = std::min<qreal>(8, height() / 2.0);
        painter.drawRoundedRect(rect(), radius, radius);
        // QLabel opens its own painter on this widget, and two painters cannot be active on one
        // device, so this one has to end first.
        painter.end();
        QLabel::paintEvent(event);
    }

private:
    QColor _fill;
};

// Returned without a parent: the caller either adds it to a layout or parents and places it by
// hand.
QWidget *sectionLiveBadge(PlimorContext &context)
{
    auto *badge = new SectionPill(context, context.t(u"pulseLiveBadge"_s), QColor::fromRgba(sectionLiveRed),
                                  QColor::fromRgba(sectionPaper), 11, 800, 6, 2, 0.6);
    badge->setObjectName(u"pulse-live-badge"_s);
    return badge;
}

// Puts the cards in one row that scrolls sideways. The row takes ownership of the cards, and the
// area of the row, so deleting the area deletes them too. The area itself is handed to the caller.
QScrollArea *sectionStrip(PlimorContext &context, const QList<QWidget *> &cards, int gap, qreal height)
{
    auto *row = new QWidget;
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(gap);
    for (QWidget *card : cards)
        layout->addWidget(card);
    // Takes up the spare width when the cards do not fill the strip, so they stay together at the
    // leading edge.
    layout->addStretch(1);
    auto *area = new QScrollArea;
    area->setFrameShape(QFrame::NoFrame);
    area->setWidgetResizable(true);
    area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    themeScrollBars(area, context);
    area->viewport()->setAutoFillBackground(false);
    row->setAutoFillBackground(false);
    area->setWidget(row);
    // Rounded up so that a fraction cannot cut the cards, then 10 px more: a height of 221 gives
    // 231. The height is fixed, so a horizontal scroll bar takes its room from inside the strip
    // instead of making the card taller.
    area->setFixedHeight(int(std::ceil(height)) + 10);
    return area;
}

// Up to five faces overlapping, and a pill with how many more.
class SectionStackedAvatars : public QWidget {
public:
    // Places the faces by hand, since a layout would not overlap them, and then fixes its own size
    // to fit. The caller works out how many more there are; with 0 no pill is made.
    SectionStackedAvatars(PlimorContext &context, const QList<PulsePerson> &people, qint64 more) : _context(context)
    {
        const int shown = int(std::min<qsizetype>(people.size(), 5));
        for (int index = 0; index < shown; ++index) {
            const PulsePerson &person = people.at(index);
            auto *face = new Avatar(context, Avatar::Options{person.displayName, person.avatarUrl, 28}, this);
            // The 2 px offset centres a 28 px face in its 32 px ring. Steps are cut to whole
            // pixels: the fourth face stands at int(52.08) + 2 = 54.
            face->move(int(index * sectionAvatarStep) + 2, 2);
            // Each face overlaps the one before it by design: a stacked group.
            if (index > 0)
                markOverlay(face);
            _rings.append(QRectF(index * sectionAvatarStep, 0, 32, 32));
        }
        // The last face counts in full and those before it by one step. No faces is a case of its
        // own, as the formula would otherwise count minus one step. Five faces give 97.44; a pill
        // adds 25.2, and the 4 px of ring bring it to 126.64, rounded up to 127.
        qreal width = shown == 0 ? 0 : (shown - 1) * sectionAvatarStep + 28;
        if (more > 0) {
            auto *pill = new SectionPill(context, u"+"_s + QString::number(more), context.surfaces().highest,
                                         context.colors().onSurface, 12, 700, 6, 0);
            pill->setParent(this);
            pill->setAlignment(Qt::AlignCenter);
            pill->setMinimumSize(28, 28);
            pill->setFixedHeight(28);
            pill->move(int(shown * sectionAvatarStep + 2), 2);
            pill->setObjectName(u"pulse-more"_s);
            width += 25.2;
        }
        setFixedSize(int(std::ceil(width + 4)), 32);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(_context.surfaces().card);
        for (const QRectF &ring : _rings)
            painter.drawEllipse(ring);
    }

private:
    PlimorContext &_context;
    QList<QRectF> _rings;
};

// Stacks a 16:9 picture with two pills on it above a row with the streamer's face, title and
// byline. The pills are children of the picture and not in a layout, so their places are computed
// here.
QWidget *sectionLiveCard(PlimorContext &context, const PulseLive &live, int width)
{
    auto *body = new QWidget;
    QVBoxLayout *layout = sectionColumn(body);
    // Whole-number division rounds down: a width of 272 gives 153, and 248 gives 139.
    const int pictureHeight = width * 9 / 16;
    PlimorImage::Options picture;
    // A stream with no thumbnail starts from the built-in art. One whose thumbnail fails to load
    // reaches the same art through the error builder below.
    if (!live.thumbnailUrl.isEmpty()) {
        picture.url = live.thumbnailUrl;
        picture.thumbnail = true;
    } else {
        picture.url = u"asset:assets/home/hero-live.webp"_s;
        picture.width = 640;
    }
    picture.round = true;
    picture.cornerRadius = 12;
    // A picture the service does not host shows the built-in art.
    picture.errorBuilder = [](PlimorContext &plimor, const QString &) -> QWidget * {
        PlimorImage::Options art;
        art.url = u"asset:assets/home/hero-live.webp"_s;
        art.round = true;
        art.cornerRadius = 12;
        return new PlimorImage(plimor, art);
    };
    auto *image = new PlimorImage(context, picture);
    image->setFixedSize(width, pictureHeight);
    QWidget *badge = sectionLiveBadge(context);
    badge->setParent(image);
    badge->move(8, 8);
    // The picture shows through the pill a little.
    QColor viewersFill = QColor::fromRgba(sectionInk);
    viewersFill.setAlphaF(0.8);
    auto *viewers = new SectionPill(
        context, pulse::fill(context, u"pulseViewers"_s, live.viewers, {{u"n"_s, compactCount(live.viewers)}}),
        viewersFill, QColor::fromRgba(sectionPaper), 12, 400, 6, 2);
    viewers->setObjectName(u"pulse-viewers"_s);
    viewers->setParent(image);
    // Nothing lays this pill out, so it has to take its text's size before that size is used to
    // place it. In a picture of 272 by 153, a pill of 60 by 20 lands at 204, 125, which leaves 8
    // px to the right and below.
    viewers->adjustSize();
    viewers->move(width - viewers->width() - 8, pictureHeight - viewers->height() - 8);
    layout->addWidget(image);
    auto *info = new QHBoxLayout;
    info->setContentsMargins(10, 8, 10, 8);
    info->setSpacing(8);
    info->addWidget(new Avatar(context, Avatar::Options{live.user.displayName, live.user.avatarUrl, 28}));
    auto *lines = new QVBoxLayout;
    lines->setSpacing(0);
    QLabel *title =
        plainLabel(context, live.title, context.theme().text.bodyMedium.withWeight(700), context.colors().onSurface);
    // One line whatever its length: the strip's height is fixed, and a wrapped title would need
    // more than the card has.
    title->setWordWrap(false);
    lines->addWidget(title);
    QString byline = live.user.displayName;
    if (!live.game.isEmpty())
        byline += u" · "_s + live.game;
    QLabel *who = pulse::mutedText(context, byline, 12);
    who->setWordWrap(false);
    lines->addWidget(who);
    info->addLayout(lines, 1);
    layout->addLayout(info);
    PlimorContext *plimor = &context;
    // A copy, because the stream belongs to the snapshot, which the next load replaces while the
    // tile may still stand.
    const QString username = live.user.username;
    auto *tile = new pulse::Tile(
        context, width,
        [plimor, username] {
            if (PlimorState *state = plimor->app())
                state->notifications().openLive(username);
        },
        live.user.displayName + u", "_s + live.title, body);
    tile->setObjectName(u"pulse-live-"_s + live.user.username);
    return tile;
}

// Shows a room in two ways of opening it: a tap on the tile, and for a member also a join button.
// The two call openPulseGuild with a different last flag, and the tile also passes the server's
// name and icon.
QWidget *sectionVoiceCard(PlimorContext &context, const PulseVoice &room, int width)
{
    const bool streaming = room.streaming > 0;
    const QString inVoice =
        pulse::fill(context, u"pulseInVoice"_s, room.count, {{u"n"_s, QString::number(room.count)}});
    auto *body = new QWidget;
    QVBoxLayout *layout = sectionColumn(body);
    layout->setContentsMargins(12, 12, 12, 12);
    auto *first = new QHBoxLayout;
    first->setSpacing(8);
    first->addWidget(new Avatar(context, Avatar::Options{room.guildName, room.guildIconUrl, 32}));
    QLabel *guild = plainLabel(context, room.guildName, context.theme().text.bodyMedium.withWeight(700),
                               context.colors().onSurface);
    guild->setWordWrap(false);
    first->addWidget(guild, 1);
    if (streaming)
        first->addWidget(sectionLiveBadge(context));
    layout->addLayout(first);
    layout->addSpacing(10);
    auto *second = new QHBoxLayout;
    second->setSpacing(6);
    second->addWidget(new GlyphView(PGlyph::line(streaming ? sectionStreamingGlyph : sectionRoomGlyph), 16,
                                    context.surfaces().success));
    QLabel *channel =
        plainLabel(context, room.channelName, context.theme().text.bodyMedium, context.colors().onSurface);
    channel->setWordWrap(false);
    second->addWidget(channel, 1);
    layout->addLayout(second);
    // Takes the spare height, so the faces and the join button sit low in the card when the strip
    // is taller than the content.
    layout->addStretch(1);
    auto *bottom = new QHBoxLayout;
    QPointer<QWidget> anchor;
    PlimorContext *plimor = &context;
    if (!room.users.isEmpty()) {
        // The room's count may exceed the users listed. With 12 in the room and 5 listed, five
        // faces and +7 appear; with a count below the number of faces the bound gives 0 and no
        // pill.
        const qint64 shown = std::min<qint64>(room.users.size(), 5);
        bottom->addWidget(new SectionStackedAvatars(context, room.users, std::max<qint64>(0, room.count - shown)));
    } else {
        // No faces to show, so the count in words takes their place; the line at the card's foot
        // is then left out, or it would say the same twice.
        bottom->addWidget(pulse::mutedText(context, inVoice));
    }
    bottom->addStretch(1);
    // The handler needs the button, which does not exist until the handler has been passed to it.
    // Both share this holder, filled right after construction; the QPointer inside turns null if
    // the button is deleted.
    auto joinTarget = std::make_shared<QPointer<QWidget>>();
    if (room.member) {
        const PulseVoice copy = room;
        auto *join = new PTextButton(context, u"pulseJoinVoice"_s, [plimor, copy, joinTarget] {
            runInBackground(openPulseGuild(*joinTarget, plimor, copy.guildId, copy.channelId, true),
                            u"pulse join voice"_s);
        });
        join->setObjectName(u"pulse-join-"_s + room.channelId);
        *joinTarget = join;
        bottom->addWidget(join);
    }
    layout->addLayout(bottom);
    if (!room.users.isEmpty()) {
        const QString line = streaming ? context.t(u"pulseStreaming"_s) + u" · "_s + inVoice : inVoice;
        layout->addWidget(pulse::mutedText(context, line, 12));
    }
    const PulseVoice copy = room;
    // The same holder again, this time for the tile, which is filled in once the tile exists.
    auto self = std::make_shared<QPointer<QWidget>>();
    auto *tile = new pulse::Tile(
        context, width,
        [plimor, copy, self] {
            runInBackground(openPulseGuild(*self, plimor, copy.guildId, copy.channelId, false,
                                           JsonMap{{u"name"_s, copy.guildName}, {u"icon_url"_s, copy.guildIconUrl}}),
                            u"pulse voice"_s);
        },
        room.guildName + u", "_s + room.channelName + u", "_s + inVoice, body);
    *self = tile;
    tile->setObjectName(u"pulse-voice-"_s + room.channelId);
    return tile;
}

} // namespace

// Merges two sources into one list. The snapshot's rooms go in first; then the client's own voice
// states replace, add or remove rooms of the servers the user is in. A room the client holds no
// entry for stays as the snapshot gave it.
QList<PulseVoice> liveVoiceRooms(PlimorState &state, const std::optional<HomePulse> &pulse)
{
    QHash<QString, PulseVoice> rooms;
    QList<QString> order;
    // Replacing a room keeps the place it first had in order, so an update from the client does
    // not move it among its equals.
    const auto put = [&](const PulseVoice &room) {
        if (!rooms.contains(room.channelId))
            order.append(room.channelId);
        rooms.insert(room.channelId, room);
    };
    // A second copy of the snapshot's rooms, by channel, to fall back on once rooms has been
    // changed below.
    QHash<QString, PulseVoice> snapshot;
    if (pulse) {
        for (const PulseVoice &room : pulse->voice) {
            put(room);
            snapshot.insert(room.channelId, room);
        }
    }
    const QHash<QString, JsonList> &states = state.voiceStates().voiceStates();
    for (const Guild &guild : state.guilds().guilds()) {
        for (const Channel &channel : guild.channels()) {
            if (channel.type() != u"voice" && channel.type() != u"stage")
                continue;
            const auto found = states.constFind(channel.id());
            // No entry means the client knows nothing of this channel, which differs from the
            // empty list below: there it knows that everybody has left.
            if (found == states.constEnd())
                continue;
            if (found->isEmpty()) {
                // Drops a room the snapshot still shows as occupied. Its id stays in order, and
                // the last loop skips ids with no room.
                rooms.remove(channel.id());
                continue;
            }
            // Builds a record with the field names of a snapshot room, so that PulseVoice reads
            // both sources alike. The member flag is true because the channel comes from the
            // user's own servers.
            JsonMap built{{u"channel_id"_s, channel.id()},
                          {u"channel_name"_s, channel.name()},
                          {u"guild_id"_s, guild.id()},
                          {u"guild_name"_s, guild.name()},
                          {u"guild_icon_url"_s, string(guild.record()[u"icon_url"])},
                          {u"member"_s, true}};
            qint64 streaming = 0;
            JsonList users;
            for (const Json &one : *found) {
                const JsonMap voiceState = one.isMap() ? *one.asMap() : JsonMap();
                const Json live = voiceState[u"golive"];
                // One person counts once, even with a shared screen and a golive entry together.
                // For golive, being present and not null is enough; its value is not looked at.
                if (voiceState[u"screen"].isTrue() || !(live.isAbsent() || live.isNull()))
                    ++streaming;
                // Caps the faces at five but not the count, which is taken from the whole list: 12
                // states give a count of 12 and at most 5 users.
                if (users.size() < 5 && voiceState[u"user"].isMap())
                    users.append(voiceState[u"user"]);
            }
            built.insert(u"count"_s, qint64(found->size()));
            built.insert(u"streaming"_s, streaming);
            built.insert(u"users"_s, users);
            const auto known = snapshot.constFind(channel.id());
            // Faces the client cannot name yet: the snapshot's room says more.
            if (known != snapshot.constEnd() && users.isEmpty())
                put(*known);
            else
                put(PulseVoice(built));
        }
    }
    QList<PulseVoice> sorted;
    for (const QString &id : std::as_const(order))
        if (const auto found = rooms.constFind(id); found != rooms.constEnd())
            sorted.append(*found);
    // Rooms with more streams come first, then fuller ones. A room with 1 stream and 2 people
    // precedes one with no stream and 9. The stable sort leaves equals in the order they were
    // found, so a rebuild does not shuffle them.
    std::stable_sort(sorted.begin(), sorted.end(), [](const PulseVoice &a, const PulseVoice &b) {
        if (a.streaming != b.streaming)
            return a.streaming > b.streaming;
        return a.count > b.count;
    });
    return sorted;
}

PulseLiveSection::PulseLiveSection(PlimorContext &context, std::shared_ptr<HomePulseSession> session, QWidget *parent)
    : PulseSection(context, std::move(session), parent)
{
    setObjectName(u"pulse-live"_s);
    // Follows the revision number rather than the voice states themselves. Without a state it
    // reads 0, so the section can be made before there is one.
    context.watch(
        this, [this] { return _context.app() ? _context.app()->voiceStates().voiceStatesRevision() : 0; },
        [this] { rebuild(); });
    // Called here and not in the base constructor, where a call to the virtual build could not yet
    // reach this class.
    rebuild();
}

int PulseLiveSection::cardWidth() const
{
    return _context.phoneSize(272, 248);
}

qreal PulseLiveSection::stripHeight() const
{
    // The picture at 16:9, 68 px for the rest of the card, and what larger text needs on top. A
    // card width of 272 gives 153 + 68 = 221 before that extra. This divides in floating point;
    // the strip rounds up.
    return cardWidth() * 9.0 / 16.0 + 68 + pulse::extraForText(_context, 120);
}

// Picks one of three bodies: a skeleton during the first load, a quiet card when nobody is live,
// or the strip.
QWidget *PulseLiveSection::build()
{
    const PGlyph glyph = PGlyph::line(sectionLiveGlyph);
    const QString title = _context.t(u"pulseLiveNow"_s);
    const std::optional<HomePulse> &snapshot = _session->pulse();
    PlimorState *state = _context.app();
    // The skeleton needs both conditions. After a first load that failed, the section goes on
    // without a snapshot and can still show rooms from the client's own voice states.
    if (!snapshot && _session->loading())
        return new PulseCard(_context, title, glyph, pulse::skeletonBlock(_context, 2));
    const QList<PulseLive> lives = snapshot ? snapshot->lives : QList<PulseLive>();
    const QList<PulseVoice> rooms = state ? liveVoiceRooms(*state, snapshot) : QList<PulseVoice>();
    if (lives.isEmpty() && rooms.isEmpty()) {
        // Nobody live: who streamed lately and who was around.
        auto *body = new QWidget;
        body->setObjectName(u"pulse-quiet"_s);
        QVBoxLayout *layout = sectionColumn(body);
        layout->addWidget(
            pulse::spot(_context, u"assets/home/spot-live-empty.webp"_s, _context.t(u"pulseNobodyLive"_s), 72));
        // Read once, so the times in both lists below are measured from the same moment.
        const QDateTime now = pulse::now(_context);
        if (snapshot && !snapshot->recentLives.isEmpty()) {
            layout->addSpacing(12);
            layout->addWidget(pulse::subTitle(_context, _context.t(u"pulseRecentLives"_s)));
            PlimorContext *plimor = &_context;
            for (qsizetype index = 0; index < std::min<qsizetype>(snapshot->recentLives.size(), 4); ++index) {
                const PulseRecentLive &recent = snapshot->recentLives.at(index);
                // Joined from the parts that exist, so a missing title or time leaves no stray
                // separator.
                QStringList parts;
                if (!recent.title.isEmpty())
                    parts.append(recent.title);
                if (const QString ago = pulse::ago(_context, recent.endedAt, now); !ago.isEmpty())
                    parts.append(ago);
                const QString username = recent.user.username;
                layout->addWidget(pulse::personRow(_context, recent.user, parts.join(u" · "_s), [plimor, username] {
                    if (PlimorState *app = plimor->app())
                        app->notifications().openLive(username);
                }));
            }
        }
        const QList<PulseSeen> seen = state ? recentlyOnline(*state, snapshot) : QList<PulseSeen>();
        if (!seen.isEmpty()) {
            layout->addSpacing(12);
            layout->addWidget(pulse::subTitle(_context, _context.t(u"pulseRecentOnline"_s)));
            auto *people = new QWidget;
            auto *wrap = new WrapLayout(12, 8, WrapLayout::Lines::packed, people);
            for (qsizetype index = 0; index < std::min<qsizetype>(seen.size(), 8); ++index)
                wrap->addWidget(pulse::miniPerson(_context, seen.at(index).user,
                                                  pulse::ago(_context, seen.at(index).lastSeenAt, now)));
            layout->addWidget(people);
        }
        return new PulseCard(_context, title, glyph, body);
    }
    const int width = cardWidth();
    QList<QWidget *> cards;
    for (const PulseLive &live : lives)
        cards.append(sectionLiveCard(_context, live, width));
    // The cap of 10 comes after sorting, so the rooms left out are those with the fewest streams
    // and people. The streams before them are not capped.
    for (qsizetype index = 0; index < std::min<qsizetype>(rooms.size(), 10); ++index)
        cards.append(sectionVoiceCard(_context, rooms.at(index), width));
    // Stays null when the strip holds voice rooms alone, and the card then gets no button.
    QWidget *action = nullptr;
    if (!lives.isEmpty()) {
        PlimorContext *plimor = &_context;
        auto *all = new PTextButton(_context, u"pulseSeeAll"_s, [plimor] {
            if (PlimorState *app = plimor->app())
                app->navigation().open(u"explore"_s);
        });
        all->setObjectName(u"pulse-see-all"_s);
        action = all;
    }
    QScrollArea *row = sectionStrip(_context, cards, 12, stripHeight());
    row->setObjectName(u"pulse-live-sectionStrip"_s);
    return new PulseCard(_context, title, glyph, row, action);
}

PulseForYouSection::PulseForYouSection(PlimorContext &context, std::shared_ptr<HomePulseSession> session,
                                       QWidget *parent)
    : PulseSection(context, std::move(session), parent)
{
    setObjectName(u"pulse-for-you"_s);
    // The value followed has one part for each thing build reads from the state: unread counts,
    // servers, presences and relationships. A new source in build needs a part here, or its
    // changes will not show until something else rebuilds the card.
    context.watch(
        this,
        [this] {
            PlimorState *state = _context.app();
            // Both returns must have the same tuple type, since the lambda's type is deduced from
            // them; that is why the empty case spells out its types.
            if (!state)
                return std::tuple(std::optional<JsonMap>(), qint64(0), qint64(0), qint64(0));
            return std::tuple(state->unread().unreadSummary(), state->guilds().guildsRevision(),
                              state->batcher().presenceSignal(), state->directMessages().relationshipsRevision());
        },
        [this] { rebuild(); });
    rebuild();
}

// Fills one card with servers, friends and today's events. It has no skeleton or error form:
// without a snapshot the first two still come from the state, and the events read as empty.
QWidget *PulseForYouSection::build()
{
    auto *body = new QWidget;
    QVBoxLayout *layout = sectionColumn(body);
    PlimorState *state = _context.app();
    PlimorContext *plimor = &_context;
    const std::optional<HomePulse> &snapshot = _session->pulse();

    struct Unread {
        Guild guild;
        qint64 mentions;
        qint64 unread;
    };
    QList<Unread> servers;
    if (state) {
        for (const Guild &guild : state->guilds().guilds()) {
            const auto [mentions, unread] = state->rail().guildUnread(guild);
            // Either number is enough. Servers with neither are left out, and if that leaves none
            // the card says the user is caught up.
            if (mentions > 0 || unread > 0)
                servers.append(Unread{guild, mentions, unread});
        }
    }
    // Mentions outrank unread messages: a server with 1 mention and 1 unread comes before one with
    // 0 mentions and 40 unread. This has to precede the cap of five below, or the servers cut
    // could be the ones with mentions.
    std::stable_sort(servers.begin(), servers.end(), [](const Unread &a, const Unread &b) {
        if (a.mentions != b.mentions)
            return a.mentions > b.mentions;
        return a.unread > b.unread;
    });
    layout->addWidget(pulse::subTitle(_context, _context.t(u"pulseYourServers"_s)));
    if (servers.isEmpty()) {
        QLabel *caught = pulse::mutedText(_context, _context.t(u"pulseAllCaughtUp"_s));
        caught->setObjectName(u"pulse-caught-up"_s);
        caught->setContentsMargins(0, 0, 0, 4);
        layout->addWidget(caught);
    }
    for (qsizetype index = 0; index < std::min<qsizetype>(servers.size(), 5); ++index) {
        const Unread &entry = servers.at(index);
        PlimorTile::Options options;
        options.dense = !_context.mobile();
        options.contentPadding = QMargins();
        options.leading =
            new Avatar(_context, Avatar::Options{entry.guild.name(), string(entry.guild.record()[u"icon_url"]), 32});
        // Mentions hide the unread count: with 3 mentions and 40 unread the line speaks of the 3,
        // and the pill repeats that number. With no mentions the line gives the unread count and
        // there is no pill.
        options.subtitle =
            entry.mentions > 0
                ? pulse::fill(_context, u"pulseMentions"_s, entry.mentions, {{u"n"_s, QString::number(entry.mentions)}})
                : pulse::fill(_context, u"pulseUnread"_s, entry.unread, {{u"n"_s, QString::number(entry.unread)}});
        options.subtitleOneLine = true;
        if (entry.mentions > 0)
            options.trailing =
                new SectionPill(_context, QString::number(entry.mentions), QColor::fromRgba(sectionLiveRed),
                                QColor::fromRgba(sectionPaper), 12, 700, 7, 2);
        auto self = std::make_shared<QPointer<QWidget>>();
        // Copied for the handler, as the servers list ends with this call.
        const QString id = entry.guild.id();
        options.onTap = [plimor, id, self] { runInBackground(openPulseGuild(*self, plimor, id), u"pulse server"_s); };
        auto *row = new PlimorTile(_context, entry.guild.name(), options);
        *self = row;
        row->setObjectName(u"pulse-unread-"_s + id);
        layout->addWidget(row);
    }

    layout->addSpacing(12);
    layout->addWidget(pulse::subTitle(_context, _context.t(u"pulseFriendsOnline"_s)));
    QList<std::pair<PulsePerson, JsonMap>> online;
    if (state) {
        const JsonMap &presences = state->session().presences();
        for (const Json &entry : state->directMessages().relationships()) {
            const JsonMap relationship = entry.isMap() ? *entry.asMap() : JsonMap();
            // Relationships of another type are passed over, so no one but friends is listed as
            // online.
            if (string(relationship[u"type"]) != u"friend")
                continue;
            const JsonMap user = relationship[u"user"].isMap() ? *relationship[u"user"].asMap() : JsonMap();
            const Json presence = presences[string(user[u"id"])];
            const JsonMap record = presence.isMap() ? *presence.asMap() : JsonMap();
            // A friend with no presence record, or a record with no status, counts as offline and
            // is dropped by the test below.
            const QString status = record.contains(u"status"_s) ? string(record[u"status"]) : u"offline"_s;
            if (status == u"offline" || status == u"invisible")
                continue;
            online.append({PulsePerson(user), record});
        }
    }
    // Reads both the state and the snapshot, and is empty without a state, so the card then falls
    // back to the picture for no friends.
    const QList<PulseSeen> seen = state ? recentlyOnline(*state, snapshot) : QList<PulseSeen>();
    const auto openFriends = [plimor] {
        if (PlimorState *app = plimor->app())
            app->navigation().open(u"friends"_s);
    };
    if (online.isEmpty() && seen.isEmpty())
        layout->addWidget(
            pulse::spot(_context, u"assets/home/spot-friends.webp"_s, _context.t(u"homeFriendsEmpty"_s), 64));
    for (qsizetype index = 0; index < std::min<qsizetype>(online.size(), 5); ++index) {
        const auto &[person, presence] = online.at(index);
        const JsonMap activity = presence[u"activity"].isMap() ? *presence[u"activity"].asMap() : JsonMap();
        const QString game = string(activity[u"name"]);
        // The game stands in for the word "online" when the activity names one. The status goes
        // along separately, so one that differs from "online" still reaches the row.
        layout->addWidget(pulse::personRow(_context, person, game.isEmpty() ? _context.t(u"online"_s) : game,
                                           openFriends, string(presence[u"status"])));
    }
    if (!seen.isEmpty()) {
        layout->addSpacing(8);
        layout->addWidget(pulse::subTitle(_context, _context.t(u"pulseRecentOnline"_s)));
        const QDateTime now = pulse::now(_context);
        // Fewer of the recently seen when friends are online: at most 5 + 3 = 8 rows in all, or 5
        // when nobody is.
        const qsizetype limit = online.isEmpty() ? 5 : 3;
        for (qsizetype index = 0; index < std::min(seen.size(), limit); ++index)
            layout->addWidget(pulse::personRow(_context, seen.at(index).user,
                                               pulse::ago(_context, seen.at(index).lastSeenAt, now), openFriends));
    }

    layout->addSpacing(12);
    layout->addWidget(pulse::subTitle(_context, _context.t(u"pulseEventsToday"_s)));
    const QList<PulseEvent> events = snapshot ? snapshot->eventsToday : QList<PulseEvent>();
    if (events.isEmpty())
        layout->addWidget(pulse::mutedText(_context, _context.t(u"pulseEventsEmpty"_s)));
    // Shows the first four in the snapshot's order; nothing is sorted here.
    for (qsizetype index = 0; index < std::min<qsizetype>(events.size(), 4); ++index)
        layout->addWidget(pulse::eventRow(_context, events.at(index)));
    return new PulseCard(_context, _context.t(u"pulseForYou"_s), PGlyph::line(sectionForYouGlyph), body);
}

PulseTrendingSection::PulseTrendingSection(PlimorContext &context, std::shared_ptr<HomePulseSession> session,
                                           QWidget *parent)
    : PulseSection(context, std::move(session), parent)
{
    setObjectName(u"pulse-trending"_s);
    // No watch is set up, as build takes its data from the session alone, whose reports the base
    // class handles.
    rebuild();
}

// Finds the score that fills a heat bar. Servers and channels share it, so their bars can be
// compared with each other.
double PulseTrendingSection::referenceScore(const HomePulse &pulse)
{
    // Starting at 1 rules out a division by zero and keeps low scores low. Scores of 40 and 10
    // fill 1.0 and 0.25 of the bar; if the highest is 0.2 its bar fills 0.2, not the whole.
    double reference = 1.0;
    for (const PulseGuild &guild : pulse.trendingGuilds)
        reference = std::max(reference, guild.score);
    for (const PulseChannel &channel : pulse.trendingChannels)
        reference = std::max(reference, channel.score);
    return reference;
}

QWidget *PulseTrendingSection::build()
{
    const QString title = _context.t(u"pulseTrending"_s);
    const PGlyph glyph = PGlyph::line(sectionTrendingGlyph);
    const std::optional<HomePulse> &snapshot = _session->pulse();
    // Without a snapshot the card is either a skeleton, while the first load runs, or an error
    // text after it failed. A later failure leaves the snapshot in place, so the lists stay on
    // screen.
    if (!snapshot) {
        if (_session->loading())
            return new PulseCard(_context, title, glyph, pulse::skeletonBlock(_context, 4));
        QLabel *error = pulse::mutedText(_context, _context.t(u"pulseLoadError"_s));
        error->setObjectName(u"pulse-trending-error"_s);
        return new PulseCard(_context, title, glyph, error);
    }
    auto *body = new QWidget;
    QVBoxLayout *layout = sectionColumn(body);
    const double reference = referenceScore(*snapshot);
    // The picture needs both lists empty; with one of them filled, the other is left out along
    // with its heading.
    if (snapshot->trendingGuilds.isEmpty() && snapshot->trendingChannels.isEmpty())
        layout->addWidget(
            pulse::spot(_context, u"assets/home/spot-trending.webp"_s, _context.t(u"pulseTrendingEmpty"_s), 96));
    PlimorContext *plimor = &_context;
    if (!snapshot->trendingGuilds.isEmpty()) {
        layout->addWidget(pulse::subTitle(_context, _context.t(u"pulseTrendingServers"_s)));
        QList<QWidget *> cards;
        // Ranks follow the snapshot's order, from 1. They are not worked out from the scores,
        // which here serve the heat bars.
        int rank = 0;
        for (const PulseGuild &guild : snapshot->trendingGuilds) {
            ++rank;
            auto *card = new QWidget;
            QVBoxLayout *cardLayout = sectionColumn(card);
            PlimorImage::Options banner;
            if (!guild.bannerUrl.isEmpty()) {
                banner.url = guild.bannerUrl;
                banner.thumbnail = true;
            } else {
                banner.url = guild.official ? u"asset:assets/home/hero-official.webp"_s
                                            : u"asset:assets/home/hero-community.webp"_s;
                banner.width = 480;
            }
            banner.round = true;
            banner.cornerRadius = 12;
            // Chosen now and captured by value, because the error builder runs later, when this
            // loop's server is out of reach.
            const QString fallback =
                guild.official ? u"asset:assets/home/hero-official.webp"_s : u"asset:assets/home/hero-community.webp"_s;
            banner.errorBuilder = [fallback](PlimorContext &context, const QString &) -> QWidget * {
                PlimorImage::Options art;
                art.url = fallback;
                art.round = true;
                art.cornerRadius = 12;
                return new PlimorImage(context, art);
            };
            auto *image = new PlimorImage(_context, banner);
            image->setObjectName(u"pulse-trend-banner"_s);
            image->setFixedSize(220, 72);
            QColor pillFill = QColor::fromRgba(sectionInk);
            pillFill.setAlphaF(0.85);
            auto *rankPill = new SectionPill(_context, u"#"_s + QString::number(rank), pillFill,
                                             QColor::fromRgba(sectionLime), 12, 800, 7, 2);
            rankPill->setParent(image);
            rankPill->move(8, 8);
            cardLayout->addWidget(image);
            auto *text = new QVBoxLayout;
            text->setContentsMargins(10, 8, 10, 10);
            text->setSpacing(6);
            auto *nameRow = new QHBoxLayout;
            nameRow->setSpacing(6);
            nameRow->addWidget(new Avatar(_context, Avatar::Options{guild.name, guild.iconUrl, 24}));
            QLabel *name = plainLabel(_context, guild.name, _context.theme().text.bodyMedium.withWeight(700),
                                      _context.colors().onSurface);
            name->setWordWrap(false);
            nameRow->addWidget(name, 1);
            text->addLayout(nameRow);
            QString counts =
                pulse::fill(_context, u"pulseMembers"_s, guild.members, {{u"n"_s, compactCount(guild.members)}});
            // A server with no messages in the last 24 hours shows its members alone instead of a
            // zero.
            if (guild.messages24h > 0)
                counts += u" · "_s + pulse::fill(_context, u"pulseMessagesToday"_s, guild.messages24h,
                                                 {{u"n"_s, compactCount(guild.messages24h)}});
            QLabel *line = pulse::mutedText(_context, counts, 12);
            line->setWordWrap(false);
            text->addWidget(line);
            text->addSpacing(2);
            text->addWidget(new pulse::Heat(_context, guild.score / reference));
            text->addStretch(1);
            cardLayout->addLayout(text);
            auto self = std::make_shared<QPointer<QWidget>>();
            // The handler keeps the whole record, since it needs the id, the membership and the
            // JSON after the snapshot may have been replaced.
            const PulseGuild copy = guild;
            auto *tile = new pulse::Tile(
                _context, 220,
                [plimor, copy, self] {
                    // Membership is the one known when the card was built. A member goes straight
                    // to the server; anyone else gets the discovery view, placed by the tile's
                    // rectangle at the time of the tap.
                    if (copy.member) {
                        runInBackground(openPulseGuild(*self, plimor, copy.id), u"pulse trending"_s);
                        return;
                    }
                    JsonMap server = copy.json.copy();
                    // Adds the parsed member count under the name member_count, on a copy, so the
                    // captured record stays unchanged for a second tap.
                    server.insert(u"member_count"_s, copy.members);
                    runInBackground(openDiscoveryGuild(*self, plimor, server, anchorRectOf(*self)),
                                    u"pulse trending"_s);
                },
                QString::number(rank) + u", "_s + guild.name, card);
            *self = tile;
            tile->setObjectName(u"pulse-trend-guild-"_s + guild.id);
            cards.append(tile);
        }
        // Holds the 72 px banner, the lines beneath it and the extra that larger text needs. At
        // normal size, with no extra, the strip is 176 + 10 = 186 px high.
        QScrollArea *row = sectionStrip(_context, cards, 12, 176 + pulse::extraForText(_context, 110));
        row->setObjectName(u"pulse-trend-sectionStrip"_s);
        layout->addWidget(row);
    }
    if (!snapshot->trendingChannels.isEmpty()) {
        layout->addSpacing(12);
        layout->addWidget(pulse::subTitle(_context, _context.t(u"pulseTrendingChannels"_s)));
        // Six rows at most, in the snapshot's order. The reference score was still taken over the
        // full list, so a channel not shown here can be the one that sets the scale.
        for (qsizetype index = 0; index < std::min<qsizetype>(snapshot->trendingChannels.size(), 6); ++index) {
            const PulseChannel &channel = snapshot->trendingChannels.at(index);
            auto *row = new QWidget;
            auto *rowLayout = new QHBoxLayout(row);
            rowLayout->setContentsMargins(0, 6, 0, 6);
            rowLayout->setSpacing(10);
            rowLayout->addWidget(new Avatar(_context, Avatar::Options{channel.guildName, channel.guildIconUrl, 28}));
            auto *lines = new QVBoxLayout;
            lines->setSpacing(0);
            auto *top = new QHBoxLayout;
            top->setSpacing(2);
            top->addWidget(new GlyphView(PGlyph::line(sectionChannelGlyph), 14, _context.colors().onSurfaceVariant));
            QLabel *name = plainLabel(_context, channel.channelName, _context.theme().text.bodyMedium.withWeight(600),
                                      _context.colors().onSurface);
            name->setWordWrap(false);
            top->addWidget(name, 1);
            lines->addLayout(top);
            // The week's count steps in when today's is zero and the week has messages. With 0
            // today and 12 this week the row gives the 12; with 5 today it gives the 5; with 0 and
            // 0 it gives today's zero.
            const QString activity = channel.messages24h != 0 || channel.messages7d < 1
                                         ? pulse::fill(_context, u"pulseMessagesToday"_s, channel.messages24h,
                                                       {{u"n"_s, compactCount(channel.messages24h)}})
                                         : pulse::fill(_context, u"pulseMessagesWeek"_s, channel.messages7d,
                                                       {{u"n"_s, compactCount(channel.messages7d)}});
            QLabel *where = pulse::mutedText(_context, channel.guildName + u" · "_s + activity, 12);
            where->setWordWrap(false);
            where->setObjectName(u"pulse-trend-activity"_s);
            lines->addWidget(where);
            rowLayout->addLayout(lines, 1);
            rowLayout->addSpacing(2);
            auto *heat = new pulse::Heat(_context, channel.score / reference);
            // A fixed width keeps the bars the same length from row to row, so their fill can be
            // compared; the names take what is left.
            heat->setFixedWidth(64);
            rowLayout->addWidget(heat, 0, Qt::AlignVCenter);
            auto self = std::make_shared<QPointer<QWidget>>();
            const PulseChannel copy = channel;
            auto *tile = new pulse::Tile(
                _context, 0,
                [plimor, copy, self] {
                    runInBackground(
                        openPulseGuild(*self, plimor, copy.guildId, copy.channelId, false,
                                       JsonMap{{u"name"_s, copy.guildName}, {u"icon_url"_s, copy.guildIconUrl}}),
                        u"pulse channel"_s);
                },
                channel.channelName, row);
            // Opens the width limits after the tile was made with a width of 0, so the row can
            // shrink and grow with the column, unlike the 220 px server cards.
            tile->setMinimumWidth(0);
            tile->setMaximumWidth(QWIDGETSIZE_MAX);
            *self = tile;
            tile->setObjectName(u"pulse-trend-channel-"_s + channel.channelId);
            layout->addWidget(tile);
        }
    }
    return new PulseCard(_context, title, glyph, body);
}

} // namespace plimor

#include "moc_pulse_sections.cpp"
