/*
 * Fills the members column with one body at a time: a GuildMemberDirectory while a server is open,
 * else a LazyRows list of the group's members. rebuild() chooses between them, and runs when the
 * window's form changes or when the watched members, servers, open server or open channel do.
 * `_rows` is set only while the group list is the body, and the code tests it to tell the two
 * apart. Presence changes skip rebuild() and go straight to refreshGroupRows().
 */
#include "ui/members/member_list.h"

#include "core/json/readers.h"
#include "core/models/channel.h"
#include "core/models/user.h"
#include "state/change_batcher.h"
#include "state/navigation/navigation_state.h"
#include "state/plimor_state.h"
#include "state/servers/guilds_state.h"
#include "state/session/session_state.h"
#include "ui/kit/controls/plain_label.h"
#include "ui/kit/layout/layout_context.h"
#include "ui/kit/page/lazy_rows.h"
#include "ui/kit/slots/shell_slot.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/kit/theme/plimor_surfaces.h"
#include "ui/members/guild_member_directory.h"
#include "ui/members/guild_member_row.h"

#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace plimor {

using namespace Qt::StringLiterals;

namespace {

QString memberUserId(const JsonMap &member)
{
    return string(object(member[u"user"])[u"id"]);
}

// What a row shows of the person's presence; a row is built again only when
// this changes, so one person's update leaves the other rows alone.
quint64 presenceRevision(PlimorState *state, const QString &userId)
{
    if (!state)
        return 0;
    const JsonMap presence = memberPresence(*state, userId);
    // Covers the status behind the avatar and both sources of the second line; another presence
    // field shown by the row must be added here. The line breaks keep neighbouring texts from
    // running together into the same hash.
    return qHash(string(presence[u"status"]) + u'\n' + string(presence[u"status_text"]) + u'\n' +
                 string(object(presence[u"activity"])[u"name"]));
}

} // namespace

QList<JsonMap> groupMemberOrder(const JsonList &members)
{
    // Pairs each member with a lower-cased name, so that the name is worked out once and not at
    // every comparison. "bob", "Anna", "Bob" become "Anna", "bob", "Bob": equal names keep their
    // incoming order.
    QList<std::pair<QString, JsonMap>> keyed;
    for (const Json &entry : members) {
        const JsonMap member = object(entry);
        keyed.append({User(object(member[u"user"])).name().toLower(), member});
    }
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    QList<JsonMap> ordered;
    ordered.reserve(keyed.size());
    for (auto &[name, member] : keyed)
        ordered.append(member);
    return ordered;
}

MemberList::MemberList(PlimorContext &context, QWidget *parent) : QWidget(parent), _context(context)
{
    setObjectName(u"member-list"_s);
    setFixedWidth(columnWidth);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    // The column keeps its width: the window's decides its form, once the
    // list is shown there.
    _form = new ShownForm(this);
    connect(_form, &ShownForm::formChanged, this, [this] { rebuild(); });
    _context.watch(
        this,
        [this] {
            PlimorState *state = _context.app();
            if (!state)
                return std::tuple(qint64(0), qint64(0), QString());
            const std::optional<Guild> &guild = state->navigation().guild();
            const std::optional<Channel> &channel = state->navigation().channel();
            // The channel id is part of the key because a group has no server id: moving from one
            // group to another changes "/c1" to "/c2" and so triggers rebuild().
            return std::tuple(state->guilds().membersRevision(), state->guilds().guildsRevision(),
                              (guild ? guild->id() : QString()) + u'/' + (channel ? channel->id() : QString()));
        },
        [this] { rebuild(); });
    // Only the group rows need this, as the directory regroups itself. The notifier is kept in a
    // member because its destruction ends the subscription.
    if (PlimorState *state = _context.app())
        _presenceWatch = state->batcher().bindablePresenceSignal().addNotifier([this] {
            if (_rows)
                refreshGroupRows();
        });
}

void MemberList::rebuild()
{
    PlimorState *state = _context.app();
    const std::optional<Guild> guild = state ? state->navigation().guild() : std::nullopt;
    const QString guildId = guild ? guild->id() : QString();
    // The column belongs to the desktop layout: a narrow window lists the
    // members in the channel's information instead, so it stays empty.
    if (!_form->known())
        return;
    const bool wide = _form->wide();
    // An empty column takes no room.
    setFixedWidth(wide ? columnWidth : 0);
    if (!wide) {
        retireWidget(_body);
        _body = nullptr;
        _rows = nullptr;
        _guildId.clear();
        _shownWide = false;
        return;
    }
    if (!_shownWide)
        retireWidget(std::exchange(_body, nullptr));
    _shownWide = true;
    // A directory of the same server keeps its search and paging; another
    // server starts a fresh one.
    if (_body && guildId == _guildId && (!guildId.isEmpty() || _rows)) {
        // Every group has the empty server id, so going from one group to another keeps the list
        // widget and only replaces its rows. A directory is left alone, since it follows the state
        // itself.
        if (_rows)
            refreshGroupRows();
        return;
    }
    retireWidget(_body);
    // Must be cleared before a directory takes over, or the presence notifier would go on
    // refreshing a retired list.
    _rows = nullptr;
    _guildId = guildId;
    if (!guildId.isEmpty()) {
        auto *directory = new GuildMemberDirectory(_context);
        directory->setObjectName(u"member-directory-"_s + guildId);
        _body = directory;
    } else {
        LazyRows::Options options;
        options.padding = QMargins(0, 12, 0, 12);
        _rows = new LazyRows(_context, options, {});
        _rows->setObjectName(u"group-dm-members"_s);
        _body = _rows;
        refreshGroupRows();
    }
    layout()->addWidget(_body);
}

// The group's members: what the state holds, else the open conversation's
// own recipients (a group just made or opened carries them).
static JsonList groupMembersOf(PlimorState *state)
{
    if (!state)
        return JsonList();
    if (!state->guilds().members().isEmpty())
        return state->guilds().members();
    // Each recipient is wrapped as {"user": recipient}, the shape of a member record, so sorting
    // and rows treat both sources alike.
    JsonList members;
    if (const std::optional<Channel> &channel = state->navigation().channel())
        for (const Json &recipient : channel->record()[u"recipients"].toList())
            if (recipient.isMap())
                members.append(JsonMap{{u"user"_s, recipient}});
    return members;
}

// Needs `_rows` to be set; each caller tests or assigns it first.
void MemberList::refreshGroupRows()
{
    PlimorState *state = _context.app();
    const QList<JsonMap> ordered = groupMemberOrder(groupMembersOf(state));
    std::vector<LazyRows::KeyedRow> rows;
    rows.reserve(ordered.size() + 1);
    const QString header = _context.t(u"members"_s).toUpper() + u" \u2014 "_s + QString::number(ordered.size());
    // The header keeps one key and takes the hash of its text as revision, so going from 3 members
    // to 4 changes the revision and not the key.
    rows.push_back({u"group-dm-members-header"_s,
                    [this, header]() -> QWidget * {
                        QLabel *label = plainLabel(_context, header, _context.theme().text.labelSmall,
                                                   _context.colors().onSurfaceVariant);
                        QFont font = label->font();
                        font.setBold(true);
                        font.setLetterSpacing(QFont::AbsoluteSpacing, 0.4);
                        label->setFont(font);
                        label->setObjectName(u"group-dm-members-count"_s);
                        label->setWordWrap(false);
                        label->setContentsMargins(16, 4, 16, 8);
                        return label;
                    },
                    qHash(header)});
    for (const JsonMap &member : ordered) {
        const QString userId = memberUserId(member);
        // Keyed by user id, so a row keeps its identity when the order changes. The builder holds
        // its own copy of the member, since `ordered` ends with this function.
        rows.push_back({u"group-member-"_s + userId,
                        [this, member]() -> QWidget * { return new GuildMemberRow(_context, member); },
                        presenceRevision(state, userId)});
    }
    _rows->setKeyedRows(std::move(rows));
}

void MemberList::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // GuildMemberRow matches its role colours against this same surface, so the two must change
    // together.
    painter.fillRect(rect(), _context.surfaces().low);
}

} // namespace plimor
