/*
 * Shows a person's profile as a popover, an embedded panel, a full dialog or a preview, chosen by
 * the options. The card first draws the record it was given, then load() fetches the full one,
 * merges it and rebuilds; shownUser() is where the rest of the code learns which of the two
 * counts. A rebuild replaces the body whole, while the note and the action row below it are made
 * once and stay. Presence changes bypass the rebuild and go straight to the header. Each change of
 * content ends in relayoutSurface(), which settles the size before the scroll bar is decided.
 */
#include "ui/people/user_profile_card.h"

#include "ui/people/profile_views.h"

#include "ui/kit/controls/glyph_view.h"

#include "core/async/async.h"
#include "core/json/readers.h"
#include "data/http/api_path.h"
#include "data/http/http_api.h"
#include "state/navigation/navigation_state.h"
#include "state/plimor_state.h"
#include "state/servers/guilds_state.h"
#include "state/session/session_state.h"
#include "state/state_services.h"
#include "state/state_texts.h"
#include "ui/kit/controls/action_runner.h"
#include "ui/kit/controls/date_patterns.h"
#include "ui/kit/controls/glyph.h"
#include "ui/kit/controls/p_button.h"
#include "ui/kit/controls/p_icon.h"
#include "ui/kit/controls/p_text_button.h"
#include "ui/kit/controls/plimor_dialog.h"
#include "ui/kit/controls/tag.h"
#include "ui/kit/controls/verified_adult_badge.h"
#include "ui/kit/layout/wrap_layout.h"
#include "ui/kit/menus/anchored_menu_route.h"
#include "ui/kit/menus/p_menu_host.h"
#include "ui/kit/menus/p_menu_panel.h"
#include "ui/kit/slots/shell_slot.h"
#include "ui/kit/theme/colour_rules.h"
#include "ui/kit/theme/p_menu_colors.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/people/open_dm.h"
#include "ui/people/profile_card_parts.h"
#include "ui/people/user_actions.h"
#include "ui/people/user_badges.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <cmath>

namespace plimor {

using namespace Qt::StringLiterals;

namespace {

constexpr char32_t cardMoreGlyph = 59705;
constexpr char32_t cardProfileGlyph = 59731;
constexpr char32_t cardCalendarGlyph = 59657;
// Shared by the details, the action row and the bottom of the column, so that their edges line up.
constexpr int cardPadding = 12;

// The more menu's own actions and the actions it leaves to other places.
const QStringList &cardFriendActionIds()
{
    // These ids are matched against those userContextActions() hands out; an action whose id is in
    // neither this list nor the safety list does not appear in the card's menu. The order here has
    // no effect on the order of the rows.
    static const QStringList ids{u"addFriend"_s, u"removeFriend"_s, u"cancelFriendRequest"_s, u"accept"_s,
                                 u"reject"_s,    u"muteUser"_s,     u"unmuteUser"_s,          u"copyId"_s};
    return ids;
}

const QStringList &cardSafetyActionIds()
{
    static const QStringList ids{u"report"_s, u"block"_s, u"unblock"_s};
    return ids;
}

// Everything is taken by value because the coroutine goes on after openMoreMenu() has returned,
// when references to its locals would be dead.
QCoro::Task<> cardOpenMenu(QRectF anchor, MenuBuilder builder, QPointer<QWidget> window, PlimorContext *plimor,
                           AnchoredMenuOptions options)
{
    co_await showAnchoredMenu(anchor, std::move(builder), window, plimor, options);
}

DialogRoute *cardEnclosingDialog(QWidget *widget)
{
    // The search begins with the widget itself and goes up through its parents, so the nearest
    // dialog wins.
    for (QWidget *ancestor = widget; ancestor; ancestor = ancestor->parentWidget())
        if (auto *route = qobject_cast<DialogRoute *>(ancestor))
            return route;
    return nullptr;
}

} // namespace

QString UserProfileCard::noteKey(const QString &viewerId, const QString &userId)
{
    return ProfileNote::key(viewerId, userId);
}

// Sets up the parts that outlast a rebuild. The note is left out of previews and the full layout,
// and the action row also out of embedded cards. The options are read here once for those parts,
// so their presence does not change later.
UserProfileCard::UserProfileCard(PlimorContext &context, User user, Options options, QWidget *parent)
    : QWidget(parent),
      _context(context),
      _user(std::move(user)),
      _options(std::move(options))
{
    setObjectName(u"user-profile-card"_s);
    setFixedWidth(cardWidth());
    // The width is fixed but the height may shrink below the hint, in which case the scroll area
    // takes up the difference.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);

    _scroll = new QScrollArea(this);
    _scroll->setObjectName(u"user-card"_s);
    _scroll->setFrameShape(QFrame::NoFrame);
    _scroll->setWidgetResizable(true);
    _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _scroll->setAutoFillBackground(false);
    _scroll->viewport()->setAutoFillBackground(false);
    auto *content = new QWidget;
    _column = new QVBoxLayout(content);
    _column->setContentsMargins(0, 0, 0, cardPadding);
    _column->setSpacing(0);
    _scroll->setWidget(content);
    // After setWidget, which turns the fill on: the card paints its own.
    content->setAutoFillBackground(false);
    auto *frame = new QVBoxLayout(this);
    // The popover keeps 1 px free on each side for the outline that paintEvent() draws; an
    // embedded card has no outline. contentHeight(), sizeHint() and updateScrolling() repeat this
    // number and must agree with it.
    const int border = _options.embedded ? 0 : 1;
    frame->setContentsMargins(border, border, border, border);
    frame->addWidget(_scroll);

    if (!_options.preview && !_options.full) {
        _note = new ProfileNote(_context);
        connect(_note, &ProfileNote::resized, this, [this] { relayoutSurface(); });
        _column->addWidget(_note);
    }
    if (!_options.preview && !_options.full && !_options.embedded) {
        _actionRow = buildActionRow();
        _column->addWidget(_actionRow);
    }
    initializeUser();
    // The presence subscription belongs to one state object, so it is made again when the
    // context's state is replaced. The direct call below makes the first one.
    _context.watch(
        this, [this] { return _context.app(); }, [this] { followPresence(); });
    followPresence();
}

// The note saves what is pending when it goes with the card.
UserProfileCard::~UserProfileCard() = default;

int UserProfileCard::cardWidth() const
{
    if (_options.full)
        return 600;
    return _options.embedded ? 339 : 300;
}

// A preview keeps to the record it was given, and other cards use it until a reply has been
// loaded. The result refers to the card's own data, so code that runs after the card may have
// changed or gone must take a copy, as moreActions() and message() do.
const User &UserProfileCard::shownUser() const
{
    return (_options.preview || !_loaded) ? _user : *_loaded;
}

void UserProfileCard::setUser(User user)
{
    // Compared before the move below, which replaces the id it is compared with.
    const bool samePerson = user.id() == _user.id();
    _user = std::move(user);
    if (samePerson) {
        rebuild();
        return;
    }
    // The loaded record belongs to the previous person and would win in shownUser(), so it has to
    // go before the rebuild. For the same person it stays, and no new request is sent.
    _loaded.reset();
    initializeUser();
}

void UserProfileCard::initializeUser()
{
    PlimorState *state = _context.app();
    const std::optional<User> viewer = state ? state->session().user() : std::nullopt;
    // The viewer is remembered as it is at the time of the request, with an empty id for a
    // signed-out session, so that load() can tell whether the account has changed since.
    const QString viewerId = viewer ? viewer->id() : QString();
    // The note being typed is saved under the person it was typed about.
    if (_note)
        _note->open(_user.id());
    // Drawn before the request starts, so the card has content while the reply is on its way.
    rebuild();
    if (!_options.preview && state)
        runInBackground(load(this, state, _user.id(), viewerId), u"profile card"_s);
}

// Static and holding a QPointer, because the card can be closed while the request runs. Nothing of
// the card may be touched after the wait until that pointer has been checked.
QCoro::Task<> UserProfileCard::load(QPointer<UserProfileCard> self, PlimorState *state, QString userId,
                                    QString viewerId)
{
    try {
        const Json reply = co_await state->services().rest().request(HttpMethod::Get, apiPathOf(u"users"_s, userId));
        if (!self)
            co_return;
        const JsonMap record = object(reply);
        // A reply for another person (the card moved on) or for another
        // signed-in account is stale.
        const std::optional<User> viewer = state->session().user();
        if (string(record[u"id"]) != self->_user.id() || (viewer ? viewer->id() : QString()) != viewerId)
            co_return;
        // The reply is laid over a copy of the given record: keys it carries replace the old
        // values, and keys it lacks survive. Given {id: 7, bio: "a", x: 1} and a reply {id: 7,
        // bio: "b"}, the card shows bio "b" and still has x.
        JsonMap merged = self->_user.record().copy();
        for (const JsonEntry &entry : record)
            merged.insert(entry.key, entry.value);
        self->_loaded = User(merged);
        self->rebuild();
    } catch (...) {
        // The card keeps the record it was given; nothing is shown.
    }
}

void UserProfileCard::followPresence()
{
    // The old subscription is dropped first, so that a missing state leaves none behind and a new
    // one does not add a second.
    _presenceWatch = {};
    PlimorState *state = _context.app();
    if (!state)
        return;
    // The returned handle is what keeps the notifier registered. It is a member, so the callback
    // ends with the card whose pointer it captures.
    _presenceWatch = state->batcher().bindablePresenceSignal().addNotifier([this] {
        if (_header)
            _header->setStatus(presenceStatus());
    });
}

QString UserProfileCard::presenceStatus() const
{
    PlimorState *state = _context.app();
    if (!state)
        return u"offline"_s;
    const JsonMap presence = object(state->session().presences()[shownUser().id()]);
    // A person without a presence entry, or with one that has no status, counts as offline.
    return string(presence[u"status"], u"offline"_s);
}

QString UserProfileCard::customStatusText() const
{
    if (PlimorState *state = _context.app()) {
        const JsonMap presence = object(state->session().presences()[shownUser().id()]);
        // The presence entry decides as soon as it has the key, even with an empty text. That way
        // a status that was just cleared does not bring back the older text of the profile record.
        if (presence.contains(u"status_text"))
            return string(presence[u"status_text"]);
    }
    return string(shownUser().record()[u"status_text"]);
}

// A member record passed in the options wins. Otherwise the loaded member list is searched for the
// shown person, and a person not in it has no member record and so gets no roles.
std::optional<JsonMap> UserProfileCard::memberRecord() const
{
    if (_options.member)
        return _options.member;
    if (PlimorState *state = _context.app()) {
        const QString id = shownUser().id();
        for (const Json &entry : state->guilds().members()) {
            const JsonMap member = object(entry);
            if (string(object(member[u"user"])[u"id"]) == id)
                return member;
        }
    }
    return std::nullopt;
}

QStringList UserProfileCard::tabs() const
{
    // The other tabs depend on the record holding the lists at all, and an empty list is enough.
    // They can therefore appear only once the reply has arrived, if the given record lacked the
    // fields.
    QStringList shown{u"profileMain"_s};
    if (shownUser().record()[u"mutual_friends"].isList())
        shown.append(u"mutualFriends"_s);
    if (shownUser().record()[u"mutual_guilds"].isList())
        shown.append(u"mutualServers"_s);
    return shown;
}

// The ids are those tabs() returns and buildBody() tests. Choosing the current tab again does
// nothing, which spares a rebuild.
void UserProfileCard::selectTab(const QString &tab)
{
    if (_tab == tab)
        return;
    _tab = tab;
    rebuild();
}

void UserProfileCard::rebuild()
{
    // The new body is built before the old one goes, so _header and the other pointers already
    // lead into the new one. The call can come from a tab chip inside the old body, which is why
    // that is handed to retireWidget() and not deleted on the spot.
    QWidget *body = buildBody();
    if (_body)
        retireWidget(_body);
    _body = body;
    // Index 0 keeps the body above the note and the action row, which the constructor has already
    // added.
    _column->insertWidget(0, _body);
    // Shown now rather than on the layout's queued show, so the size the
    // surface asks for next already counts it.
    _body->show();
    relayoutSurface();
}

void UserProfileCard::relayoutSurface()
{
    updateGeometry();
    if (PMenuHost *host = PMenuHost::of(this))
        host->relayout();
    // Comes last because it compares the content with the card's height, which the host's relayout
    // may just have changed.
    updateScrolling();
}

QWidget *UserProfileCard::section(const QString &titleKey, QWidget *content)
{
    // The box has no parent until the caller adds it to a layout, and it takes over the content
    // the same way. The title key is also the end of the object name.
    auto *box = new QWidget;
    box->setObjectName(u"card-section-"_s + titleKey);
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(0, 12, 0, 0);
    column->setSpacing(5);
    const PTextStyle titleStyle = _context.theme().text.labelSmall.withSize(11).withWeight(700);
    column->addWidget(new CardText(_context, _context.t(titleKey), titleStyle, _context.colors().onSurface, 0));
    column->addWidget(content);
    return box;
}

// Builds the replaceable part from top to bottom and points the member fields at its new widgets.
// In the full layout that includes _message and _more, which sit in the name row here; in the
// popover they belong to the action row and survive a rebuild.
QWidget *UserProfileCard::buildBody()
{
    const User &user = shownUser();
    const JsonMap &record = user.record();
    const ColorScheme &colours = _context.colors();
    const PMenuColors menu = PMenuColors::of(_context);
    auto *body = new QWidget;
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // The ring has the colour of the surface behind it, and the radius is that of the panel's
    // corners. An embedded card is painted as a plain rectangle in another colour, so both differ
    // there and must follow paintEvent().
    CardHeader::Look look{.accent = profileAccentColour(user, colours.secondary),
                          .ring = menu.panel,
                          .bubble = menu.secondary,
                          .radius = _options.embedded ? 0.0 : 8.0};
    if (_options.embedded)
        look.ring = _context.surfaces().low;
    _header = new CardHeader(_context, user, look, presenceStatus(), customStatusText());
    column->addWidget(_header);

    auto *details = new QWidget;
    auto *lines = new QVBoxLayout(details);
    lines->setContentsMargins(cardPadding, 0, cardPadding, 0);
    lines->setSpacing(0);
    column->addWidget(details);

    // Name row.
    const PTextStyle baseName = _context.theme().text.titleLarge.withSize(20).withWeight(700);
    // A profile without a name style of its own gets the base style, and a style without a valid
    // colour gets the theme's text colour.
    const PTextStyle nameStyle = profileNameStyle(user, baseName).value_or(baseName);
    _name = new CardText(_context, user.name(), nameStyle,
                         nameStyle.color.isValid() ? nameStyle.color : colours.onSurface, 1, 1.2);
    _name->setObjectName(u"card-name"_s);
    auto *nameRow = new QHBoxLayout;
    nameRow->setSpacing(4);
    nameRow->addWidget(_name);
    nameRow->addWidget(new VerifiedAdultBadge(_context, user, 20), 0, Qt::AlignVCenter);
    nameRow->addStretch(1);
    if (_options.full) {
        QPointer<UserProfileCard> self(this);
        auto *message = new PTextButton(_context, u"message"_s, [self] { self ? self->message() : void(); });
        message->setObjectName(u"card-message"_s);
        _message = message;
        _more = new PIcon(
            _context, PGlyph::line(cardMoreGlyph), u"more"_s, [self] { self ? self->openMoreMenu() : void(); }, false,
            {}, 18);
        _more->setObjectName(u"card-more"_s);
        nameRow->addWidget(message, 0, Qt::AlignVCenter);
        nameRow->addWidget(_more, 0, Qt::AlignVCenter);
    }
    lines->addLayout(nameRow);

    // Handle.
    lines->addSpacing(4);
    // With the username "sam" and the pronouns "they/them" the line reads "@sam · they/them";
    // without pronouns the dot is left out too.
    QString handle = u'@' + user.username();
    const QString pronouns = string(record[u"pronouns"]);
    if (!pronouns.isEmpty())
        handle += u" · "_s + pronouns;
    auto *handleText =
        new CardText(_context, handle, _context.theme().text.bodySmall.withSize(12), colours.onSurfaceVariant, 0);
    handleText->setObjectName(u"card-handle"_s);
    lines->addWidget(handleText);

    // Badges and the live button.
    lines->addSpacing(8);
    auto *badges = new QHBoxLayout;
    badges->setSpacing(6);
    badges->addWidget(new UserBadges(_context, user));
    auto *live = new ShellSlot(_context, u"LiveWatchButton"_s, ShellSlot::Surface::none);
    live->setFixedSize(0, 0);
    badges->addWidget(live);
    badges->addStretch(1);
    lines->addLayout(badges);

    // Tabs of the full layout.
    if (_options.full) {
        auto *chips = new QWidget;
        chips->setObjectName(u"card-tabs"_s);
        auto *wrap = new WrapLayout(6, 6, WrapLayout::Lines::packed, chips);
        QPointer<UserProfileCard> self(this);
        for (const QString &tab : tabs()) {
            // The main tab keeps the id profileMain but is labelled with the text for the bio.
            const QString label = _context.t(tab == u"profileMain" ? u"bio"_s : tab);
            wrap->addWidget(new CardTabChip(_context, tab, label, tab == _tab, [self, tab] {
                if (self)
                    self->selectTab(tab);
            }));
        }
        lines->addSpacing(12);
        lines->addWidget(chips);
    }

    // Main sections.
    _bio = nullptr;
    // The fields of the optional sections are emptied first, since a section may be left out this
    // time and its old widget goes with the old body.
    _roleNames.clear();
    // The tab matters in the full layout alone; the smaller cards show every section they have
    // data for, one below the other.
    const bool main = !_options.full || _tab == u"profileMain";
    if (main) {
        const QString bio = string(record[u"bio"]).trimmed();
        if (!bio.isEmpty()) {
            _bio = new CardText(_context, bio, _context.theme().text.bodyMedium.withSize(13), colours.onSurface,
                                _options.full ? 0 : 6, 1.35);
            _bio->setObjectName(u"card-bio"_s);
            lines->addWidget(section(u"bio"_s, _bio));
        }
        // The section is left out when no date can be read. The day is taken in local time, so an
        // account created on 31 December at 23:30 UTC shows 1 January to a viewer at UTC+1.
        if (const std::optional<QDateTime> created = date(record[u"created_at"])) {
            auto *since = new QWidget;
            auto *row = new QHBoxLayout(since);
            row->setContentsMargins(0, 0, 0, 0);
            row->setSpacing(6);
            row->addWidget(new GlyphView(PGlyph::line(cardCalendarGlyph), 14, colours.onSurfaceVariant));
            const QString language = _context.app() ? _context.app()->texts().language() : u"en"_s;
            auto *text = new CardText(_context, formatDate(created->toLocalTime().date(), u"yMMMd", language),
                                      _context.theme().text.bodySmall.withSize(12), colours.onSurface, 0);
            text->setObjectName(u"card-member-since"_s);
            row->addWidget(text, 1);
            lines->addWidget(section(u"memberSince"_s, since));
        }
        if (PlimorState *state = _context.app()) {
            const std::optional<Guild> &guild = state->navigation().guild();
            const std::optional<JsonMap> member = memberRecord();
            // Names come from the open server's role list and the ids from the member record, so
            // both are needed; with either missing the section is left out.
            if (guild && member)
                _roleNames = shownRoleNames(guild->record()[u"roles"].toList(), memberRoleIds(*member));
        }
        if (!_roleNames.isEmpty()) {
            auto *roles = new QWidget;
            roles->setObjectName(u"card-roles"_s);
            auto *wrap = new WrapLayout(4, 4, WrapLayout::Lines::packed, roles);
            for (const QString &name : _roleNames)
                wrap->addWidget(new Tag(_context, name));
            lines->addWidget(section(u"rolesHeading"_s, roles));
        }
        auto *connections = new QWidget;
        auto *connectionRows = new QVBoxLayout(connections);
        connectionRows->setContentsMargins(0, 0, 0, 0);
        connectionRows->setSpacing(6);
        for (const Json &entry : record[u"connections"].toList()) {
            // Only an explicit true counts, so a connection without the field stays hidden.
            if (!object(entry)[u"visible"].isTrue())
                continue;
            connectionRows->addWidget(new ProfileConnection(_context, object(entry)));
        }
        // Whether any row is visible is known only now. An empty container has no parent yet that
        // would delete it, so that happens here.
        if (connectionRows->count() > 0)
            lines->addWidget(section(u"connections"_s, connections));
        else
            delete connections;
    }

    // What the two users share.
    _mutualServers = nullptr;
    _mutualFriends = nullptr;
    // An empty list still gets its section; a field that is missing or is no list gets none. The
    // same test decides in tabs(), so a tab on offer has a section to show.
    if (record[u"mutual_guilds"].isList() && (!_options.full || _tab == u"mutualServers")) {
        _mutualServers = new MutualRow(_context, record[u"mutual_guilds"].toList(), true);
        _mutualServers->setObjectName(u"card-mutual-servers"_s);
        lines->addWidget(section(u"mutualServers"_s, _mutualServers));
    }
    if (record[u"mutual_friends"].isList() && (!_options.full || _tab == u"mutualFriends")) {
        _mutualFriends = new MutualRow(_context, record[u"mutual_friends"].toList(), false);
        _mutualFriends->setObjectName(u"card-mutual-friends"_s);
        lines->addWidget(section(u"mutualFriends"_s, _mutualFriends));
    }
    return body;
}

QWidget *UserProfileCard::buildActionRow()
{
    auto *row = new QWidget;
    row->setObjectName(u"card-actions"_s);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(cardPadding, 12, cardPadding, 0);
    layout->setSpacing(6);
    QPointer<UserProfileCard> self(this);
    auto *message = new PButton(
        _context, u"message"_s, [self] { self ? self->message() : void(); }, {}, true);
    message->setObjectName(u"card-message"_s);
    _message = message;
    layout->addWidget(message, 1);
    _more = new PIcon(
        _context, PGlyph::line(cardMoreGlyph), u"more"_s, [self] { self ? self->openMoreMenu() : void(); }, false, {},
        18);
    _more->setObjectName(u"card-more"_s);
    layout->addWidget(_more, 0, Qt::AlignVCenter);
    return row;
}

// Gathers the rows for the person shown at this moment: the full profile, then the friendship
// group, then the safety group. User and member are copied into the callbacks, which may run when
// the card is gone. Within a group the order is that of userContextActions().
QList<MenuAction> UserProfileCard::moreActions() const
{
    // The rows act for the window: the popover around the card closes as
    // the menu opens, and the actions must still work after it has gone.
    QWidget *window = this->window();
    QPointer<QWidget> target(window);
    PlimorContext *plimor = &_context;
    const User user = shownUser();
    const std::optional<JsonMap> member = memberRecord();
    QList<MenuAction> rows;
    // The full layout is already what this row would open.
    if (!_options.full) {
        MenuAction full;
        full.id = u"viewFullProfile"_s;
        full.icon = PGlyph::line(cardProfileGlyph);
        full.onSelected = [target, plimor, user, member] {
            runInBackground(showFullUserProfile(target, plimor, user, member), u"full profile"_s);
        };
        rows.append(full);
    }
    const QList<MenuAction> offered = userContextActions(_context, window, user, member);
    for (const MenuAction &action : offered)
        if (cardFriendActionIds().contains(action.id))
            rows.append(action);
    rows.append(MenuAction::divider());
    for (const MenuAction &action : offered)
        if (cardSafetyActionIds().contains(action.id))
            rows.append(action);
    return rows;
}

void UserProfileCard::openMoreMenu()
{
    if (!_more)
        return;
    PlimorContext *plimor = &_context;
    const QList<MenuAction> actions = moreActions();
    // The builder holds the finished actions and the context, not the card, because the card's
    // popover closes as the menu opens.
    const MenuBuilder builder = [plimor, actions]() -> QWidget * {
        return new PMenuPanel(*plimor, desktopMenuRows(*plimor, actions, true), PMenuPanel::standardWidth);
    };
    AnchoredMenuOptions options;
    options.alignEnd = true;
    runInBackground(cardOpenMenu(anchorRectOf(_more), builder, window(), plimor, options), u"profile menu"_s);
}

void UserProfileCard::message()
{
    // The window, context and user are copied before anything closes, as closing may take the card
    // with it. From there on the method uses these locals and no member.
    QPointer<QWidget> target(window());
    PlimorContext *plimor = &_context;
    const User user = shownUser();
    // The full layout sits in a dialog and the others may sit in a popover. A card in neither
    // stays open and just starts the conversation.
    if (_options.full) {
        if (DialogRoute *route = cardEnclosingDialog(this))
            route->close();
    } else if (PMenuHost *host = PMenuHost::of(this)) {
        host->dismiss();
    }
    const ActionFactory action = [plimor, user]() -> QCoro::Task<> { co_await openDm(plimor, user); };
    runInBackground(perform(target, plimor, action), u"open conversation"_s);
}

// Text and chips wrap, so the height depends on the width and is asked for at the width the
// content really gets: 300 - 2 = 298 px in the popover, the whole 339 px when embedded.
int UserProfileCard::contentHeight() const
{
    const int border = _options.embedded ? 0 : 1;
    QWidget *content = _scroll->widget();
    const int inner = cardWidth() - 2 * border;
    return content->layout()->hasHeightForWidth() ? content->layout()->totalHeightForWidth(inner)
                                                  : content->sizeHint().height();
}

QSize UserProfileCard::sizeHint() const
{
    const int border = _options.embedded ? 0 : 1;
    // The host can limit the card through its maximum height. In a popover, content of 700 px asks
    // for 702, or for 500 when that is the maximum, and the rest scrolls.
    return QSize(cardWidth(), std::min(contentHeight() + 2 * border, maximumHeight()));
}

void UserProfileCard::updateScrolling()
{
    // The scroll area decides from the content's preferred width, which
    // can ask for a bar the card's own width does not need.
    const int border = _options.embedded ? 0 : 1;
    // A popover 402 px high has 400 px inside: content of 400 turns the bar off, and 401 lets it
    // appear.
    const bool fits = contentHeight() <= height() - 2 * border;
    _scroll->setVerticalScrollBarPolicy(fits ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded);
}

void UserProfileCard::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    updateScrolling();
}

QSize UserProfileCard::minimumSizeHint() const
{
    // The card may be squeezed down to its header, or further if the maximum height is smaller
    // still.
    return QSize(cardWidth(), std::min(CardHeader::height, maximumHeight()));
}

void UserProfileCard::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (_options.embedded) {
        painter.fillRect(rect(), _context.surfaces().low);
        return;
    }
    const PMenuColors menu = PMenuColors::of(_context);
    painter.setPen(QPen(menu.border, 1));
    painter.setBrush(menu.panel);
    // The half-pixel inset puts the 1 px pen on the centre of the edge pixels, so the outline is
    // sharp and stays inside the widget.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
}

} // namespace plimor

#include "moc_user_profile_card.cpp"
