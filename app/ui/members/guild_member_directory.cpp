/*
 * Lists the members of the open server under their hoisted roles, then online and offline, with a
 * search field above and a footer for paging. loadPage fetches pages from the API into
 * _loadedMembers, and rebuildList merges them with the members the state holds, groups them and
 * hands LazyRows a set of keyed rows; buildKeyed later turns a key into a widget through the maps
 * rebuildList filled. Presence, state and search changes all lead back to rebuildList.
 * _loadGeneration ties the asynchronous parts together: a new load, a new search text or another
 * server raises it, and a reply that carries an older number is dropped.
 */
#include "ui/members/guild_member_directory.h"

#include "core/async/async.h"
#include "core/json/readers.h"
#include "core/models/guild.h"
#include "data/http/api_path.h"
#include "data/http/http_api.h"
#include "state/change_batcher.h"
#include "state/navigation/navigation_state.h"
#include "state/plimor_state.h"
#include "state/servers/guilds_state.h"
#include "state/session/session_state.h"
#include "state/state_services.h"
#include "state/state_texts.h"
#include "ui/kit/controls/glyph.h"
#include "ui/kit/controls/p_button.h"
#include "ui/kit/controls/p_field.h"
#include "ui/kit/controls/plain_label.h"
#include "ui/kit/page/lazy_rows.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/kit/theme/plimor_surfaces.h"
#include "ui/kit/tips/plain_tool_tip.h"
#include "ui/members/guild_member_row.h"
#include "ui/people/profile_card_parts.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QProgressBar>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <QtMath>

#include <algorithm>

namespace plimor {

using namespace Qt::StringLiterals;

namespace {

constexpr char32_t searchGlyph = 59719;
constexpr qreal searchGlyphSize = 16;
constexpr int directoryInset = 12;
// buildKeyed tells the kind of a row from its key alone, so none of these three texts may be the
// beginning of another.
const QString rowPrefix = u"guild-member-row-"_s;
const QString groupPrefix = u"member-group-"_s;
const QString footerKey = u"member-directory-footer"_s;

// `User::name` without making a `User`: the model learns decoration art on
// construction, which a regroup of thousands of members should not pay for.
QString userName(const JsonMap &user)
{
    const Json &displayName = user[u"display_name"];
    return displayName.isMissing() ? string(user[u"username"]) : string(displayName);
}

// The result refers into `member`, or to one shared empty map when there is no user, so it must
// not be kept longer than the member.
const JsonMap &userOf(const JsonMap &member)
{
    static const JsonMap none;
    const Json &user = member[u"user"];
    return user.asMap() ? *user.asMap() : none;
}

QString userIdOf(const JsonMap &member)
{
    return string(userOf(member)[u"id"]);
}

// A user without a presence, with one that is not a map or with an empty status counts as offline.
QString presenceStatus(const JsonMap &presences, const QString &userId)
{
    const Json &presence = presences[userId];
    if (!presence.asMap())
        return u"offline"_s;
    const QString status = string((*presence.asMap())[u"status"]);
    return status.isEmpty() ? u"offline"_s : status;
}

// No app state and no open server give the same empty result, so callers can compare it directly
// with a stored id.
std::optional<QString> openGuildId(PlimorContext &context)
{
    PlimorState *state = context.app();
    if (!state || !state->navigation().guild())
        return std::nullopt;
    return state->navigation().guild()->id();
}

QIcon searchIcon(const QColor &colour, qreal scale)
{
    // The pixmap is sized in device pixels and rounded up, while the drawing below stays in
    // logical units: at a scale of 1.5 the 16 units take 24 pixels, at 1.1 they take 18.
    QPixmap pixmap(QSize(qCeil(searchGlyphSize * scale), qCeil(searchGlyphSize * scale)));
    pixmap.setDevicePixelRatio(scale);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    paintGlyph(painter, QRectF(0, 0, searchGlyphSize, searchGlyphSize), PGlyph::line(searchGlyph), searchGlyphSize,
               colour);
    painter.end();
    return QIcon(pixmap);
}

} // namespace

QList<JsonMap> hoistedRoles(const JsonMap &guild)
{
    QList<JsonMap> roles;
    const Json &list = guild[u"roles"];
    if (!list.asList())
        return roles;
    for (const Json &entry : *list.asList())
        if (entry.asMap() && (*entry.asMap())[u"hoist"].isTrue())
            roles.append(*entry.asMap());
    // The highest position comes first. The sort is stable, so roles with equal positions keep the
    // order of the server's record.
    std::stable_sort(roles.begin(), roles.end(), [](const JsonMap &a, const JsonMap &b) {
        return a[u"position"].toNumber() > b[u"position"].toNumber();
    });
    return roles;
}

// The query must already be in lower case, since only the member's names are lowered here;
// rebuildList prepares it so. A match anywhere in the display name, the username or the nickname
// is enough.
bool memberMatchesQuery(const JsonMap &member, const QString &query)
{
    if (query.isEmpty())
        return true;
    const JsonMap &user = userOf(member);
    return userName(user).toLower().contains(query) || string(user[u"username"]).toLower().contains(query) ||
           string(member[u"nick"]).toLower().contains(query);
}

// With A and B loaded and B and C in the state, the merged list is A, the state's B, then C if it
// matches the query. Loaded members are not tested here, because the search text went out with
// their request; until a new load starts, the matches of the earlier text therefore stay listed.
QList<MemberDirectoryGroup> memberDirectoryGroups(const QList<JsonMap> &loaded, const JsonList &stateMembers,
                                                  const JsonMap &presences, const QList<JsonMap> &hoisted,
                                                  const QString &query, const QString &viewerId,
                                                  const QString &viewerChosen)
{
    // One entry per user id: the loaded pages first, in load order, then
    // the state's matching members, which take the place of a loaded copy.
    // The state's copy is what shows wherever the state holds the user.
    QList<std::pair<QString, JsonMap>> entries;
    // Maps a user id to its index in `entries`, so that a state copy can replace a loaded one
    // without a search.
    QHash<QString, qsizetype> places;
    entries.reserve(loaded.size() + stateMembers.size());
    places.reserve(loaded.size() + stateMembers.size());
    for (const JsonMap &member : loaded) {
        QString id = userIdOf(member);
        if (places.contains(id))
            continue;
        // The index is taken before the append, when the size is still the place the new entry
        // will get. The id is moved away on the next line, so it has to be stored here first.
        places.insert(id, entries.size());
        entries.append({std::move(id), member});
    }
    for (const Json &entry : stateMembers) {
        if (!entry.asMap())
            continue;
        const JsonMap &member = *entry.asMap();
        QString id = userIdOf(member);
        if (const auto place = places.constFind(id); place != places.cend()) {
            // Only the record changes; the entry keeps the place its loaded copy had.
            entries[*place].second = member;
            continue;
        }
        if (!memberMatchesQuery(member, query))
            continue;
        places.insert(id, entries.size());
        entries.append({std::move(id), member});
    }

    QList<MemberDirectoryGroup> groups;
    QHash<QString, qsizetype> roleGroups;
    // Group indexes follow the role order, so a lower index means a higher role. The choice of a
    // member's group below depends on this.
    for (const JsonMap &role : hoisted) {
        const QString id = string(role[u"id"]);
        if (roleGroups.contains(id))
            continue;
        roleGroups.insert(id, groups.size());
        groups.append({u"role:"_s + id, string(role[u"name"]), {}});
    }
    // With two hoisted roles, they take indexes 0 and 1, online is 2 and offline is 3.
    const qsizetype online = groups.size();
    groups.append({u"online"_s, {}, {}});
    groups.append({u"offline"_s, {}, {}});

    // Holds each member with its lowered name, so the sort does not work the name out again at
    // every comparison.
    QList<QList<std::pair<QString, JsonMap>>> sorted(groups.size());
    QString scratch;
    for (const auto &[id, shown] : std::as_const(entries)) {
        // The viewer is placed by the status they chose themselves, whatever the presences say. An
        // empty viewer id matches nobody.
        const QString status = !viewerId.isEmpty() && id == viewerId ? viewerChosen : presenceStatus(presences, id);
        // Offline is the starting point, and any status other than the three below stays there,
        // whatever roles the member holds.
        qsizetype group = online + 1;
        if (status == u"online" || status == u"idle" || status == u"dnd") {
            // The first hoisted role in role order that the member holds: the
            // lowest group index among the roles it lists.
            group = online;
            if (const JsonList *held = shown[u"roles"].asList()) {
                // A role may be listed as a map with an id or as the plain id. Starting from
                // online at 2, a member who holds the roles of groups 1 and 0 ends in 0, whichever
                // is listed first; roles that are not hoisted are not found and change nothing.
                for (const Json &role : *held) {
                    const QString &roleId =
                        role.asMap() ? stringView((*role.asMap())[u"id"], scratch) : stringView(role, scratch);
                    const auto found = roleGroups.constFind(roleId);
                    if (found != roleGroups.cend() && *found < group)
                        group = *found;
                }
            }
        }
        sorted[group].append({userName(userOf(shown)).toLower(), shown});
    }
    for (qsizetype index = 0; index < groups.size(); ++index) {
        auto &members = sorted[index];
        // Names are compared by character code, not by the rules of a language. Members with the
        // same lowered name keep their merged order.
        std::stable_sort(members.begin(), members.end(),
                         [](const auto &a, const auto &b) { return a.first < b.first; });
        for (auto &[name, member] : members)
            groups[index].members.append(std::move(member));
    }
    // Empty groups go last of all, since removing one earlier would shift the indexes used above.
    groups.removeIf([](const MemberDirectoryGroup &group) { return group.members.isEmpty(); });
    return groups;
}

GuildMemberDirectory::GuildMemberDirectory(PlimorContext &context, QWidget *parent) : QWidget(parent), _context(context)
{
    setObjectName(u"guild-member-directory"_s);
    // The side panel's surface, which the role colours are made readable on.
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, context.surfaces().low);
    setPalette(palette);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    _field = new QLineEdit;
    _field->setObjectName(u"member-search-field"_s);
    _field->setMaxLength(searchLimit);
    _field->setPlaceholderText(context.t(u"search"_s));
    _field->setAccessibleName(context.t(u"searchMembers"_s));
    plainToolTip(_field, context.t(u"searchMembers"_s));
    applyFieldStyle(_field, context);
    // Dense: a line above the list, not a form's box.
    QString sheet = _field->styleSheet();
    // These replacements work on the exact text that applyFieldStyle wrote. If the padding there
    // changes, they find nothing and the field keeps its normal height.
    sheet.replace(u"padding: 12px 14px"_s, u"padding: 6px 10px"_s);
    sheet.replace(u"padding: 11px 13px"_s, u"padding: 5px 9px"_s);
    _field->setStyleSheet(sheet);
    _field->addAction(searchIcon(context.colors().onSurfaceVariant, devicePixelRatioF()), QLineEdit::LeadingPosition);
    connect(_field, &QLineEdit::textChanged, this, [this] { searchChanged(); });
    auto *fieldBox = new QWidget;
    auto *fieldLine = new QHBoxLayout(fieldBox);
    fieldLine->setContentsMargins(directoryInset, directoryInset, directoryInset, directoryInset);
    fieldLine->addWidget(_field);
    column->addWidget(fieldBox);

    LazyRows::Options options;
    options.buildKeyed = [this](const QString &key) { return buildKeyed(key); };
    options.estimatedRowHeight = GuildMemberRow::height;
    _list = new LazyRows(context, options, {});
    _list->setObjectName(u"member-directory-list"_s);
    column->addWidget(_list, 1);

    if (PlimorState *state = context.app())
        _presenceWatch = state->batcher().bindablePresenceSignal().addNotifier([this] { rebuildList(); });
    // The viewer's own status comes with their settings, not as a presence.
    context.watch(
        this, [&context] { return context.app() ? viewerStatus(*context.app()) : QString(); },
        [this] { rebuildList(); });
    // Gathers what followState depends on into one value: the open server, the two revisions of
    // the servers' data and the language.
    context.watch(
        this,
        [&context] {
            PlimorState *state = context.app();
            if (!state)
                return std::tuple(QString(), qint64(0), qint64(0), qint64(0));
            const std::optional<Guild> &guild = state->navigation().guild();
            return std::tuple(guild ? guild->id() : QString(), state->guilds().membersRevision(),
                              state->guilds().guildsRevision(), state->texts().languageRevision());
        },
        [this] { followState(); });
    followState();
}

GuildMemberDirectory::~GuildMemberDirectory()
{
    // Nothing in flight is applied once the directory is gone.
    ++_loadGeneration;
    _searchTimer.cancel();
    // The waiting steps hold a bare `this`, so none of them may run past this point.
    _frameSteps.clear();
}

// The order of the tests decides which footer wins: a running load hides an earlier failure, and a
// failure hides the empty notice. Empty looks at the loaded pages alone, so it can stand below
// members that came from the state.
GuildMemberDirectory::Footer GuildMemberDirectory::footer() const
{
    if (_loading)
        return Footer::progress;
    if (_failed)
        return Footer::failed;
    if (_loadedMembers.isEmpty())
        return Footer::empty;
    if (_hasMore)
        return Footer::loadMore;
    return Footer::none;
}

QStringList GuildMemberDirectory::groupKeys() const
{
    QStringList keys;
    for (const MemberDirectoryGroup &group : _groups)
        keys.append(group.key);
    return keys;
}

// Runs the step from the clock with no delay, after the current call has unwound. Handles of
// finished steps are dropped on each call, so the list does not grow, while waiting ones are kept.
void GuildMemberDirectory::afterFrame(std::function<void()> step)
{
    PlimorState *state = _context.app();
    Clock &clock = state ? *state->services().clock : Clock::instance();
    std::erase_if(_frameSteps, [](const TimerHandle &handle) { return !handle.isActive(); });
    _frameSteps.push_back(clock.schedule(Milliseconds(0), std::move(step)));
}

void GuildMemberDirectory::followState()
{
    PlimorState *state = _context.app();
    if (!state)
        return;
    if (openGuildId(_context) != _guildId) {
        afterFrame([this] {
            // The open server is read again when the step runs, because several changes can queue
            // up. Going from A to B and back to A loads nothing; going from A to B to C loads C in
            // the first step, and the second finds nothing left to do.
            const std::optional<QString> openId = openGuildId(_context);
            if (openId == _guildId)
                return;
            _guildId = openId;
            // Another server starts with an empty search; the text goes without
            // a search of its own, since the load follows at once.
            {
                const QSignalBlocker quiet(_field);
                _field->clear();
            }
            // loadPage raises the number too, but only after its early return, so this line covers
            // the case where no server is open.
            ++_loadGeneration;
            // A search still waiting for the old server must not start on the new one.
            _searchTimer.cancel();
            load();
        });
    }
    const qint64 revision = state->guilds().membersRevision();
    if (revision != _seenMembersRevision) {
        // A negative old value means no revision was seen before. The first one is just noted, and
        // the change of server above starts the first load.
        const qint64 seen = std::exchange(_seenMembersRevision, revision);
        if (seen >= 0)
            afterFrame([this] { load(); });
    }
    // The language may be what changed, so the field's texts are fetched again along with the
    // headings.
    _field->setPlaceholderText(_context.t(u"search"_s));
    _field->setAccessibleName(_context.t(u"searchMembers"_s));
    plainToolTip(_field, _context.t(u"searchMembers"_s));
    rebuildList();
}

void GuildMemberDirectory::searchChanged()
{
    // A reply for the earlier text is dropped; the new search starts once
    // the typing pauses.
    ++_loadGeneration;
    // Each keystroke replaces the waiting timer, so a burst of typing ends in one request.
    _searchTimer.cancel();
    PlimorState *state = _context.app();
    Clock &clock = state ? *state->services().clock : Clock::instance();
    _searchTimer = clock.schedule(searchDelay, [this] { load(); });
    // Members from the state are filtered by the new text at once, ahead of the server's answer.
    rebuildList();
}

// With `next` true the load goes on from the cursor in _after; with false it drops the loaded
// pages and starts over.
void GuildMemberDirectory::load(bool next)
{
    runInBackground(loadPage(next), u"member directory"_s);
}

QCoro::Task<> GuildMemberDirectory::loadPage(bool next)
{
    PlimorState *state = _context.app();
    if (!state || !state->navigation().guild() || !state->services().api)
        co_return;
    const QString guildId = state->navigation().guild()->id();
    // From here any earlier request is out of date. A later change of _loadGeneration does the
    // same to this one.
    const quint64 generation = ++_loadGeneration;
    _loading = true;
    _failed = false;
    if (!next) {
        _loadedMembers.clear();
        _after = u"0"_s;
        _hasMore = true;
    }
    // Shows the progress footer before the request goes out. After a fresh start the members from
    // the state remain on screen.
    rebuildList();

    JsonMap query{{u"limit"_s, QString::number(pageSize)}, {u"after"_s, _after}};
    const QString search = _field->text().trimmed();
    if (!search.isEmpty())
        query.insert(u"q"_s, search);
    // A share of the client is held here, so it outlives the await even if the services let go of
    // theirs.
    const std::shared_ptr<HttpApi> api = state->services().api;
    // Works together with the QPointer, which Qt clears only in the base class, after this class's
    // own members are destroyed; `_alive` is one of those members and expires with them.
    const std::weak_ptr<bool> alive = _alive;
    QPointer<GuildMemberDirectory> self(this);
    // Applied only to the latest load of a directory still shown, while the
    // same server is open.
    const auto current = [self, alive, generation, guildId] {
        if (!self || alive.expired() || self->_loadGeneration != generation)
            return false;
        return openGuildId(self->_context) == guildId;
    };
    Json reply;
    try {
        const QString path = apiPathOf(u"guilds"_s, guildId, u"members"_s);
        reply = co_await api->request(HttpMethod::Get, path, Json(), query);
    } catch (...) {
        // Must come before any field is touched: after the await the directory itself may be gone.
        if (!current())
            co_return;
        // The loaded pages and the cursor stay as they are, which lets the retry button go on from
        // the same place.
        _loading = false;
        _failed = true;
        rebuildList();
        co_return;
    }
    if (!current())
        co_return;
    // A reply that is not a list counts as an empty page, which also ends the paging below.
    const JsonList page = reply.asList() ? *reply.asList() : JsonList();
    QSet<QString> listed;
    for (const JsonMap &member : std::as_const(_loadedMembers))
        listed.insert(userIdOf(member));
    int appended = 0;
    QString last;
    for (const Json &entry : page) {
        const JsonMap member = entry.asMap() ? *entry.asMap() : JsonMap();
        const QString id = userIdOf(member);
        // A record without a user has no one to show or open, and no place
        // to page on from: an empty cursor would start the list over.
        if (id.isEmpty())
            continue;
        // The cursor moves past members already listed as well, so the next page does not start
        // among them again.
        last = id;
        if (listed.contains(id))
            continue;
        listed.insert(id);
        _loadedMembers.append(member);
        ++appended;
    }
    // A short page is the last one. A full page that brings no new member also ends the paging,
    // otherwise the button could be pressed forever without result.
    _hasMore = page.size() == pageSize && appended > 0;
    if (!last.isEmpty())
        _after = last;
    _loading = false;
    rebuildList();
}

void GuildMemberDirectory::rebuildList()
{
    PlimorState *state = _context.app();
    ++_listBuilds;
    QList<JsonMap> hoisted;
    JsonList stateMembers;
    JsonMap presences;
    QString viewerId;
    QString viewerChosen;
    qint64 epoch = 0;
    if (state) {
        if (const std::optional<Guild> &guild = state->navigation().guild())
            hoisted = hoistedRoles(guild->record());
        stateMembers = state->guilds().members();
        presences = state->session().presences();
        viewerId = state->session().userId();
        viewerChosen = viewerStatus(*state);
        // Folds two revisions into one number: 3 and 2 give 3002. They stay apart as long as the
        // language revision is below 1000.
        epoch = state->guilds().guildsRevision() * 1000 + state->texts().languageRevision();
    }
    // Trimmed and lowered because memberMatchesQuery expects it that way.
    const QString query = _field->text().trimmed().toLower();
    _groups = memberDirectoryGroups(_loadedMembers, stateMembers, presences, hoisted, query, viewerId, viewerChosen);

    std::vector<LazyRows::KeyedRow> rows;
    _rowMembers.clear();
    _rowHeadings.clear();
    _headings.clear();
    for (const MemberDirectoryGroup &group : std::as_const(_groups)) {
        QString title = group.roleName;
        if (group.key == u"online")
            title = _context.t(u"online"_s);
        else if (group.key == u"offline")
            title = _context.t(u"offlineStatus"_s);
        const QString heading = title + u" · "_s + QString::number(group.members.size());
        _headings.append(heading);
        const QString headingKey = groupPrefix + group.key;
        _rowHeadings.insert(headingKey, heading);
        // The heading's own text is its revision, so a new count or a new language rebuilds it.
        rows.push_back({headingKey, {}, quint64(qHash(heading))});
        for (const JsonMap &member : group.members) {
            const QString id = userIdOf(member);
            // An id appears in one group only, so the key is unique within the list.
            const QString key = rowPrefix + id;
            _rowMembers.insert(key, member);
            // What the row shows: the record, the presence and the server's
            // roles and texts; a row whose inputs stay keeps its widget.
            size_t revision = qHash(Json(member), size_t(epoch));
            revision = qHash(presences[id], revision);
            // The viewer's chosen status is not among the presences, so it has to be mixed in for
            // their own row.
            if (id == viewerId)
                revision = qHash(viewerChosen, revision);
            rows.push_back({key, {}, quint64(revision)});
        }
    }
    if (footer() != Footer::none)
        rows.push_back({footerKey, {}, quint64(footer()) + quint64(epoch) * 8});
    // Comes last because building a row reads _rowMembers and _rowHeadings, which must already
    // match the new keys.
    _list->setKeyedRows(std::move(rows));
}

QWidget *GuildMemberDirectory::buildKeyed(const QString &key)
{
    if (key.startsWith(rowPrefix))
        return new GuildMemberRow(_context, _rowMembers.value(key));
    if (key == footerKey)
        return buildFooter();
    // Any key that is neither a member nor the footer is taken for a heading; one missing from the
    // map gives an empty label.
    QLabel *label = plainLabel(_context, _rowHeadings.value(key), _context.theme().text.labelLarge,
                               _context.colors().onSurfaceVariant);
    label->setObjectName(u"member-group-heading"_s);
    label->setContentsMargins(directoryInset, 16, directoryInset, 8);
    return label;
}

QWidget *GuildMemberDirectory::buildFooter()
{
    auto *box = new QWidget;
    box->setObjectName(u"member-directory-footer"_s);
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(directoryInset, directoryInset, directoryInset, directoryInset);
    column->setSpacing(8);
    QPointer<GuildMemberDirectory> self(this);
    const TextTheme &text = _context.theme().text;
    // The kind is worked out again at the time of building. The row's revision contains it, so
    // another kind also means another revision.
    switch (footer()) {
    case Footer::progress: {
        auto *progress = new QProgressBar;
        progress->setObjectName(u"member-directory-progress"_s);
        // An empty range turns the bar into a moving busy sign, since the length of a request is
        // not known.
        progress->setRange(0, 0);
        progress->setTextVisible(false);
        progress->setMaximumHeight(4);
        progress->setAccessibleName(_context.t(u"loading"_s));
        column->addWidget(progress);
        break;
    }
    case Footer::failed: {
        QLabel *message =
            plainLabel(_context, _context.t(u"membersUnavailable"_s), text.bodyMedium, _context.colors().onSurface);
        message->setObjectName(u"member-directory-failed"_s);
        message->setWordWrap(true);
        column->addWidget(message);
        // With pages already loaded, the retry asks for the next one again; with none, it starts
        // from the beginning. The guarded pointer covers a press that arrives after the directory
        // is gone.
        auto *retry = new PButton(_context, u"retry"_s, [self] {
            if (self)
                self->load(!self->_loadedMembers.isEmpty());
        });
        retry->setObjectName(u"member-directory-retry"_s);
        column->addWidget(retry, 0, Qt::AlignLeft);
        break;
    }
    case Footer::empty: {
        QLabel *message =
            plainLabel(_context, _context.t(u"noMembers"_s), text.bodyMedium, _context.colors().onSurfaceVariant);
        message->setObjectName(u"member-directory-empty"_s);
        message->setWordWrap(true);
        column->addWidget(message);
        break;
    }
    case Footer::loadMore: {
        auto *more = new PButton(_context, u"loadMore"_s, [self] {
            if (self)
                self->load(true);
        });
        more->setObjectName(u"member-directory-more"_s);
        column->addWidget(more, 0, Qt::AlignLeft);
        break;
    }
    case Footer::none:
        break;
    }
    return box;
}

} // namespace plimor

#include "moc_guild_member_directory.cpp"
