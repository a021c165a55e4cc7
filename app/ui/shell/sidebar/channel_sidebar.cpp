/*
 * Shows the conversation list when no server is open and otherwise the open server's channels, in
 * a wide and a narrow layout. A watched tuple of revisions and ids leads to follow(), which
 * rebuilds the whole view when its frame hash changed and otherwise hands the list new keyed rows.
 * A row is kept while its key and revision stay the same, so what its builder captures must be
 * part of that revision. Unread changes take another path, from the outer widget's notifier
 * straight to the live rows. Expanded rosters and fold state are held by the content widget,
 * because rows come and go.
 */
#include "ui/shell/sidebar/channel_sidebar.h"

#include "core/async/async.h"
#include "core/models/permissions.h"
#include "core/rules/channel_order.h"
#include "state/chat/chat_state.h"
#include "state/chat/direct_messages_state.h"
#include "state/navigation/navigation_state.h"
#include "state/plimor_state.h"
#include "state/servers/guilds_state.h"
#include "state/servers/invites_state.h"
#include "state/session/session_state.h"
#include "state/settings/settings_state.h"
#include "state/state_services.h"
#include "state/state_texts.h"
#include "state/voice/voice_preview.h"
#include "state/voice/voice_room.h"
#include "state/voice/voice_states_state.h"
#include "ui/invites/invite_dialog.h"
#include "ui/kit/controls/action_runner.h"
#include "ui/kit/controls/official_badge.h"
#include "ui/kit/controls/p_button.h"
#include "ui/kit/controls/p_icon.h"
#include "ui/kit/controls/plain_label.h"
#include "ui/kit/controls/route_icon.h"
#include "ui/kit/images/plimor_image.h"
#include "ui/kit/layout/anchored_menus.h"
#include "ui/kit/layout/geometry_marks.h"
#include "ui/kit/layout/layout_context.h"
#include "ui/kit/layout/layouting.h"
#include "ui/kit/menus/context_region.h"
#include "ui/kit/page/lazy_rows.h"
#include "ui/kit/phone/mention_badge.h"
#include "ui/kit/slots/shell_slot.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/learning/learning_controls.h"
#include "ui/learning/learning_invitation.h"
#include "ui/servers/mobile_server_header.h"
#include "ui/servers/server_dialogs.h"
#include "ui/shell/header/server_header_button.h"
#include "ui/shell/mobile_panels.h"
#include "ui/shell/root_shortcuts.h"
#include "ui/shell/sidebar/channel_rows.h"
#include "ui/shell/sidebar/dm_rows.h"
#include "ui/shell/sidebar/sidebar_menus.h"
#include "ui/shell/window_bar.h"
#include "ui/social/new_group.h"
#include "ui/voice/mobile_voice_preview.h"
#include "ui/voice/voice_connection.h"
#include "ui/voice/voice_occupancy.h"
#include "ui/voice/voice_roster.h"

#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

namespace plimor {

using namespace Qt::StringLiterals;

namespace {

constexpr char32_t sidebarSearchGlyph = 59719;
constexpr char32_t sidebarInviteGlyph = 59733;
constexpr char32_t sidebarNewGroupGlyph = 59715;
constexpr char32_t sidebarOverviewGlyph = 59689;
constexpr char32_t sidebarEventsGlyph = 59657;
constexpr char32_t sidebarGuideGlyph = 59760;
constexpr char32_t sidebarChannelsAndRolesGlyph = 59748;
constexpr char32_t sidebarSuggestionGlyph = 59679;
constexpr char32_t sidebarMissionsGlyph = 59751;
constexpr char32_t sidebarOrvaneGlyph = 59737;
constexpr char32_t sidebarStoreGlyph = 59763;

using SidebarRowBuilder = std::function<QWidget *()>;
using SidebarRows = std::vector<LazyRows::KeyedRow>;

// A row that shows nothing of the state beyond the frame has revision 0 and
// is never built again while the frame stays.
void addRow(SidebarRows &rows, QString key, SidebarRowBuilder build, size_t revision = 0)
{
    rows.push_back({std::move(key), std::move(build), quint64(revision)});
}

// What a channel's or conversation's row shows of its record: a fresh copy
// with the same content keeps the row.
size_t recordRevision(const Channel &channel, size_t seed = 0)
{
    // The seed mixes in what the row shows besides the record, such as its selection or fold
    // state, so a change of that alone also gives a new revision.
    return qHash(Json(channel.record()), seed);
}

// A thin line in the divider colour, centred in its height.
class SidebarDivider : public QWidget {
public:
    SidebarDivider(PlimorContext &context, int height) : _context(context) { setFixedHeight(height); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(QRect(0, height() / 2, width(), 1), _context.theme().dividerColor);
    }

private:
    PlimorContext &_context;
};

// A field-like button: the conversation finder and the server search.
class SidebarFieldButton : public PControl {
public:
    // The key is kept rather than its text, and painting translates it each time, while the
    // accessible name is translated once, here. The language is part of the sidebar's frame hash,
    // so a new language makes a new button.
    SidebarFieldButton(PlimorContext &context, QString key, std::optional<PGlyph> icon, bool centred, int height,
                       Action action)
        : PControl(context, std::move(action), nullptr),
          _key(std::move(key)),
          _icon(std::move(icon)),
          _centred(centred)
    {
        setAccessibleName(context.t(_key));
        setFixedHeight(height);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

    QSize sizeHint() const override { return {120, height()}; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const PlimorContext &plimor = context();
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), 6, 6);
        painter.fillPath(path, underMouse() ? plimor.surfaces().highest : plimor.surfaces().input);
        // The text starts at 10, or at 34 behind an icon, and stops 10 before the right edge: a
        // button 200 wide with an icon leaves 156 for it.
        qreal left = 10;
        if (_icon) {
            paintGlyph(painter, QRectF(left, (height() - 16) / 2.0, 16, 16), *_icon, 16,
                       plimor.colors().onSurfaceVariant);
            left += 16 + 8;
        }
        painter.setFont(plimor.font(plimor.theme().text.bodyMedium.withSize(13)));
        painter.setPen(plimor.colors().onSurfaceVariant);
        const QRectF box(left, 0, width() - left - 10, height());
        const QString text = QFontMetricsF(painter.font()).elidedText(plimor.t(_key), Qt::ElideRight, box.width());
        painter.drawText(box, (_centred ? Qt::AlignCenter : Qt::AlignLeft | Qt::AlignVCenter), text);
    }

private:
    QString _key;
    std::optional<PGlyph> _icon;
    bool _centred;
};

QWidget *sidebarFixedSpace(int height)
{
    auto *space = new QWidget;
    space->setFixedHeight(height);
    return space;
}

QLabel *sidebarText(PlimorContext &context, const QString &text, const PTextStyle &style, QColor colour,
                    bool wrap = true)
{
    QLabel *label = plainLabel(context, text, style, colour);
    label->setWordWrap(wrap);
    return label;
}

PGlyph sidebarHomeIcon(const QString &key, bool narrow)
{
    // Three pages have icons of their own in the wide layout; other keys, and the whole narrow
    // layout, take the route's icon.
    if (!narrow) {
        if (key == u"missions")
            return PGlyph::fill(sidebarMissionsGlyph);
        if (key == u"orvane")
            return PGlyph::fill(sidebarOrvaneGlyph);
        if (key == u"store")
            return PGlyph::fill(sidebarStoreGlyph);
    }
    return routeIcon(key);
}

// The join flow outlives the tapped row, which a rebuild of the list may
// retire while the sheet is open: it runs on the window's panels.
QWidget *voicePreviewHost(QWidget *from)
{
    if (MobilePanels *panels = MobilePanels::maybeOf(from))
        return panels;
    return from->window();
}

// The phone's voice join sheet, for the server views this list places.
VoicePreviewOpener voicePreviewOpener(PlimorContext *plimor)
{
    // Handed to the narrow server header and directory, so that they open the same sheet as a
    // tapped voice row in this list. The host is looked up at the time of the call, from the
    // widget that asks.
    return [plimor](QWidget *from, const Channel &channel) {
        runInBackground(showMobileVoicePreview(voicePreviewHost(from), plimor, channel), u"voice preview"_s);
    };
}

} // namespace

ChannelSidebarContent::ChannelSidebarContent(PlimorContext &context, bool standalone, QWidget *parent)
    : QWidget(parent),
      _context(context),
      _standalone(standalone),
      _collapsed(context.app() ? context.app()->services().preferences : nullptr)
{
    setObjectName(u"channel-sidebar-content"_s);
    // Built when first shown: only then does it know its window's width,
    // and a sidebar made for a frame still being put together would
    // otherwise be built twice.
    _context.watch(
        this,
        [this] {
            PlimorState *state = _context.app();
            // Both returns must give the same tuple type, since the lambda's return type is
            // deduced: a value added below needs a matching default in this branch.
            if (!state)
                return std::tuple(qint64(0), qint64(0), QString(), QString(), qint64(0), qint64(0), 0, qint64(0),
                                  QString(), QString(), qint64(0), qint64(0), QString(), false);
            const std::optional<Guild> &guild = state->navigation().guild();
            const std::optional<Channel> &channel = state->navigation().channel();
            const std::optional<Channel> &voice = state->voice().voiceChannel();
            // A change of one of these values leads to follow(). Whatever the rows or the header
            // read while being built needs a value here, or the sidebar keeps its old look until
            // something else changes. Unread state is not among them; it reaches the rows through
            // refreshMarks().
            return std::tuple(state->texts().languageRevision(), state->guilds().guildsRevision(),
                              guild ? guild->id() : QString(), channel ? channel->id() : QString(),
                              state->directMessages().dmsRevision(), state->directMessages().relationshipsRevision(),
                              invitationCount(_context), qint64(state->invites().incomingFriendRequests()),
                              state->session().userId(), state->navigation().page(),
                              state->voiceStates().voiceStatesRevision(), state->settings().settingsRevision(),
                              voice ? voice->id() : QString(), state->guilds().can(Permissions::manageChannels));
        },
        [this] { follow(); });
    // Labels are given their colours and fonts while they are built, and the frame hash does not
    // hold those, so a change of appearance rebuilds without asking follow().
    connect(&_context, &PlimorContext::appearanceChanged, this, [this] { rebuild(); });
}

void ChannelSidebarContent::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    followWindow();
    // A view shown again keeps what it built unless the layout changed while it was hidden:
    // `_narrow` is the layout of the last build and is compared with the window's present one.
    if (_builds == 0 || _narrow != !desktopPopovers(this))
        rebuild();
}

void ChannelSidebarContent::followWindow()
{
    QWidget *top = window();
    // The context is made with the window as its parent, so the parent tells which window it
    // follows. Showing the view again in the same window keeps it; a move to another window
    // replaces it, which also ends the old connection.
    if (_layout && _layout->parent() == top)
        return;
    delete _layout;
    _layout = new LayoutContext(top);
    // The layout context lives with the window; this view may go first.
    QPointer<ChannelSidebarContent> self(this);
    connect(_layout, &LayoutContext::wideChanged, this, [self] {
        if (self)
            self->rebuild();
    });
}

// Hashes what takes a full rebuild to bring up to date: language, user, layout and some fields of
// the server's record. The open channel, the page and the channels are not in it, as rows carry
// those in their own revisions. An open server adds its id, so going from the conversations to a
// server changes the hash.
size_t ChannelSidebarContent::frame() const
{
    PlimorState *state = _context.app();
    if (!state)
        return 0;
    const std::optional<Guild> &guild = state->navigation().guild();
    size_t seed = qHashMulti(0, state->texts().languageRevision(), state->session().userId(), !desktopPopovers(this));
    if (!guild)
        return seed;
    const JsonMap &record = guild->record();
    for (const char16_t *field :
         {u"id", u"name", u"banner_url", u"verified_official", u"official", u"fan_community", u"features"})
        seed = qHash(record[QStringView(field)], seed);
    return seed;
}

void ChannelSidebarContent::follow()
{
    // A change while a button is held would take away the row that has the
    // press, and the click with it: the conversation or card would not open.
    if (QGuiApplication::mouseButtons() != Qt::NoButton) {
        // The exchange keeps a single timer pending however many changes arrive meanwhile. After
        // 50 ms follow() runs again from the top, and waits another round if a button is still
        // down.
        if (!std::exchange(_followWaits, true))
            QTimer::singleShot(50, this, [this] {
                _followWaits = false;
                follow();
            });
        return;
    }
    // `_rows` is null until the first build. The frame is compared after the wait above, so
    // several changes during one press end in a single rebuild or update.
    if (!_rows || frame() != _frame)
        rebuild();
    else
        updateRows();
}

void ChannelSidebarContent::updateRows()
{
    // Builders are made for the whole list each time, but a row that keeps its key and revision
    // keeps its widget as well.
    _rows->setKeyedRows(rowBuilders());
    // A kept row holds the record it was built with; its marks are read from
    // the record the state holds now.
    PlimorState *state = _context.app();
    if (state && state->navigation().guild()) {
        // The table by id is made once, so the pass is one walk over the channels and one over the
        // rows. A row freed meanwhile, or one whose channel has left the server, is passed over.
        QHash<QString, Channel> current;
        for (const Channel &channel : state->navigation().guild()->channels())
            current.insert(channel.id(), channel);
        for (const QPointer<ChannelRow> &row : _channelRows) {
            const auto found = row ? current.constFind(row->channel().id()) : current.cend();
            if (found != current.cend())
                row->setChannel(*found);
        }
    }
}

void ChannelSidebarContent::rebuild()
{
    ++_builds;
    _frame = frame();
    PlimorState *state = _context.app();
    // Set before the header and the rows are made, since both read `_narrow` to choose their form,
    // and showEvent() later compares it with the window.
    _narrow = !desktopPopovers(this);
    const std::optional<Guild> guild = state ? state->navigation().guild() : std::nullopt;
    // The fold state is switched to the open server first, because guildRows() asks it which
    // categories are collapsed.
    _collapsed.follow(guild ? std::optional<QString>(guild->id()) : std::nullopt);

    // The old children and layout go before the new layout is made: a QWidget takes only one
    // layout, and deleting a layout does not delete the widgets in it. The row pointers are
    // dropped as well, so later mark updates do not reach into the retired list.
    retireChildren(this);
    delete layout();
    _channelRows.clear();
    _rows = nullptr;

    auto *column = new QVBoxLayout(this);
    // The 1 at the right in the wide layout keeps the children off the pixel column where
    // paintEvent() draws the divider.
    column->setContentsMargins(0, 0, _narrow ? 0 : 1, 0);
    column->setSpacing(0);
    auto *header = new QWidget;
    header->setObjectName(u"sidebar-header"_s);
    buildHeader(header);
    column->addWidget(header);
    if (guild && !_narrow)
        column->addWidget(buildSearchRow());
    column->addWidget(new SidebarDivider(_context, 1));

    const QMargins padding = _narrow ? QMargins(0, 12, 9, 112) : QMargins(9, 12, 9, 16);
    LazyRows::Options options;
    options.padding = padding;
    _rows = new LazyRows(_context, options, rowBuilders());
    _rows->setObjectName(u"sidebar-rows"_s);
    column->addWidget(_rows, 1);

    if (guild && !_narrow) {
        PlimorContext *plimor = &_context;
        QPointer<ChannelSidebarContent> self(this);
        auto *invite = new PButton(
            _context, u"invitePeople"_s,
            [self, plimor] {
                if (self)
                    runInBackground(inviteDialog(self.data(), plimor), u"inviteDialog"_s);
            },
            PGlyph::line(sidebarInviteGlyph), true);
        invite->setObjectName(u"sidebar-invite"_s);
        auto *foot = layout::Column{invite}.padding(QMargins(9, 8, 9, 10)).emerge();
        column->addWidget(foot);
    }
    if (_standalone && !_narrow) {
        column->addWidget(new DesktopVoiceConnection(_context));
        // Leaves room of 68 times the desktop scale at the bottom: a scale of 1.25 gives 85.
        column->addWidget(sidebarFixedSpace(int(std::round(68 * PDesktopMetrics::scale(_context)))));
    }
    update();
}

// Fills the holder in one of four ways, by layout and by whether a server is open. The first three
// return early, so everything from the ServerHeaderButton on is for a server in the wide layout.
void ChannelSidebarContent::buildHeader(QWidget *holder)
{
    PlimorState *state = _context.app();
    const std::optional<Guild> guild = state ? state->navigation().guild() : std::nullopt;
    const ColorScheme &colors = _context.colors();
    PlimorContext *plimor = &_context;
    QPointer<ChannelSidebarContent> self(this);
    auto *column = new QVBoxLayout(holder);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    if (!guild) {
        if (!_narrow) {
            auto *find =
                new SidebarFieldButton(_context, u"findOrStartConversation"_s, std::nullopt, true, 30, [self, plimor] {
                    if (self)
                        runInBackground(showQuickSwitch(self.data(), plimor), u"quick switch"_s);
                });
            find->setObjectName(u"find-conversation"_s);
            auto *bar = layout::Column{find}.padding(QMargins(10, 9, 10, 9)).emerge();
            bar->setFixedHeight(48);
            column->addWidget(bar);
            return;
        }
        PTextStyle titleStyle = _context.theme().text.titleLarge.withSize(22).withWeight(700);
        QLabel *title = sidebarText(_context, _context.t(u"directMessages"_s), titleStyle, colors.onSurface);
        title->setObjectName(u"sidebar-title"_s);
        // A long translation may wrap, but not past two lines: a line height of 26.4 gives a limit
        // of 53.
        title->setMaximumHeight(int(std::ceil(QFontMetricsF(_context.font(titleStyle)).height() * 2)));
        auto *add = new PIcon(_context, PGlyph::line(sidebarNewGroupGlyph), u"newGroup"_s, [self, plimor] {
            if (self)
                runInBackground(newGroup(self.data(), plimor), u"newGroup"_s);
        });
        auto *bar = layout::Row{layout::Expanded{title}, layout::Aligned{add, Qt::AlignVCenter}}
                        .padding(QMargins(16, 0, 12, 0))
                        .emerge();
        bar->setFixedHeight(64);
        column->addWidget(bar);
        return;
    }
    if (_narrow) {
        column->addWidget(new MobileServerHeader(_context, *guild, voicePreviewOpener(plimor)));
        return;
    }
    column->addWidget(new ServerHeaderButton(_context, *guild));
    const QString banner = string(guild->record()[u"banner_url"]);
    if (!banner.isEmpty()) {
        PlimorImage::Options options;
        options.url = banner;
        options.height = 96;
        options.fit = BoxFit::cover;
        auto *picture = new PlimorImage(_context, options);
        picture->setObjectName(u"sidebar-banner"_s);
        picture->setFixedHeight(96);
        if (guild->verifiedOfficial()) {
            auto *bannerBox = new QWidget;
            bannerBox->setFixedHeight(96);
            auto *mark = new OfficialBadge(_context, _context.t(u"officialCommunity"_s), 20);
            mark->setObjectName(u"sidebar-official"_s);
            layout::stack(bannerBox, {picture});
            // The mark is a child of the box but not part of the stack, so the place set by hand
            // holds: 8 from the left, with its top at 96 - 28 = 68.
            mark->setParent(bannerBox);
            // The seal sits on the banner's corner by design.
            markOverlay(mark);
            mark->move(8, 96 - 28);
            column->addWidget(bannerBox);
        } else {
            column->addWidget(picture);
        }
    }
    if (guild->fanCommunity()) {
        QLabel *caption = sidebarText(_context, _context.t(u"fanCommunity"_s),
                                      _context.theme().text.labelSmall.withSize(11), colors.secondary);
        caption->setObjectName(u"sidebar-fan-community"_s);
        caption->setContentsMargins(12, 4, 12, 4);
        column->addWidget(caption);
    }
}

// The invite dialog is opened from this widget, so that callback checks whether the widget still
// exists. Search and events need only the context, and look up the state when they are pressed.
QWidget *ChannelSidebarContent::buildSearchRow()
{
    PlimorContext *plimor = &_context;
    QPointer<ChannelSidebarContent> self(this);
    // The row only opens the search page, whose field takes the focus.
    auto *search = new SidebarFieldButton(_context, u"search"_s, PGlyph::line(sidebarSearchGlyph), false, 32, [plimor] {
        if (PlimorState *app = plimor->app())
            app->navigation().open(u"search"_s);
    });
    search->setObjectName(u"sidebar-search"_s);
    auto *invite = new PIcon(_context, PGlyph::line(sidebarInviteGlyph), u"invitePeople"_s, [self, plimor] {
        if (self)
            runInBackground(inviteDialog(self.data(), plimor), u"inviteDialog"_s);
    });
    auto *events = new PIcon(_context, PGlyph::line(sidebarEventsGlyph), u"events"_s, [plimor] {
        if (PlimorState *state = plimor->app())
            state->navigation().open(u"events"_s);
    });
    return layout::Row{layout::Expanded{search}, layout::Aligned{invite, Qt::AlignVCenter},
                       layout::Aligned{events, Qt::AlignVCenter}}
        .spacing(4)
        .padding(QMargins(9, 0, 9, 8))
        .emerge();
}

// Describes the list without building its widgets: an entry holds a key, a revision and a function
// that makes the row. Without a state the list is empty.
SidebarRows ChannelSidebarContent::rowBuilders()
{
    SidebarRows rows;
    PlimorState *state = _context.app();
    if (!state)
        return rows;
    if (_narrow) {
        PlimorContext *plimor = &_context;
        addRow(rows, u"learning-invitation"_s, [plimor] { return new LearningInvitation(*plimor); });
    }
    // guildRows() dereferences the open server without a check of its own, so it may be called
    // only in this branch.
    if (state->navigation().guild())
        guildRows(rows);
    else
        directMessageRows(rows);
    return rows;
}

// The wide layout closes the open channel and server before it opens the page; the narrow one
// keeps them and turns the panels to index 0 instead. `row` serves only to find those panels.
void ChannelSidebarContent::openHomePage(const QString &key, QWidget *row)
{
    PlimorState *state = _context.app();
    if (!state)
        return;
    if (!_narrow) {
        state->navigation().setChannel(std::nullopt);
        state->navigation().setGuild(std::nullopt);
        state->navigation().open(key);
        return;
    }
    state->navigation().open(key);
    if (MobilePanels *panels = MobilePanels::maybeOf(row))
        panels->showPanel(0);
}

void ChannelSidebarContent::directMessageRows(SidebarRows &rows)
{
    PlimorState *state = _context.app();
    PlimorContext *plimor = &_context;
    const bool narrow = _narrow;
    QPointer<ChannelSidebarContent> self(this);
    const QString page = state->navigation().page();
    const QStringList keys{u"home"_s,   u"friends"_s, u"learn"_s,
                           u"orvane"_s, u"store"_s,   narrow ? u"inbox"_s : u"missions"_s};
    for (const QString &key : keys) {
        int badge = 0;
        if (key == u"friends")
            badge = int(state->invites().incomingFriendRequests());
        else if (key == u"inbox")
            badge = invitationCount(_context);
        // The badge and the selection are captured by value, so both are hashed into the revision.
        // When the friend requests go from 2 to 3, that row is built again with the new number
        // while the other home rows stay.
        const bool selected = page == key;
        addRow(
            rows, u"home-"_s + key,
            [self, plimor, key, narrow, badge, selected] {
                NavRow::Options options;
                options.icon = sidebarHomeIcon(key, narrow);
                options.label = plimor->t(key);
                options.selected = selected;
                options.narrow = narrow;
                if (badge > 0)
                    options.trailing = new MentionBadge(*plimor, badge);
                // The row is made with an empty action and gets its real one afterwards, because
                // the action needs a pointer to the row itself to find the panels it sits in.
                auto *row = new NavRow(*plimor, options, {});
                row->setObjectName(u"home-row-"_s + key);
                QPointer<NavRow> target(row);
                row->setOnPressed([self, key, target] {
                    if (self)
                        self->openHomePage(key, target);
                });
                auto *learning = new LearningTarget(*plimor, key, row);
                learning->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
                return learning;
            },
            qHashMulti(0, badge, selected));
    }
    if (narrow) {
        addRow(rows, u"space"_s, [] { return sidebarFixedSpace(25); });
        addRow(rows, u"title"_s, [plimor] {
            PTextStyle style = plimor->theme().text.labelSmall.withSize(10).withWeight(700);
            style.letterSpacing = 1.2;
            QLabel *caption = sidebarText(*plimor, plimor->t(u"directMessages"_s).toUpper(), style,
                                          plimor->colors().onSurfaceVariant);
            caption->setContentsMargins(16, 0, 8, 6);
            return caption;
        });
    } else {
        addRow(rows, u"divider"_s, [plimor] { return new SidebarDivider(*plimor, 20); });
        addRow(rows, u"title"_s, [self, plimor] {
            QLabel *title = sidebarText(*plimor, plimor->t(u"directMessages"_s),
                                        plimor->theme().text.labelLarge.withSize(12).withWeight(600),
                                        plimor->colors().onSurfaceVariant, false);
            auto *add = new PIcon(
                *plimor, PGlyph::line(sidebarNewGroupGlyph), u"newGroup"_s,
                [self, plimor] {
                    if (self)
                        runInBackground(newGroup(self.data(), plimor), u"newGroup"_s);
                },
                false, std::nullopt, 16);
            add->setObjectName(u"sidebar-new-group"_s);
            QWidget *row = layout::Row{layout::Expanded{title}, layout::Aligned{add, Qt::AlignVCenter}}
                               .padding(QMargins(8, 0, 4, 0))
                               .emerge();
            row->setFixedHeight(32);
            return row;
        });
    }
    const std::optional<Channel> &open = state->navigation().channel();
    const QString openId = open ? open->id() : QString();
    for (const Channel &channel : state->directMessages().dms()) {
        // Selection is the seed of the row's revision, so going from one conversation to another
        // rebuilds the row that was left and the one that was entered, and keeps the others.
        const bool selected = channel.id() == openId;
        addRow(
            rows, u"dm-"_s + channel.id(),
            [plimor, channel, narrow, selected]() -> QWidget * {
                if (narrow)
                    return narrowConversationRow(*plimor, channel, selected);
                return withPersonMenu(*plimor, channel, new DesktopDmRow(*plimor, channel, selected), false);
            },
            recordRevision(channel, selected));
    }
}

void ChannelSidebarContent::guildRows(SidebarRows &rows)
{
    PlimorState *state = _context.app();
    PlimorContext *plimor = &_context;
    const Guild guild = *state->navigation().guild();
    const bool narrow = _narrow;
    QPointer<ChannelSidebarContent> self(this);
    if (!narrow) {
        // Also passed as the row's revision, 0 or 1, so the row is built again when the overview
        // page is opened or left.
        const bool overview = state->navigation().page() == u"guildOverview";
        const auto pageRow = [plimor, narrow](const QString &key, PGlyph icon, bool selected) {
            NavRow::Options options;
            options.icon = icon;
            options.label = plimor->t(key);
            options.selected = selected;
            options.narrow = narrow;
            auto *row = new NavRow(*plimor, options, [plimor, key] {
                if (PlimorState *current = plimor->app())
                    current->navigation().open(key);
            });
            row->setObjectName(u"page-row-"_s + key);
            return row;
        };
        addRow(
            rows, u"page-guildOverview"_s,
            [pageRow, overview] { return pageRow(u"guildOverview"_s, PGlyph::line(sidebarOverviewGlyph), overview); },
            overview);
        // The description is not part of the frame hash, so its row carries a hash of the text. An
        // empty description has no row.
        const QString description = string(guild.record()[u"description"]);
        if (!description.isEmpty()) {
            addRow(
                rows, u"description"_s,
                [plimor, description] {
                    QLabel *text = sidebarText(*plimor, description, plimor->theme().text.bodySmall.withSize(12),
                                               plimor->colors().onSurfaceVariant);
                    text->setObjectName(u"sidebar-description"_s);
                    text->setContentsMargins(9, 4, 9, 4);
                    return text;
                },
                qHash(description));
        }
        addRow(rows, u"page-events"_s,
               [pageRow] { return pageRow(u"events"_s, PGlyph::line(sidebarEventsGlyph), false); });
    } else {
        // false comes first, so the server guide stands above channels and roles. The flag is also
        // passed on to the directory that the row opens.
        for (const bool channels : {false, true}) {
            const QString key = channels ? u"channelsAndRoles"_s : u"serverGuide"_s;
            const PGlyph icon = PGlyph::fill(channels ? sidebarChannelsAndRolesGlyph : sidebarGuideGlyph);
            addRow(rows, u"page-"_s + key, [plimor, key, icon, channels] {
                NavRow::Options options;
                options.icon = icon;
                options.label = plimor->t(key);
                options.wrap = true;
                options.narrow = true;
                auto *row = new NavRow(*plimor, options, {});
                QPointer<NavRow> target(row);
                // The server as it is now: the row outlives changes of its record.
                row->setOnPressed([plimor, target, channels] {
                    PlimorState *current = plimor->app();
                    if (target && current && current->navigation().guild())
                        runInBackground(showMobileServerDirectory(target.data(), plimor, *current->navigation().guild(),
                                                                  channels, voicePreviewOpener(plimor)),
                                        u"server directory"_s);
                });
                row->setObjectName(u"page-row-"_s + key);
                return row;
            });
        }
        addRow(rows, u"suggestions-divider"_s, [plimor] { return new SidebarDivider(*plimor, 24); });
        addRow(rows, u"suggestions"_s, [plimor] {
            QLabel *heading =
                sidebarText(*plimor, plimor->t(u"suggestions"_s),
                            plimor->theme().text.titleMedium.withSize(15).withWeight(600), plimor->colors().onSurface);
            heading->setContentsMargins(9, 0, 9, 4);
            return heading;
        });
        // Suggests one channel at most: the first text or announcement channel in the order
        // guild.channels() gives, not in the order of the list below. Given a voice channel, a
        // category and then two text channels, the first of the two is taken.
        for (const Channel &channel : guild.channels()) {
            const QString type = channel.type();
            if (type != u"text" && type != u"announcement")
                continue;
            // The key has a prefix of its own because the same channel can also appear further
            // down under `channel-`.
            addRow(
                rows, u"suggestion-"_s + channel.id(),
                [self, channel]() -> QWidget * { return self ? self->channelRow(channel, true) : nullptr; },
                recordRevision(channel));
            break;
        }
        addRow(rows, u"channels-divider"_s, [plimor] { return new SidebarDivider(*plimor, 24); });
    }
    addRow(rows, u"space"_s, [] { return sidebarFixedSpace(14); });
    const std::optional<Channel> &open = state->navigation().channel();
    const QString openId = open ? open->id() : QString();
    // Mixed into the revision of the category rows: a header decides in its constructor whether it
    // has the new-channel button, so a change of this right has to produce a new header.
    const bool manages = state->guilds().can(Permissions::manageChannels);
    const QHash<QString, JsonList> &voiceStates = state->voiceStates().voiceStates();
    for (const Channel &channel : orderedChannels(guild)) {
        if (channel.type() == u"category") {
            // The fold state is in the revision too, or a kept header would go on showing the old
            // chevron.
            addRow(
                rows, u"category-"_s + channel.id(),
                [self, channel]() -> QWidget * { return self ? self->categoryHeader(channel) : nullptr; },
                recordRevision(channel, qHashMulti(0, _collapsed.contains(channel.id()), manages)));
            continue;
        }
        // Children of a collapsed category are left out of the list altogether, together with
        // their voice rosters, and this includes the open channel. A channel without a parent_id
        // skips the lookup and is listed.
        const Json &parent = channel.record()[u"parent_id"];
        if (!parent.isMissing() && _collapsed.contains(string(parent)))
            continue;
        addRow(
            rows, u"channel-"_s + channel.id(),
            [self, channel]() -> QWidget * { return self ? self->channelRow(channel, false) : nullptr; },
            recordRevision(channel, channel.id() == openId));
        if (!channel.voice())
            continue;
        // value() gives an empty list for a channel without voice states, so the roster row exists
        // all the same and is built again once the list changes.
        const JsonList members = voiceStates.value(channel.id());
        addRow(
            rows, u"roster-"_s + channel.id(),
            [self, plimor, channel, members, narrow]() -> QWidget * {
                if (!self)
                    return nullptr;
                PlimorState *current = plimor->app();
                VoiceRoster::Options options;
                options.moreLabel = [plimor](int hidden) { return plimor->t(u"voiceRosterMore"_s, hidden); };
                options.collapseLabel = plimor->t(u"voiceRosterCollapse"_s);
                options.translate = [plimor](const QString &key) { return plimor->t(key); };
                options.touchLayout = narrow;
                options.collapsedCount = 5;
                Clock &clock = current ? *current->services().clock : Clock::instance();
                auto *roster = new VoiceRoster(*plimor, voiceRosterEntries(*plimor, members), options, clock);
                roster->setObjectName(u"voice-roster-"_s + channel.id());
                // The roster is built again for every change of its channel's
                // voice states: an expanded one stays so.
                const QString id = channel.id();
                roster->setExpanded(self->_expandedRosters.contains(id));
                // Connected after setExpanded(), so restoring the state does not report back into
                // the set it was read from. The sidebar is the connection's context, which ends
                // the connection when the sidebar goes.
                connect(roster, &VoiceRoster::expandedChanged, self.data(), [self, id](bool expanded) {
                    if (!self)
                        return;
                    if (expanded)
                        self->_expandedRosters.insert(id);
                    else
                        self->_expandedRosters.remove(id);
                });
                return roster;
            },
            qHash(Json(members)));
    }
}

// Makes the row for a channel, either for the channel list or as the narrow layout's suggestion. A
// suggestion is not marked as open, gets no context menu and is not kept in `_channelRows`, so
// refreshMarks() passes it by.
QWidget *ChannelSidebarContent::channelRow(const Channel &channel, bool suggestion)
{
    PlimorState *state = _context.app();
    const std::optional<Channel> &open = state ? state->navigation().channel() : std::nullopt;
    const bool selected = !suggestion && open && open->id() == channel.id();
    QPointer<ChannelSidebarContent> self(this);
    auto *row = new ChannelRow(_context, channel, _narrow, selected, {});
    QPointer<ChannelRow> target(row);
    // The row's own record: a kept row is handed the state's current one.
    row->setOnPressed([self, target] {
        if (self && target)
            self->openChannel(target->channel(), target);
    });
    if (suggestion) {
        row->setObjectName(u"suggestion-row-"_s + channel.id());
        return row;
    }
    if (channel.voice()) {
        PlimorContext *plimor = &_context;
        connect(row, &NavRow::approached, row, [plimor] {
            if (PlimorState *current = plimor->app())
                runInBackground(current->voicePreview().warmVoiceConnection(), u"voice warm-up"_s);
        });
    }
    // Rows scrolled out are freed; their entries go before the list grows.
    if (_channelRows.size() >= 64)
        std::erase_if(_channelRows, [](const QPointer<ChannelRow> &held) { return held.isNull(); });
    // The 64 above is not a cap: of 64 entries with 40 still alive, 24 are dropped and this makes
    // 41, but 64 live rows all stay and the vector grows to 65.
    _channelRows.push_back(row);
    PlimorContext *plimor = &_context;
    // The callback works out the entries from the record the row holds at that time, and gives an
    // empty list once the row has gone.
    return new ContextRegion(
        _context, _narrow,
        [plimor, target] { return target ? channelMenu(*plimor, target, target->channel()) : QList<MenuAction>(); },
        row);
}

// The menu callback holds the category's record from the time of building. A changed record gives
// the row a new revision, and with it a new header and callback.
QWidget *ChannelSidebarContent::categoryHeader(const Channel &category)
{
    QPointer<ChannelSidebarContent> self(this);
    const QString id = category.id();
    auto *header = new CategoryHeader(_context, category, _narrow, _collapsed.contains(id), [self, id] {
        if (self)
            self->toggleCategory(id);
    });
    QPointer<CategoryHeader> target(header);
    PlimorContext *plimor = &_context;
    auto *region = new ContextRegion(
        _context, _narrow,
        [plimor, target, category] { return target ? categoryMenu(*plimor, target, category) : QList<MenuAction>(); },
        header);
    region->setContentsMargins(0, 6, 0, 2);
    return region;
}

// A voice channel tapped in the narrow layout opens the join sheet, unless the user is already
// connected to that channel. Otherwise the panels, where there are any, turn to index 0 and the
// channel is selected through perform().
void ChannelSidebarContent::openChannel(const Channel &channel, QWidget *row)
{
    PlimorState *state = _context.app();
    if (!state)
        return;
    if (_narrow && channel.voice()) {
        const std::optional<Channel> &connected = state->voice().voiceChannel();
        // Being connected to a different voice channel does not count, so switching between two
        // goes through the sheet as well.
        if (!connected || connected->id() != channel.id()) {
            runInBackground(showMobileVoicePreview(voicePreviewHost(row), &_context, channel), u"voice preview"_s);
            return;
        }
    }
    if (MobilePanels *panels = MobilePanels::maybeOf(row))
        panels->showPanel(0);
    // The action holds its own copy of the channel, because the row that passed it in may be gone
    // before the selection is done.
    const ActionFactory action = [state, channel]() -> QCoro::Task<> { co_await state->chat().selectChannel(channel); };
    runInBackground(perform(row, &_context, action), u"channel"_s);
}

void ChannelSidebarContent::toggleCategory(const QString &categoryId)
{
    _collapsed.toggle(categoryId);
    if (!_rows)
        return;
    // Only the list changes; the header and the scroll position stay.
    QScrollArea *area = _rows->scrollArea();
    const int scrolled = area ? area->verticalScrollBar()->value() : 0;
    _rows->setKeyedRows(rowBuilders());
    // The scroll bar limits the value to its range, so a position past the end of a shortened list
    // becomes the last one possible.
    if (area)
        area->verticalScrollBar()->setValue(scrolled);
}

// Runs for unread changes and touches neither the frame nor the list. Entries of freed rows are
// null and skipped; a row built later reads its marks in its constructor, so it misses nothing.
void ChannelSidebarContent::refreshMarks()
{
    for (const QPointer<ChannelRow> &row : _channelRows)
        if (row)
            row->refreshMarks();
}

void ChannelSidebarContent::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (_narrow) {
        // The list panel's top-left corner is rounded.
        QPainterPath path;
        const QRectF box(rect());
        path.moveTo(box.left(), box.bottom() + 1);
        path.lineTo(box.left(), box.top() + 16);
        // The arc turns clockwise from the left edge at y = 16 to the top edge at x = 16, a
        // quarter circle of radius 16. The corner outside it is not painted, so what lies behind
        // shows there.
        path.arcTo(QRectF(box.left(), box.top(), 32, 32), 180, -90);
        path.lineTo(box.right() + 1, box.top());
        path.lineTo(box.right() + 1, box.bottom() + 1);
        path.closeSubpath();
        painter.fillPath(path, _context.surfaces().low);
        return;
    }
    painter.fillRect(rect(), _context.surfaces().low);
    painter.fillRect(QRect(width() - 1, 0, 1, height()), _context.theme().dividerColor);
}

ChannelSidebar::ChannelSidebar(PlimorContext &context, bool standalone, QWidget *parent) : QWidget(parent)
{
    setObjectName(u"ChannelSidebar"_s);
    setProperty("standalone", standalone);
    _content = new ChannelSidebarContent(context, standalone, this);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(_content);
    if (PlimorState *state = context.app()) {
        QPointer<ChannelSidebarContent> content(_content);
        // The notifier works only as long as the object that addNotifier() returns, so that object
        // is kept in a member. The guarded pointer covers a signal that comes after the content
        // has gone. A sidebar made without a state has no such watch.
        _unreadWatch = state->batcher().bindableUnreadSignal().addNotifier([content] {
            if (content)
                content->refreshMarks();
        });
    }
}

} // namespace plimor

#include "moc_channel_sidebar.cpp"
