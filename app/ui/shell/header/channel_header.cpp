/*
 * Builds the bar above the page from the navigation state: a phone header in a narrow window, a
 * friends header, or a desktop bar with icon, title, topic and tools. Nothing is updated in place.
 * A watch on the state, a change of appearance, a new page key or a window crossing the width
 * limit each lead to rebuild(), which replaces the children. Tool presses change the app state or
 * start background tasks, and the result comes back to the header through the watch.
 */
#include "ui/shell/header/channel_header.h"

#include "ui/kit/controls/glyph_view.h"

#include "core/async/async.h"
#include "data/preferences/preference_store.h"
#include "state/chat/direct_messages_state.h"
#include "state/navigation/navigation_state.h"
#include "state/plimor_state.h"
#include "state/servers/guilds_state.h"
#include "state/state_services.h"
#include "state/state_texts.h"
#include "state/voice/calls_state.h"
#include "ui/chat/channel_threads_button.h"
#include "ui/chat/channel_welcome.h"
#include "ui/chat/desktop_dm_profile.h"
#include "ui/chat/pins.h"
#include "ui/community/chat_group_settings.h"
#include "ui/kit/controls/action_runner.h"
#include "ui/kit/controls/elided_line.h"
#include "ui/kit/controls/p_icon.h"
#include "ui/kit/controls/route_icon.h"
#include "ui/kit/images/avatar.h"
#include "ui/kit/images/plimor_image.h"
#include "ui/kit/slots/shell_slot.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/kit/theme/plimor_surfaces.h"
#include "ui/shell/header/desktop_friends_header.h"
#include "ui/shell/mobile_header.h"

#include <QAbstractButton>
#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

namespace plimor {

using namespace Qt::StringLiterals;

namespace {

constexpr char32_t channelHeaderTextGlyph = 59681;
constexpr char32_t channelHeaderVoiceGlyph = 59736;
constexpr char32_t channelHeaderStageGlyph = 59699;
constexpr char32_t channelHeaderForumGlyph = 59655;
constexpr char32_t channelHeaderCallGlyph = 59710;
constexpr char32_t channelHeaderVideoGlyph = 59735;
constexpr char32_t channelHeaderPinGlyph = 59712;
constexpr char32_t channelHeaderProfileGlyph = 59731;
constexpr char32_t channelHeaderMembersGlyph = 59734;
constexpr char32_t channelHeaderSearchGlyph = 59719;

// The search field of the bar: a button that looks like one and opens the
// search page.
class HeaderSearchBox : public QAbstractButton {
public:
    // The hint serves as painted text and as accessible name, since a button painted by hand has
    // no text of its own for a screen reader. The width may move between 150 and 240 pixels while
    // the height stays at 24.
    HeaderSearchBox(PlimorContext &context, QString hint) : _context(context), _hint(std::move(hint))
    {
        setObjectName(u"channel-search"_s);
        setAccessibleName(_hint);
        setCursor(Qt::PointingHandCursor);
        setFixedHeight(24);
        setMinimumWidth(150);
        setMaximumWidth(240);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setFont(_context.font(_context.theme().text.bodySmall.withSize(12)));
    }

    const QString &hint() const { return _hint; }
    QSize sizeHint() const override { return QSize(240, 24); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(_context.surfaces().input);
        painter.drawRoundedRect(QRectF(rect()), 4, 4);
        const QColor muted = _context.colors().onSurfaceVariant;
        // The glyph is placed from the right edge and the text takes what remains. At a width of
        // 240 the glyph starts at 218 and the text runs from 8 for 204 pixels, which leaves a gap
        // of 6 between them; at the minimum of 150 the text still has 114.
        const QRect glyphBox(width() - 8 - 14, (height() - 14) / 2, 14, 14);
        const QRect textBox(8, 0, glyphBox.left() - 8 - 6, height());
        painter.setPen(muted);
        painter.setFont(font());
        // The hint is elided with the metrics of the font it is drawn in and to the same box
        // width, so a long name ends in an ellipsis before the glyph.
        painter.drawText(textBox, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                         QFontMetrics(font()).elidedText(_hint, Qt::ElideRight, textBox.width()));
        const PGlyph glyph = PGlyph::line(channelHeaderSearchGlyph);
        QFont glyphFont(glyph.family());
        glyphFont.setPixelSize(14);
        painter.setFont(glyphFont);
        painter.drawText(glyphBox, Qt::AlignCenter, glyph.text());
    }

private:
    PlimorContext &_context;
    QString _hint;
};

// The exact types are tested before voice(), so a stage or forum keeps its own glyph whatever
// voice() answers for it. Any other type that is not voice gets the text glyph.
PGlyph channelGlyph(const Channel &channel)
{
    const QString type = channel.type();
    if (type == u"stage")
        return PGlyph::line(channelHeaderStageGlyph);
    if (type == u"forum")
        return PGlyph::line(channelHeaderForumGlyph);
    if (channel.voice())
        return PGlyph::line(channelHeaderVoiceGlyph);
    return PGlyph::line(channelHeaderTextGlyph);
}

} // namespace

ChannelHeader::ChannelHeader(PlimorContext &context, std::optional<QString> page, QWidget *parent)
    : QWidget(parent),
      _context(context),
      _page(std::move(page))
{
    setObjectName(u"ChannelHeader"_s);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    rebuild();
    // A rebuild follows only when this list differs from the last one, so whatever buildBar or
    // buildTool newly reads from the state needs an entry here, or the header goes stale. Absent
    // values become empty strings, which keeps every entry at its position.
    _context.watch(
        this,
        [this] {
            PlimorState *state = _context.app();
            // The empty list differs from any list made with a state, so the header is rebuilt
            // when the state appears or goes away.
            if (!state)
                return QStringList();
            NavigationState &navigation = state->navigation();
            const std::optional<Channel> &channel = navigation.channel();
            const std::optional<Guild> &guild = navigation.guild();
            // One comparable picture of everything the header shows.
            return QStringList{QString::number(state->texts().languageRevision()),
                               channel ? channel->id() : QString(),
                               channel ? channel->name() : QString(),
                               channel ? string(channel->record()[u"icon_url"]) : QString(),
                               channel ? channel->type() : QString(),
                               channel ? channel->topic() : QString(),
                               channel ? channel->guildId() : QString(),
                               guild ? guild->name() : QString(),
                               QString::number(state->directMessages().dmsRevision()),
                               QString::number(state->guilds().guildsRevision()),
                               QString::number(state->directMessages().relationshipsRevision()),
                               resolvedPage(),
                               navigation.membersOpen() ? u"1"_s : u"0"_s,
                               dmProfileShown(state) ? u"1"_s : u"0"_s};
        },
        [this] { rebuild(); });
    // Colours and fonts are read while the widgets are built and are not part of the watched list,
    // so a change of appearance needs its own rebuild.
    connect(&_context, &PlimorContext::appearanceChanged, this, &ChannelHeader::rebuild);
}

// Passing no value hands the choice back to the state's page key. An equal value returns early,
// which spares the widgets a needless replacement.
void ChannelHeader::setPage(std::optional<QString> page)
{
    if (page == _page)
        return;
    _page = std::move(page);
    rebuild();
}

QString ChannelHeader::resolvedPage() const
{
    if (_page)
        return *_page;
    PlimorState *state = _context.app();
    return state ? state->navigation().page() : QString();
}

bool ChannelHeader::channelMode(const QString &pageKey, const std::optional<Channel> &channel)
{
    return (pageKey == u"chat" || pageKey == u"voice") && channel.has_value();
}

// The test for "dm" is a substring match, so "group_dm" gets the call buttons too. A "dm" outside
// a server yields call, video, pins, profile and search; a "group_dm" there yields call, video,
// group settings, pins, members and search; a server's text channel that is not voice yields
// threads, pins, members and search.
QStringList ChannelHeader::toolNames(const std::optional<Channel> &channel)
{
    if (!channel)
        return {};
    const QString type = channel->type();
    QStringList names;
    if (type.contains(u"dm"))
        names << u"channel-header-call"_s << u"channel-header-video"_s;
    if (!channel->voice() && !channel->guildId().isEmpty())
        names << u"ChannelThreadsButton"_s;
    if (type == u"group_dm")
        names << u"ChatGroupSettings"_s;
    names << u"channel-header-pins"_s;
    names << (type == u"dm" ? u"channel-header-profile"_s : u"channel-header-members"_s);
    names << u"channel-search"_s;
    return names;
}

// A header without a parent is its own window and counts as wide, however small it is. The limit
// itself is wide as well: 899 is narrow, 900 is not.
bool ChannelHeader::narrowWindow() const
{
    const QWidget *top = window();
    return top && top != this && top->width() < narrowWidth;
}

// The final window is known only once the header is shown, as it may have been built before it was
// placed in one. The resize filter therefore moves here from the old window to the new one, and
// the layout is built again if the width now falls on the other side of the limit.
void ChannelHeader::showEvent(QShowEvent *event)
{
    QWidget *top = window();
    if (top != _watchedWindow) {
        if (_watchedWindow)
            _watchedWindow->removeEventFilter(this);
        // Remembered even when the header is its own window, where no filter is installed; the
        // QPointer clears itself if the window is destroyed.
        _watchedWindow = top;
        if (top && top != this)
            top->installEventFilter(this);
    }
    if (narrowWindow() != _narrow)
        rebuild();
    QWidget::showEvent(event);
}

// Only crossing the limit rebuilds: going from 950 to 899 does, going on from 899 to 850 does not,
// so open widgets survive ordinary resizing. The event is passed on to the base class and still
// reaches the window.
bool ChannelHeader::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == _watchedWindow && event->type() == QEvent::Resize && narrowWindow() != _narrow)
        rebuild();
    return QWidget::eventFilter(watched, event);
}

// The old layout must be deleted before the new one is made, because a widget that already has a
// layout does not accept a second one.
void ChannelHeader::rebuild()
{
    retireChildren(this);
    delete layout();
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // Records which form is being built; showEvent and eventFilter compare against it, and
    // paintEvent uses it to decide whether to paint.
    _narrow = narrowWindow();
    PlimorState *state = _context.app();
    const QString pageKey = resolvedPage();
    const std::optional<Channel> channel = state ? state->navigation().channel() : std::nullopt;
    const bool showsChannel = channelMode(pageKey, channel);
    // Width decides first, then the page. "chat" without an open channel becomes the friends
    // header, while "voice" without one gets the desktop bar with the page's icon and title.
    if (_narrow) {
        column->addWidget(new MobileChannelHeader(_context, showsChannel));
    } else if (pageKey == u"friends" || (pageKey == u"chat" && !channel)) {
        auto *friends = new DesktopFriendsHeader(_context);
        friends->setFixedHeight(barHeight);
        column->addWidget(friends);
    } else {
        // A channel can stay open in the navigation while another page such as "search" is shown;
        // dropping it here makes the bar describe the page instead.
        column->addWidget(buildBar(pageKey, showsChannel ? channel : std::nullopt));
    }
    update();
}

QWidget *ChannelHeader::buildBar(const QString &pageKey, const std::optional<Channel> &channel)
{
    const ColorScheme &colors = _context.colors();
    auto *bar = new QWidget;
    bar->setObjectName(u"channel-header-bar"_s);
    bar->setFixedHeight(barHeight);
    auto *row = new QHBoxLayout(bar);
    // The bottom margin of 1 keeps the contents off the line that paintEvent draws along the lower
    // edge. The bar fills no background, so that line shows through it.
    row->setContentsMargins(16, 0, 8, 1);
    row->setSpacing(0);

    if (channel && isConversation(*channel)) {
        // A conversation is its people, never a text channel's "#": its
        // face leads instead.
        auto *avatar = new Avatar(_context, conversationAvatar(*channel, 25));
        avatar->setObjectName(u"channel-header-avatar"_s);
        row->addWidget(avatar, 0, Qt::AlignVCenter);
    } else {
        auto *icon = new GlyphView(channel ? channelGlyph(*channel) : routeIcon(pageKey), 21, colors.onSurfaceVariant);
        icon->setObjectName(u"channel-header-icon"_s);
        row->addWidget(icon, 0, Qt::AlignVCenter);
    }
    row->addSpacing(9);
    QString title;
    // A channel whose name is still empty shows the loading text; without a channel the page key
    // doubles as the text key of the title.
    if (channel)
        title = channel->name().isEmpty() ? _context.t(u"loading"_s) : channel->name();
    else
        title = _context.t(pageKey);
    auto *titleLine = new ElidedLine(title, _context.font(_context.theme().text.titleMedium), colors.onSurface);
    titleLine->setObjectName(u"channel-header-title"_s);
    // The title gives way to the topic and the tools only past its own width.
    titleLine->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    row->addWidget(titleLine, 0, Qt::AlignVCenter);

    const QString topic = channel ? channel->topic() : QString();
    if (!topic.isEmpty()) {
        row->addSpacing(17);
        auto *divider = new QWidget;
        divider->setFixedSize(1, 20);
        // A plain child widget paints no background unless this is set; the one-pixel divider is
        // nothing but its Window colour.
        divider->setAutoFillBackground(true);
        QPalette palette = divider->palette();
        palette.setColor(QPalette::Window, _context.colors().outlineVariant);
        divider->setPalette(palette);
        row->addWidget(divider, 0, Qt::AlignVCenter);
        row->addSpacing(17);
        auto *topicLine =
            new ElidedLine(topic, _context.font(_context.theme().text.bodySmall.withSize(13)), colors.onSurfaceVariant);
        topicLine->setObjectName(u"channel-header-topic"_s);
        topicLine->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        row->addWidget(topicLine, 1, Qt::AlignVCenter);
    } else {
        // Takes the place of the topic's stretch, so the tools stay at the right edge when there
        // is no topic.
        row->addStretch(1);
    }
    if (!channel)
        return bar;
    // The names from toolNames both order the tools and select what buildTool makes, so a name
    // added there needs a branch in buildTool as well.
    for (const QString &name : toolNames(channel)) {
        QWidget *tool = buildTool(name, *channel);
        if (name == u"channel-search") {
            row->addSpacing(8);
            // The search box shares the spare width with the topic or the stretch before it, up to
            // its own maximum; the other tools keep their natural size.
            row->addWidget(tool, 1, Qt::AlignVCenter);
            row->addSpacing(8);
        } else {
            row->addWidget(tool, 0, Qt::AlignVCenter);
        }
    }
    return bar;
}

// The callbacks hold a copy of the channel, because the reference ends with the rebuild while a
// press comes later. They ask the context for the state again at each press instead of keeping the
// pointer read here, which serves only to show the initial condition of a tool.
QWidget *ChannelHeader::buildTool(const QString &name, const Channel &channel)
{
    PlimorContext *context = &_context;
    PlimorState *state = _context.app();
    if (name == u"channel-header-call" || name == u"channel-header-video") {
        const bool video = name == u"channel-header-video";
        auto *button = new PIcon(_context, PGlyph::line(video ? channelHeaderVideoGlyph : channelHeaderCallGlyph),
                                 video ? u"videoCall"_s : u"startCall"_s, {});
        // The button is made with an empty callback and given the real one afterwards, since the
        // callback needs a guarded pointer to a button that does not exist before its
        // construction.
        QPointer<PIcon> self(button);
        button->setOnPressed([context, channel, video, self] {
            ActionFactory start = [context, channel, video]() -> QCoro::Task<> {
                if (PlimorState *app = context->app())
                    co_await app->calls().startCall(channel, video);
            };
            runInBackground(perform(self.data(), context, std::move(start)), u"startCall"_s);
        });
        button->setObjectName(name);
        return button;
    }
    if (name == u"ChannelThreadsButton")
        return new ChannelThreadsButton(_context);
    if (name == u"ChatGroupSettings")
        return new ChatGroupSettings(_context, channel);
    if (name == u"channel-header-pins") {
        auto *button = new PIcon(_context, PGlyph::line(channelHeaderPinGlyph), u"pinned"_s, {});
        QPointer<PIcon> self(button);
        button->setOnPressed([context, channel, self] {
            // The pins are shown from the button itself, so nothing is started once it has been
            // destroyed.
            if (self)
                runInBackground(showPins(self.data(), context, channel), u"showPins"_s);
        });
        button->setObjectName(name);
        return button;
    }
    if (name == u"channel-header-profile") {
        const bool shown = dmProfileShown(state);
        auto *button = new PIcon(_context, PGlyph::line(channelHeaderProfileGlyph), u"showUserProfile"_s, {}, shown);
        QPointer<PIcon> self(button);
        button->setOnPressed([context, self] {
            ActionFactory toggle = [context]() -> QCoro::Task<> {
                PlimorState *app = context->app();
                if (!app || !app->services().preferences)
                    co_return;
                // The next value is read from the app at the time of the press, not taken from the
                // look the button was built with. The write is awaited before the listeners are
                // told, so their comparison runs after the preference is stored and the rebuilt
                // button can show it.
                const bool next = !dmProfileShown(app);
                co_await app->services().preferences->setBoolean(dmProfilePreference.toString(), next);
                app->notifyListeners();
            };
            runInBackground(perform(self.data(), context, std::move(toggle)), u"dmProfile"_s);
        });
        button->setObjectName(name);
        button->setProperty("active", shown);
        return button;
    }
    if (name == u"channel-header-members") {
        const bool open = state && state->navigation().membersOpen();
        // This switch is a plain synchronous change and needs no background task. Notifying the
        // listeners lets the watch see the changed flag, and the rebuild then makes the button
        // with its new active look.
        auto *button = new PIcon(
            _context, PGlyph::line(channelHeaderMembersGlyph), u"members"_s,
            [context] {
                if (PlimorState *app = context->app()) {
                    app->navigation().setMembersOpen(!app->navigation().membersOpen());
                    app->notifyListeners();
                }
            },
            open);
        button->setObjectName(name);
        button->setProperty("active", open);
        return button;
    }
    // The search box names the server, or the conversation outside one.
    const std::optional<Guild> guild = state ? state->navigation().guild() : std::nullopt;
    // Any name not matched above ends here, so an unknown tool name would produce a second search
    // box rather than an error.
    QString hint = _context.t(u"searchIn"_s);
    hint.replace(u"{name}"_s, guild ? guild->name() : channel.name());
    auto *search = new HeaderSearchBox(_context, hint);
    // The box only opens the search page, whose field takes the focus.
    connect(search, &QAbstractButton::clicked, search, [context] {
        if (PlimorState *app = context->app())
            app->navigation().open(u"search"_s);
    });
    return search;
}

void ChannelHeader::paintEvent(QPaintEvent *)
{
    // The narrow header paints itself.
    if (_narrow)
        return;
    QPainter painter(this);
    // The page's own surface: the header stands over the page, not the window.
    painter.fillRect(rect(), _context.theme().scaffoldBackground);
    // One pixel inside the lower edge, as anything painted at height() itself would be clipped.
    painter.fillRect(QRect(0, height() - 1, width(), 1), _context.colors().outlineVariant);
}

} // namespace plimor

#include "moc_channel_header.cpp"
