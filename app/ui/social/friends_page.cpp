/*
 * Builds the friends list for a wide and a narrow window out of the app state's relationships and
 * presences, and sends the requests that change them. State changes lead to rebuild, which makes a
 * new list column only when the tab or form differs, and otherwise just refreshes the rows and the
 * side panels. Rows are made on demand from a cache of prepared lines, keyed by user id. Their
 * actions run as background coroutines that watch the page or row through a QPointer, since either
 * can be destroyed before a reply arrives.
 */
#include "ui/social/friends_page.h"

#include "core/async/async.h"
#include "core/json/readers.h"
#include "data/http/api_path.h"
#include "data/http/http_api.h"
#include "state/change_batcher.h"
#include "state/chat/direct_messages_state.h"
#include "state/navigation/navigation_state.h"
#include "state/navigation/notifications_state.h"
#include "state/plimor_state.h"
#include "state/servers/invites_state.h"
#include "state/session/session_state.h"
#include "state/state_services.h"
#include "state/state_texts.h"
#include "state/voice/calls_state.h"
#include "ui/kit/controls/action_runner.h"
#include "ui/kit/controls/choice_chip.h"
#include "ui/kit/controls/elided_line.h"
#include "ui/kit/controls/glyph.h"
#include "ui/kit/controls/p_button.h"
#include "ui/kit/controls/p_field.h"
#include "ui/kit/controls/p_icon.h"
#include "ui/kit/controls/p_toasts.h"
#include "ui/kit/controls/plain_label.h"
#include "ui/kit/images/user_avatar.h"
#include "ui/kit/layout/anchored_menus.h"
#include "ui/kit/layout/layout_context.h"
#include "ui/kit/menus/anchored_menu_route.h"
#include "ui/kit/menus/context_region.h"
#include "ui/kit/menus/p_menu_panel.h"
#include "ui/kit/page/empty_state.h"
#include "ui/kit/page/lazy_rows.h"
#include "ui/kit/phone/mobile_controls.h"
#include "ui/kit/phone/mobile_friend_row.h"
#include "ui/kit/slots/shell_slot.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/kit/theme/plimor_surfaces.h"
#include "ui/people/desktop_user_avatar.h"
#include "ui/people/open_dm.h"
#include "ui/people/person_region.h"
#include "ui/people/profile_views.h"
#include "ui/people/show_profile.h"
#include "ui/people/user_actions.h"
#include "ui/people/user_badges.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

namespace plimor {

using namespace Qt::StringLiterals;

namespace {

constexpr int activeNowWidth = 290;
// The side column shows from this page width on. At exactly 760 it takes its 290, which leaves 470
// for the list column.
constexpr int activeNowFrom = 760;
constexpr char32_t acceptGlyph = 59659;
constexpr char32_t ignoreGlyph = 59737;
constexpr char32_t messageGlyph = 59698;
constexpr char32_t moreGlyph = 59705;
// refreshRows puts this in front of the user id to form a row key, and buildRow cuts off the same
// length to find the cached line again. Key "friend-42" gives back "42", so both sides have to
// keep using this constant.
constexpr QStringView rowKeyPrefix = u"friend-";

// Presences are keyed by user id, so the lookup goes through the id of the relationship's nested
// user, not through an id of the relationship itself.
JsonMap presenceOf(const JsonMap &presences, const JsonMap &relationship)
{
    return object(presences[string(object(relationship[u"user"])[u"id"])]);
}

// A missing or empty status takes the caller's fallback. The list code passes "invisible", which
// keeps a friend of unknown status out of the online tab.
QString statusOf(const JsonMap &presence, const QString &fallback)
{
    const QString status = string(presence[u"status"]);
    return status.isEmpty() ? fallback : status;
}

// Without an app state this gives an empty map, so callers can look people up without a check of
// their own.
JsonMap presencesOf(PlimorContext &context)
{
    PlimorState *state = context.app();
    return state ? state->session().presences() : JsonMap();
}

// A small round button of a row's actions.
PIcon *friendAction(PlimorContext &context, char32_t glyph, const QString &label, const QString &name,
                    std::function<void()> onTap)
{
    auto *icon = new PIcon(context, PGlyph::line(glyph), label, std::move(onTap));
    icon->setObjectName(name);
    icon->setAccessibleName(context.t(label));
    return icon;
}

// A part of a row that opens something when clicked.
class ActiveNowEntry : public QWidget {
public:
    // The callback receives the entry itself, because it is written before the entry exists and
    // needs the widget as the anchor for what it opens.
    explicit ActiveNowEntry(std::function<void(ActiveNowEntry *)> onTap) : _onTap(std::move(onTap))
    {
        setCursor(Qt::PointingHandCursor);
    }

protected:
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        // Qt keeps sending the mouse to the widget that was pressed, so a release can land outside
        // it. The rect test makes dragging off the entry before letting go cancel the click.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && _onTap)
            _onTap(this);
        else
            QWidget::mouseReleaseEvent(event);
    }

private:
    std::function<void(ActiveNowEntry *)> _onTap;
};

} // namespace

// Picks the relationships a tab shows and keeps their incoming order. An unknown tab name,
// "addFriend" among them, lists nobody, and an empty search matches everybody. A friend "Anna"
// with status "idle" and the search "AN" is listed under "online" and "all", since "anna" contains
// "an"; an incoming request appears under "pending" alone. refreshRows applies the same rules to
// its cached lines, so a change here has to be made there too.
QList<JsonMap> listedRelationships(const JsonList &relationships, const JsonMap &presences, const QString &tab,
                                   const QString &search)
{
    QList<JsonMap> listed;
    const QString needle = search.toLower();
    for (const Json &entry : relationships) {
        const JsonMap relationship = object(entry);
        const QString type = string(relationship[u"type"]);
        bool fits = false;
        if (tab == u"online") {
            // The fallback counts as not online, so a friend without a known status appears under
            // "all" but not here.
            const QString status = statusOf(presenceOf(presences, relationship), u"invisible"_s);
            fits = type == u"friend" && status != u"offline" && status != u"invisible";
        } else if (tab == u"all") {
            fits = type == u"friend";
        } else if (tab == u"pending") {
            fits = type == u"incoming" || type == u"outgoing";
        } else if (tab == u"blocked") {
            fits = type == u"blocked";
        }
        if (fits && User(object(relationship[u"user"])).name().toLower().contains(needle))
            listed.append(relationship);
    }
    return listed;
}

// Chooses a row's second line: a pending request says so whatever the presence holds, then comes
// the person's own status text, then the name of their activity, and last the translated status.
// With no status text and an activity named "Chess" the line reads "Chess"; without the activity
// it falls to the status.
QString friendSubtitle(const JsonMap &relationship, const JsonMap &presences,
                       const std::function<QString(const QString &)> &t)
{
    const QString type = string(relationship[u"type"]);
    if (type == u"incoming")
        return t(u"incomingRequest"_s);
    if (type == u"outgoing")
        return t(u"outgoingRequest"_s);
    const JsonMap presence = presenceOf(presences, relationship);
    // The test is for the key, not for a non-empty value. A presence that holds an empty
    // status_text overrides an older text in the user record, and the line moves on to the
    // activity. The user record is asked only when the presence has no such key at all.
    QString text = presence.contains(u"status_text") ? string(presence[u"status_text"])
                                                     : string(object(relationship[u"user"])[u"status_text"]);
    if (text.isEmpty())
        text = string(object(presence[u"activity"])[u"name"]);
    if (text.isEmpty()) {
        // The key "offline" is the connection notice; the status has its own.
        const QString status = statusOf(presence, u"invisible"_s);
        text = t(status == u"offline" ? u"offlineStatus"_s : status);
    }
    return text;
}

// Tells an e-mail address from the other identifiers a request accepts. "a@b" passes, "@ana" does
// not because the sign comes first, and text containing "://" does not even with an @ in it. Only
// the visibility of the cancel button depends on this.
bool emailIdentifier(const QString &identifier)
{
    const QString trimmed = identifier.trimmed();
    return trimmed.contains(u'@') && !trimmed.startsWith(u'@') && !trimmed.contains(u"://");
}

// The tab for the wide form. A raised pending flag wins over the flag for all friends, and both
// win over the stored tab. The flags are only read here, whereas the narrow form takes them in
// currentTab and keeps the outcome in its own field.
QString effectiveFriendsTab(PlimorContext &context)
{
    PlimorState *state = context.app();
    if (!state)
        return u"online"_s;
    const NotificationsState &notifications = state->notifications();
    if (notifications.showPendingFriends())
        return u"pending"_s;
    if (notifications.showAllFriends())
        return u"all"_s;
    return notifications.friendsTab();
}

// Lays out avatar, name with badges, subtitle and the actions that fit the relationship type. An
// incoming request gets accept and ignore, a friend gets message, and "more" is there for all
// types, so an outgoing or blocked person has that one alone. The relationship callback receives
// true to accept and false to ignore.
DesktopFriendRow::DesktopFriendRow(PlimorContext &context, User user, QString subtitle, QString type,
                                   std::function<QCoro::Task<>(bool accept)> relationship, QWidget *parent)
    : QWidget(parent),
      _context(context),
      _user(std::move(user)),
      _type(std::move(type))
{
    setObjectName(u"friend-row-"_s + _user.id());
    setFixedHeight(rowHeight);
    setFocusPolicy(Qt::TabFocus);
    setAttribute(Qt::WA_Hover);
    // The status is read once, while the row is built. The row subscribes to nothing itself: a new
    // status changes the line's revision in lineOf, and refreshRows passes that on together with
    // the key.
    const JsonMap presence = object(presencesOf(context)[_user.id()]);
    auto *body = new QWidget;
    auto *row = new QHBoxLayout(body);
    row->setContentsMargins(8, 0, 8, 0);
    row->setSpacing(12);
    auto *avatar = new DesktopUserAvatar(context, _user, statusOf(presence, u"invisible"_s));
    avatar->setObjectName(u"friend-avatar-"_s + _user.id());
    row->addWidget(avatar, 0, Qt::AlignVCenter);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(0);
    auto *name = new ElidedLine(_user.name(), context.font(context.theme().text.bodyLarge.withWeight(600)),
                                context.colors().onSurface);
    name->setObjectName(u"friend-name-"_s + _user.id());
    auto *nameLine = new QHBoxLayout;
    nameLine->setContentsMargins(0, 0, 0, 0);
    nameLine->setSpacing(6);
    nameLine->addWidget(name, 0);
    nameLine->addWidget(new UserBadges(context, _user), 0, Qt::AlignVCenter);
    nameLine->addStretch(1);
    texts->addLayout(nameLine);
    auto *second =
        new ElidedLine(subtitle, context.font(context.theme().text.bodySmall), context.colors().onSurfaceVariant);
    second->setObjectName(u"friend-subtitle-"_s + _user.id());
    texts->addWidget(second);
    row->addLayout(texts, 1);
    _actions = new QWidget;
    _actions->setObjectName(u"friend-actions-"_s + _user.id());
    auto *actionRow = new QHBoxLayout(_actions);
    actionRow->setContentsMargins(0, 0, 0, 0);
    actionRow->setSpacing(8);
    // A click may start work that ends after the list has replaced this row. The closures
    // therefore hold a QPointer to the row and their own copy of the user, never a bare this.
    QPointer<DesktopFriendRow> self(this);
    PlimorContext *plimor = &context;
    const User person = _user;
    // Takes a factory and not a running task, so the request begins when perform calls it. The
    // inner lambdas copy the relationship callback for the same reason: it has to be there after
    // the click handler has returned.
    auto run = [self, plimor](ActionFactory action) {
        runInBackground(perform(self.data(), plimor, std::move(action)), u"friend action"_s);
    };
    if (_type == u"incoming") {
        actionRow->addWidget(friendAction(context, acceptGlyph, u"accept"_s, u"friend-accept-"_s + _user.id(),
                                          [run, relationship] { run([relationship] { return relationship(true); }); }));
        actionRow->addWidget(
            friendAction(context, ignoreGlyph, u"ignore"_s, u"friend-ignore-"_s + _user.id(),
                         [run, relationship] { run([relationship] { return relationship(false); }); }));
    }
    if (_type == u"friend")
        actionRow->addWidget(
            friendAction(context, messageGlyph, u"message"_s, u"friend-message-"_s + _user.id(),
                         [run, plimor, person] { run([plimor, person] { return openDm(plimor, person); }); }));
    PIcon *more = nullptr;
    more = friendAction(context, moreGlyph, u"more"_s, u"friend-more-"_s + _user.id(), [self, plimor, person] {
        if (!self)
            return;
        // The handler is handed over while the button is still being constructed, so it cannot
        // capture the button and looks it up by object name at click time. If the lookup finds
        // nothing, the menu is anchored to the whole row.
        QWidget *button = self->findChild<QWidget *>(u"friend-more-"_s + person.id());
        QWidget *window = self->window();
        const MenuBuilder builder = [plimor, window, person]() -> QWidget * {
            return new PMenuPanel(*plimor, desktopMenuRows(*plimor, userContextActions(*plimor, window, person)));
        };
        AnchoredMenuOptions options;
        options.alignEnd = true;
        openAnchoredMenu(*plimor, self, anchorRectOf(button ? button : self.data()), builder, options);
    });
    actionRow->addWidget(more);
    row->addWidget(_actions, 0, Qt::AlignVCenter);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(new PersonRegion(context, _user, body));
    // Neither hover nor focus is set yet, so this call starts the row with its actions hidden. It
    // has to follow the creation of _actions, which refreshActions uses without a check.
    refreshActions();
}

// Keeps the hover and focus flags that decide whether the actions show and the highlight is
// painted. Each case falls through to QWidget::event afterwards, so the row still gets its normal
// handling of the same event.
bool DesktopFriendRow::event(QEvent *event)
{
    switch (event->type()) {
    case QEvent::HoverEnter:
    case QEvent::Enter:
        _hovered = true;
        refreshActions();
        break;
    case QEvent::HoverLeave:
    case QEvent::Leave:
        // Asking underMouse() instead of storing false keeps the buttons when a leave event comes
        // while Qt still counts the pointer as over the row.
        _hovered = underMouse();
        refreshActions();
        break;
    case QEvent::FocusIn:
        _focused = true;
        refreshActions();
        break;
    case QEvent::FocusOut:
        // Tabbing from the row to one of its own buttons takes the focus from the row but not out
        // of it. Qt has already recorded the new focus widget at this point, so the test sees the
        // button and the actions stay reachable by keyboard. With no focus widget at all the
        // result is false.
        _focused = isAncestorOf(QApplication::focusWidget());
        refreshActions();
        break;
    default:
        break;
    }
    return QWidget::event(event);
}

void DesktopFriendRow::refreshActions()
{
    // The actions take no room while they are hidden, so the subtitle keeps
    // the whole width.
    _actions->setVisible(_hovered || _focused || isAncestorOf(QApplication::focusWidget()));
    update();
}

void DesktopFriendRow::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The divider is inset by 8 on both sides: in a row 500 wide it runs from x 8 to 492. The
    // highlight below starts 2 pixels down, so it does not cover this one-pixel line.
    painter.fillRect(QRect(8, 0, width() - 16, 1), _context.surfaces().outlineVariant);
    if (_hovered || _focused) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(_context.surfaces().highest);
        painter.drawRoundedRect(QRectF(rect()).adjusted(2, 2, -2, -2), 8, 8);
    }
}

// For a friend a left click opens the conversation, except on the avatar or the name, which open
// the profile. For the other relationship types the whole row opens the profile. The test compares
// object names, so it depends on the names the constructor gave to those two widgets.
void DesktopFriendRow::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return QWidget::mouseReleaseEvent(event);
    QPointer<DesktopFriendRow> self(this);
    PlimorContext *plimor = &_context;
    const User person = _user;
    QWidget *target = childAt(event->position().toPoint());
    const bool onProfile = target && (target->objectName() == u"friend-avatar-"_s + person.id() ||
                                      target->objectName() == u"friend-name-"_s + person.id());
    if (_type == u"friend" && !onProfile) {
        runInBackground(perform(self.data(), plimor, [plimor, person] { return openDm(plimor, person); }),
                        u"friend message"_s);
        return;
    }
    ProfileOpening opening;
    // The profile opens next to the child that was hit, and next to the whole row when the click
    // met none.
    opening.anchor = anchorRectOf(target ? target : this);
    runInBackground(showProfile(self.data(), plimor, person, opening), u"friend profile"_s);
}

// Sets up what triggers later work and builds no content itself. A change of form or of the
// watched values calls rebuild, while a presence change refreshes only rows and side column,
// because presences can change which people show but not which tab or form is up.
FriendsPage::FriendsPage(PlimorContext &context, QWidget *parent) : QWidget(parent), _context(context)
{
    setObjectName(u"FriendsPage"_s);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    // Built once the page has its window, and again in the other form when
    // the window crosses the breakpoint: the phone form carries the tabs
    // the wide header would.
    _form = new ShownForm(this);
    connect(_form, &ShownForm::formChanged, this, [this] { rebuild(); });
    _context.watch(
        this,
        [this] {
            PlimorState *state = _context.app();
            // A lambda without a stated return type needs the same type from each return. The
            // empty values, qint64(0) included, are there to match the tuple below.
            if (!state)
                return std::tuple(QString(), qint64(0), QString(), false, false);
            const std::optional<User> &user = state->session().user();
            const NotificationsState &notifications = state->notifications();
            return std::tuple(user ? user->id() : QString(), state->directMessages().relationshipsRevision(),
                              notifications.friendsTab(), notifications.showPendingFriends(),
                              notifications.showAllFriends());
        },
        [this] { rebuild(); });
    if (PlimorState *state = _context.app())
        _presenceWatch = state->batcher().bindablePresenceSignal().addNotifier([this] {
            refreshRows();
            refreshActiveNow();
        });
}

// Finds the tab to show. The wide form reads it from the shared notifications state, while the
// narrow form keeps its own in _phoneTab, which the chips set. The call changes state in the
// narrow form, so rebuild makes it once and passes the result on.
QString FriendsPage::currentTab()
{
    if (!_form->narrow())
        return effectiveFriendsTab(_context);
    PlimorState *state = _context.app();
    if (!state)
        return _phoneTab;
    NotificationsState &notifications = state->notifications();
    // The narrow form chooses its opening tab once: pending when no friend is online and at least
    // one request has come in, otherwise whatever _phoneTab holds. The flag is set only after a
    // state was found, so a build without one does not use up the choice.
    if (!_firstPhoneBuild) {
        _firstPhoneBuild = true;
        const QList<JsonMap> online =
            listedRelationships(state->directMessages().relationships(), state->session().presences(), u"online"_s, {});
        if (online.isEmpty() && state->invites().incomingFriendRequests() > 0)
            _phoneTab = u"pending"_s;
    }
    // A request from elsewhere to show a tab is stored in _phoneTab, so the tab stays after the
    // request is taken. The one for all friends is asked last and overrides the other.
    if (notifications.takePendingFriends())
        _phoneTab = u"pending"_s;
    if (notifications.takeAllFriends())
        _phoneTab = u"all"_s;
    return _phoneTab;
}

// Does nothing until the form is known. If tab and form are as before it refreshes the content in
// place, which keeps the search field, its cursor and its focus. Otherwise the list column is
// replaced, while the active-now column is created once and kept throughout.
void FriendsPage::rebuild()
{
    if (!_form->known())
        return;
    const QString tab = currentTab();
    const bool phone = _form->narrow();
    if (_listColumn && tab == _shownTab && phone == _shownPhone) {
        refreshRows();
        refreshActiveNow();
        return;
    }
    _shownTab = tab;
    _shownPhone = phone;
    retireWidget(_listColumn);
    // These pointed into the column just retired. The refresh functions use null to tell which
    // parts the current tab has, so each pointer stays null unless the new column sets it: on
    // "addFriend" _rows remains null and refreshRows returns at once.
    _search = nullptr;
    _identifier = nullptr;
    _send = nullptr;
    _cancel = nullptr;
    _rows = nullptr;
    _count = nullptr;
    _nowPlaying = nullptr;
    // The new strip starts out empty. Were the old signature kept, refreshNowPlaying would find
    // nothing changed and leave it so.
    _nowPlayingShown.clear();
    _empty = nullptr;
    _listColumn = new QWidget;
    _listColumn->setObjectName(u"friends-list-column"_s);
    auto *column = new QVBoxLayout(_listColumn);
    column->setContentsMargins(24, 16, 24, 0);
    column->setSpacing(12);
    PlimorState *state = _context.app();
    if (phone) {
        // The narrow window has no header of chips: the page carries them.
        auto *chips = new QHBoxLayout;
        chips->setSpacing(6);
        for (const QString &key : {u"online"_s, u"all"_s, u"pending"_s, u"blocked"_s, u"addFriend"_s}) {
            auto *chip = new ChoiceChip(_context, key, key == tab, [this, key] {
                // currentTab returns _phoneTab in the narrow form, so setting it before rebuild is
                // what moves the page to the chosen tab.
                _phoneTab = key;
                rebuild();
            });
            chip->setObjectName(u"friends-tab-"_s + key);
            chips->addWidget(chip);
        }
        chips->addStretch();
        column->addLayout(chips);
    }
    if (state && state->session().user())
        column->addWidget(new ProfileIdentity(_context, *state->session().user()));
    if (tab == u"addFriend") {
        column->addWidget(plainLabel(_context, _context.t(u"addFriend"_s), _context.theme().text.titleMedium,
                                     _context.colors().onSurface));
        column->addWidget(plainLabel(_context, _context.t(u"friendIdentifierHint"_s), _context.theme().text.bodyMedium,
                                     _context.colors().onSurfaceVariant));
        PField::Options options;
        options.onSubmitted = [this] { runInBackground(sendFriendRequest(), u"friend request"_s); };
        // The field starts with the kept text, so what was typed survives a change of tab or form.
        // The search field does the same with _searchText.
        _identifier = new PField(_context, u"friendIdentifier"_s, _identifierText, options);
        _identifier->setObjectName(u"friends-identifier"_s);
        // Every change counts, typed or set: the cancel button follows the
        // text the request would send.
        if (auto *line = qobject_cast<QLineEdit *>(_identifier->editor()))
            connect(line, &QLineEdit::textChanged, this, [this](const QString &text) {
                _identifierText = text;
                refreshButtons();
            });
        column->addWidget(_identifier);
        auto *buttons = new QHBoxLayout;
        buttons->setSpacing(8);
        _send = new PButton(_context, u"friendRequest"_s,
                            [this] { runInBackground(sendFriendRequest(), u"friend request"_s); });
        _send->setObjectName(u"friends-send"_s);
        buttons->addWidget(_send);
        _cancel = new PButton(
            _context, u"cancelFriendRequest"_s,
            [this] { runInBackground(sendFriendRequest(true), u"friend request cancel"_s); }, std::nullopt, true);
        _cancel->setObjectName(u"friends-cancel-email"_s);
        buttons->addWidget(_cancel);
        buttons->addStretch();
        column->addLayout(buttons);
        column->addStretch();
        // This has to come after addLayout, which gives the buttons their parent. Making a widget
        // visible while it has no parent would open it as a window of its own.
        refreshButtons();
    } else {
        _search = new QLineEdit(_searchText);
        _search->setObjectName(u"friends-search"_s);
        _search->setPlaceholderText(_context.t(u"search"_s));
        _search->setFixedHeight(40);
        applyFieldStyle(_search, _context);
        connect(_search, &QLineEdit::textChanged, this, [this](const QString &text) {
            _searchText = text;
            refreshRows();
        });
        column->addWidget(_search);
        if (phone) {
            _nowPlaying = new QWidget;
            _nowPlaying->setObjectName(u"friends-now-playing"_s);
            auto *holder = new QVBoxLayout(_nowPlaying);
            holder->setContentsMargins(0, 0, 0, 0);
            column->addWidget(_nowPlaying);
        }
        auto *count =
            plainLabel(_context, QString(), _context.theme().text.labelSmall, _context.colors().onSurfaceVariant);
        QFont font = count->font();
        font.setBold(true);
        font.setLetterSpacing(QFont::AbsoluteSpacing, 0.6);
        count->setFont(font);
        count->setObjectName(u"friends-count"_s);
        _count = count;
        column->addWidget(count);
        if (phone) {
            _empty = new EmptyState(_context, _context.t(u"friendsEmptyTitle"_s), _context.t(u"friendsEmptyBody"_s),
                                    nullptr, true, u"no-friends"_s, u"thinking"_s);
            _empty->setObjectName(u"friends-empty"_s);
            _empty->hide();
            column->addWidget(_empty);
        }
        LazyRows::Options options;
        // Rows are built later, on request, from the key alone. What they show comes from _lines,
        // which refreshRows fills before it hands the keys over.
        options.buildKeyed = [this](const QString &key) { return buildRow(key); };
        _rows = new LazyRows(_context, options, {});
        _rows->setObjectName(u"friends-rows"_s);
        column->addWidget(_rows, 1);
        // Runs last because it writes to the count label, the empty state and the rows, and on a
        // phone goes on to fill the now-playing strip.
        refreshRows();
    }
    // Index 0 puts a replaced list column back to the left of the active-now column, and stretch 1
    // gives it the width that the fixed column leaves. The cast holds because the constructor
    // installs a QHBoxLayout.
    static_cast<QHBoxLayout *>(layout())->insertWidget(0, _listColumn, 1);
    if (!_activeNow) {
        _activeNow = new QWidget;
        _activeNow->setObjectName(u"friends-active-now"_s);
        _activeNow->setFixedWidth(activeNowWidth);
        (new QVBoxLayout(_activeNow))->setContentsMargins(0, 0, 0, 0);
        layout()->addWidget(_activeNow);
    }
    refreshActiveNow();
}

// The checks are needed because the buttons exist only on the "addFriend" tab, and a request can
// finish after the user has left it. The cancel button shows only while the text looks like an
// e-mail address.
void FriendsPage::refreshButtons()
{
    if (_send)
        _send->setEnabled(!_busy);
    if (_cancel) {
        _cancel->setEnabled(!_busy);
        _cancel->setVisible(emailIdentifier(_identifierText));
    }
}

// Returns the prepared line for one person and makes it again only when the relationship or
// presence record is a different one. Translations are not part of that test, so refreshRows
// clears the cache when the language revision moves. The reference points into _lines, and the
// caller finishes with it before asking for the next person.
const FriendsPage::FriendLine &FriendsPage::lineOf(const JsonMap &relationship, const JsonMap &presences)
{
    const QString id = string(object(relationship[u"user"])[u"id"]);
    const Json &presenceValue = presences[id];
    const JsonMap *presence = presenceValue.asMap();
    auto found = _lines.find(id);
    // Presences are replaced, never changed in place, so the same record
    // means the same line.
    if (found != _lines.end() && found->relationship.isSameAs(relationship) && found->hasPresence == bool(presence) &&
        (!presence || found->presence.isSameAs(*presence)))
        return *found;
    FriendLine line;
    line.relationship = relationship;
    line.hasPresence = presence != nullptr;
    if (presence)
        line.presence = *presence;
    const User user(object(relationship[u"user"]));
    line.lowerName = user.name().toLower();
    line.type = string(relationship[u"type"]);
    line.status = statusOf(line.presence, u"invisible"_s);
    line.subtitle = friendSubtitle(relationship, presences, [this](const QString &key) { return _context.t(key); });
    // The revision covers the texts and states that the row displays or depends on. If a friend
    // goes from "idle" to "online" the hash input changes and so, in practice, does the revision,
    // although the key stays the same.
    line.revision = qHash(line.subtitle + u'\n' + line.type + u'\n' + line.status + u'\n' + user.name());
    return *_lines.insert(id, std::move(line));
}

// Computes the rows for the shown tab and search, then updates the count, the empty state and the
// list. It uses _shownTab, the tab the column was built for, and does not call currentTab, so a
// presence change or a typed letter cannot switch tabs.
void FriendsPage::refreshRows()
{
    if (!_rows)
        return;
    PlimorState *state = _context.app();
    const JsonList relationships = state ? state->directMessages().relationships() : JsonList();
    const JsonMap presences = presencesOf(_context);
    const qint64 listRevision = state ? state->directMessages().relationshipsRevision() : -1;
    const qint64 language = state ? state->texts().languageRevision() : -1;
    // Clearing on a new list revision also drops people who are no longer related, and clearing on
    // a new language has the subtitles translated again. Without a state both revisions are -1.
    if (listRevision != _linesRelationships || language != _linesLanguage) {
        _lines.clear();
        _linesRelationships = listRevision;
        _linesLanguage = language;
    }
    // The same rules as `listedRelationships`, over the kept lines.
    const QString needle = _searchText.toLower();
    std::vector<LazyRows::KeyedRow> rows;
    rows.reserve(relationships.size());
    for (const Json &entry : relationships) {
        const JsonMap *relationship = entry.asMap();
        if (!relationship)
            continue;
        const FriendLine &line = lineOf(*relationship, presences);
        bool fits = false;
        if (_shownTab == u"online")
            fits = line.type == u"friend" && line.status != u"offline" && line.status != u"invisible";
        else if (_shownTab == u"all")
            fits = line.type == u"friend";
        else if (_shownTab == u"pending")
            fits = line.type == u"incoming" || line.type == u"outgoing";
        else if (_shownTab == u"blocked")
            fits = line.type == u"blocked";
        if (fits && line.lowerName.contains(needle))
            rows.push_back(
                {rowKeyPrefix.toString() + string(object(line.relationship[u"user"])[u"id"]), {}, line.revision});
    }
    const bool phone = _shownPhone;
    const QString tabName =
        !phone && _shownTab == u"online" ? _context.t(u"friendsAvailable"_s) : _context.t(_shownTab);
    // The number counts the rows left after tab and search, so three matches read as the tab name
    // in capitals, a dash and 3. _count is always built together with _rows, so the check at the
    // top covers it too.
    static_cast<QLabel *>(_count)->setText(tabName.toUpper() + u" \u2014 "_s + QString::number(rows.size()));
    if (_empty)
        _empty->setVisible(rows.empty());
    // The vector is moved away here, so the count and the empty state have to read it before this
    // line.
    _rows->setKeyedRows(std::move(rows));
    refreshNowPlaying();
}

// Fills the strip of friends in a game, which only the narrow form has. It runs after each row
// refresh, even for a typed letter, so it compares a signature of the title, ids, names and games
// first and leaves the cards and their scroll position alone when nothing differs.
void FriendsPage::refreshNowPlaying()
{
    if (!_nowPlaying)
        return;
    // Friends whose game has a name, whatever the search says.
    PlimorState *state = _context.app();
    const JsonMap presences = presencesOf(_context);
    QList<std::pair<User, QString>> playing;
    // On the pending and blocked tabs the list stays empty, which hides the strip further down.
    if (state && (_shownTab == u"online" || _shownTab == u"all"))
        for (const Json &entry : state->directMessages().relationships()) {
            const JsonMap relationship = object(entry);
            const QString game = string(object(presenceOf(presences, relationship)[u"activity"])[u"name"]);
            if (string(relationship[u"type"]) == u"friend" && !game.isEmpty())
                playing.append({User(object(relationship[u"user"])), game});
        }
    QString signature = _context.t(u"nowPlaying"_s);
    for (const auto &[user, game] : playing)
        signature += u'\n' + user.id() + u' ' + user.name() + u' ' + game;
    if (signature == _nowPlayingShown)
        return;
    _nowPlayingShown = signature;
    // A new body each time: the holder's layout keeps nothing of the last one.
    for (QWidget *child : _nowPlaying->findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
        retireWidget(child);
    _nowPlaying->setVisible(!playing.isEmpty());
    if (playing.isEmpty())
        return;
    auto *body = new QWidget;
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    column->addWidget(plainLabel(_context, _context.t(u"nowPlaying"_s), _context.theme().text.titleMedium,
                                 _context.colors().onSurface));
    auto *strip = new QWidget;
    auto *cards = new QHBoxLayout(strip);
    cards->setContentsMargins(0, 0, 0, 0);
    cards->setSpacing(8);
    QPointer<FriendsPage> self(this);
    PlimorContext *plimor = &_context;
    for (const auto &[user, game] : playing) {
        auto *content = new QWidget;
        auto *line = new QHBoxLayout(content);
        line->setContentsMargins(8, 0, 8, 0);
        line->setSpacing(8);
        line->addWidget(new UserAvatar(_context, user, 32), 0, Qt::AlignVCenter);
        auto *texts = new QVBoxLayout;
        texts->setSpacing(0);
        texts->addStretch(1);
        texts->addWidget(new ElidedLine(user.name(), _context.font(_context.theme().text.bodyMedium.withWeight(600)),
                                        _context.colors().onSurface));
        texts->addWidget(
            new ElidedLine(game, _context.font(_context.theme().text.bodySmall), _context.colors().onSurfaceVariant));
        texts->addStretch(1);
        line->addLayout(texts, 1);
        // Named apart: a lambda may not take a structured binding (clang).
        const User person = user;
        auto *card = new MobilePressable(_context, content, [self, plimor, person] {
            if (self)
                runInBackground(showProfile(self.data(), plimor, person), u"friend profile"_s);
        });
        card->setObjectName(u"now-playing-"_s + user.id());
        card->setAccessibleName(user.name() + u", "_s + game);
        // The cards keep their width and the strip scrolls instead: three of them need 3 × 140 + 2
        // × 8 = 436, and a narrower page gets a horizontal scroll bar. The trailing stretch keeps
        // a few cards together at the left of a wider one.
        card->setFixedSize(140, 64);
        cards->addWidget(card);
    }
    cards->addStretch(1);
    auto *scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidgetResizable(true);
    scroll->setFixedHeight(64);
    scroll->setWidget(strip);
    scroll->viewport()->setAutoFillBackground(false);
    // QScrollArea::setWidget turns autoFillBackground on for the widget it takes, so turning it
    // off works only after that call. Moved above it, the strip would paint its own background
    // over the page.
    strip->setAutoFillBackground(false);
    column->addWidget(scroll);
    _nowPlaying->layout()->addWidget(body);
}

// Makes the widget for one key in the form currently shown. A key whose line is gone from the
// cache gets an empty widget, so the list still has something to place.
QWidget *FriendsPage::buildRow(const QString &key)
{
    const auto found = _lines.constFind(key.mid(rowKeyPrefix.size()));
    if (found == _lines.cend())
        return new QWidget;
    const FriendLine &line = *found;
    const User user(object(line.relationship[u"user"]));
    QPointer<FriendsPage> self(this);
    // The page may be gone when the action starts, hence the check. A coroutine lambda keeps its
    // captures in the lambda object and not in the coroutine frame, so whatever starts this task
    // has to keep the object until the task ends.
    const auto change = [self, user](bool accept) -> QCoro::Task<> {
        if (self)
            co_await self->relationship(user, accept);
    };
    if (_shownPhone)
        return phoneRow(user, line.type, line.presence, change);
    return new DesktopFriendRow(_context, user, line.subtitle, line.type, change);
}

// Puts together the narrow row by setting only the handlers that fit the type: message and call
// for a friend, accept and remove for an incoming request, remove alone for an outgoing one. A
// blocked person is left with tap and hold, which open the profile and the action sheet.
QWidget *FriendsPage::phoneRow(const User &user, const QString &type, const JsonMap &presence,
                               std::function<QCoro::Task<>(bool accept)> change)
{
    QPointer<FriendsPage> self(this);
    PlimorContext *plimor = &_context;
    const auto run = [self, plimor](ActionFactory action) {
        runInBackground(perform(self.data(), plimor, std::move(action)), u"friend action"_s);
    };
    MobileFriendRow::Options options;
    options.presence = presence;
    options.outgoing = type == u"outgoing";
    options.onTap = [self, plimor, user] {
        if (self)
            runInBackground(showProfile(self.data(), plimor, user), u"friend profile"_s);
    };
    if (type == u"friend") {
        options.onMessage = [run, plimor, user] { run([plimor, user] { return openDm(plimor, user); }); };
        options.onVoiceCall = [run, self, plimor, user] {
            run([self, plimor, user]() -> QCoro::Task<> {
                co_await openDm(plimor, user);
                // The conversation openDm opened is the one to call, and only
                // while the page that asked is still there.
                PlimorState *state = plimor->app();
                if (!self || !state || !state->navigation().channel())
                    co_return;
                // Copied before the call is awaited, since navigation may move to another channel
                // while the coroutine is suspended.
                const Channel channel = *state->navigation().channel();
                co_await state->calls().startCall(channel);
            });
        };
    }
    // The row's own hold, so that its release is no tap.
    options.onLongPress = [self, plimor, user] {
        if (self)
            runInBackground(showUserActionsSheet(self->window(), plimor, user), u"friend actions sheet"_s);
    };
    if (type == u"incoming")
        options.onAccept = [run, change] { run([change] { return change(true); }); };
    // Refusing an incoming request and withdrawing an outgoing one take the same path: both end in
    // relationship with accept false, which deletes the entry.
    if (type == u"incoming" || type == u"outgoing")
        options.onRemove = [run, change] { run([change] { return change(false); }); };
    auto *row = new MobileFriendRow(_context, user, options);
    row->setObjectName(u"friend-row-"_s + user.id());
    // A right click still opens the actions; the hold is the row's above, as
    // a person region's would open the sheet a second time.
    const auto actions = [self, plimor, user] {
        // The list is made when the region asks for it, and is empty if the page no longer exists,
        // because the actions need its window.
        return self ? userContextActions(*plimor, self->window(), user) : QList<MenuAction>();
    };
    return new ContextRegion(_context, false, actions, row);
}

// Shows or hides the side column by page width and fills it with friends who have an activity.
// _wideColumn records the outcome for resizeEvent. While the column is hidden nothing is compared
// or built; the call made on becoming wide again catches up.
void FriendsPage::refreshActiveNow()
{
    if (!_activeNow)
        return;
    _wideColumn = width() >= activeNowFrom;
    _activeNow->setVisible(_wideColumn);
    if (!_wideColumn)
        return;
    // The column is built again only when what it shows changed.
    PlimorState *current = _context.app();
    const JsonMap shownPresences = presencesOf(_context);
    QString signature = _context.t(u"activeNow"_s);
    if (current)
        for (const Json &entry : current->directMessages().relationships()) {
            const JsonMap relationship = object(entry);
            const JsonMap presence = presenceOf(shownPresences, relationship);
            // Having an activity record is enough here, even one without a name, whereas the
            // now-playing strip asks for a name. A friend 42 playing Chess while online adds the
            // line "42 Chess online" to the signature.
            if (string(relationship[u"type"]) == u"friend" && presence[u"activity"].isMap())
                signature += u'\n' + string(object(relationship[u"user"])[u"id"]) + u' ' +
                             string(object(presence[u"activity"])[u"name"]) + u' ' + string(presence[u"status"]);
        }
    // An equal signature counts only if a body is there.
    if (signature == _activeShown && !_activeNow->findChildren<QWidget *>(Qt::FindDirectChildrenOnly).isEmpty())
        return;
    _activeShown = signature;
    // A new body with its own layout: the holder's layout would keep each
    // old body's stretch, and the column would sink a little each time.
    for (QWidget *child : _activeNow->findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
        retireWidget(child);
    auto *shownBody = new QWidget;
    shownBody->setObjectName(u"friends-active-now-body"_s);
    auto *column = new QVBoxLayout(shownBody);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(10);
    QLabel *title = plainLabel(_context, _context.t(u"activeNow"_s), _context.theme().text.titleMedium,
                               _context.colors().onSurface);
    title->setObjectName(u"active-now-title"_s);
    column->addWidget(title);
    PlimorState *state = _context.app();
    const JsonMap presences = presencesOf(_context);
    QPointer<FriendsPage> self(this);
    PlimorContext *plimor = &_context;
    int shown = 0;
    if (state)
        for (const Json &entry : state->directMessages().relationships()) {
            const JsonMap relationship = object(entry);
            const JsonMap presence = presenceOf(presences, relationship);
            if (string(relationship[u"type"]) != u"friend" || !presence[u"activity"].isMap())
                continue;
            const User user(object(relationship[u"user"]));
            auto *item = new ActiveNowEntry([self, plimor, user](ActiveNowEntry *tapped) {
                if (!self)
                    return;
                ProfileOpening opening;
                opening.anchor = anchorRectOf(tapped);
                runInBackground(showProfile(self.data(), plimor, user, opening), u"active now profile"_s);
            });
            item->setObjectName(u"active-now-"_s + user.id());
            auto *line = new QHBoxLayout(item);
            line->setContentsMargins(0, 0, 0, 0);
            line->addWidget(new UserAvatar(_context, user, 32, statusOf(presence, u"offline"_s)));
            auto *texts = new QVBoxLayout;
            auto *nameLine = new QHBoxLayout;
            nameLine->setSpacing(6);
            nameLine->addWidget(new ElidedLine(user.name(),
                                               _context.font(_context.theme().text.bodyMedium.withWeight(600)),
                                               _context.colors().onSurface));
            nameLine->addWidget(new UserBadges(_context, user), 0, Qt::AlignVCenter);
            nameLine->addStretch(1);
            texts->addLayout(nameLine);
            texts->addWidget(new ElidedLine(string(object(presence[u"activity"])[u"name"]),
                                            _context.font(_context.theme().text.bodySmall),
                                            _context.colors().onSurfaceVariant));
            line->addLayout(texts, 1);
            column->addWidget(item);
            ++shown;
        }
    // The heading stays and the quiet text takes the place of the entries, so the column is never
    // just blank below its title.
    if (shown == 0) {
        QLabel *quiet = plainLabel(_context, _context.t(u"activityQuietTitle"_s), _context.theme().text.bodyLarge,
                                   _context.colors().onSurface);
        quiet->setObjectName(u"active-now-quiet"_s);
        quiet->setAlignment(Qt::AlignCenter);
        column->addWidget(quiet);
        QLabel *body = plainLabel(_context, _context.t(u"activityQuietBody"_s), _context.theme().text.bodyMedium,
                                  _context.colors().onSurfaceVariant);
        body->setAlignment(Qt::AlignCenter);
        column->addWidget(body);
    }
    column->addStretch();
    _activeNow->layout()->addWidget(shownBody);
}

// Acts only when the width crosses the threshold: going from 800 to 790 does nothing, while going
// from 770 to 750 hides the column.
void FriendsPage::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if ((width() >= activeNowFrom) != _wideColumn)
        refreshActiveNow();
}

// Sends the typed identifier as a friend request, or with cancelEmail withdraws one sent to an
// address. The Enter key and both buttons lead here, and _busy lets only one request run at a
// time.
QCoro::Task<> FriendsPage::sendFriendRequest(bool cancelEmail)
{
    if (_busy)
        co_return;
    PlimorState *state = _context.app();
    if (!state)
        co_return;
    // A copy of the text as sent. The field stays editable during the request, and the copy is
    // needed afterwards to tell whether the user typed something else.
    const QString identifier = _identifierText.trimmed();
    _busy = true;
    refreshButtons();
    QPointer<FriendsPage> self(this);
    PlimorContext *plimor = &_context;
    // The factory is a local of this coroutine, so it and its captures stay alive in the frame
    // while perform is awaited below.
    const ActionFactory action = [self, state, plimor, identifier, cancelEmail]() -> QCoro::Task<> {
        const Json body = JsonMap{{u"identifier"_s, identifier}};
        const QString path = cancelEmail ? u"/relationships/cancel-by-email"_s : u"/relationships"_s;
        const Json reply = co_await state->services().rest().request(HttpMethod::Post, path, body);
        // The page can be closed while the request runs. From here on it is touched only through
        // self, and a closed page shows no message and skips the refresh.
        if (!self)
            co_return;
        const QString message = string(object(reply)[u"message"]);
        if (message == u"friend_email_cancel_neutral")
            showPToast(self, *plimor, plimor->t(u"friendEmailCancelNeutral"_s));
        else if (message == u"friend_email_neutral")
            showPToast(self, *plimor, plimor->t(u"friendEmailNeutral"_s));
        else
            showPToast(self, *plimor, plimor->t(u"friendRequestSent"_s));
        // An e-mail request keeps the address, so that it can be withdrawn.
        if (message != u"friend_email_neutral" && self->_identifierText.trimmed() == identifier) {
            self->_identifierText.clear();
            // The field is null when the user has moved to another tab. _identifierText is cleared
            // regardless, as the next field would start with it.
            if (self->_identifier)
                self->_identifier->setText(QString());
        }
        co_await refreshUserRelationships(*state);
    };
    co_await perform(self.data(), plimor, action);
    // The wait is over but the page may not have lasted, so this is checked before _busy is
    // released and the buttons are enabled again.
    if (!self)
        co_return;
    _busy = false;
    refreshButtons();
}

// Accepts a request or removes the relationship, then loads the relationships again so that the
// lists follow the server and not a local guess. The order matters: a refresh before the reply
// could still bring the old list. The user is taken by value because a coroutine copies such
// parameters into its frame, where they outlast the caller.
QCoro::Task<> FriendsPage::relationship(User user, bool accept)
{
    PlimorState *state = _context.app();
    if (!state)
        co_return;
    const QString path = apiPathOf(u"relationships"_s, user.id());
    if (accept)
        co_await state->services().rest().request(HttpMethod::Put, path);
    else
        co_await IdempotentApi::deleteIfExists(state->services().rest(), path);
    co_await refreshUserRelationships(*state);
}

} // namespace plimor
