/*
 * Fills the discovery page's list and turns the page's choices into requests. A load takes one of
 * three paths: "live" fetches nothing here, "mine" is read at once from the server rail, and the
 * other sections ask the service for a page. The view sets section, category and search first and
 * then calls load, since the query is built from those fields. Each load takes a new generation
 * number, and a reply is applied only while the state lives and that number is still current. The
 * offset a reply names is kept for the next load with `more`.
 */
#include "ui/discovery/discovery_page_state.h"

#include "core/json/readers.h"
#include "core/models/guild.h"
#include "core/models/user.h"
#include "core/rules/guild_order.h"
#include "data/http/api_path.h"
#include "data/http/http_api.h"
#include "data/preferences/preference_store.h"
#include "state/plimor_state.h"
#include "state/servers/server_rail.h"
#include "state/session/session_state.h"
#include "state/state_services.h"
#include "ui/kit/theme/plimor_context.h"

#include <QSet>

namespace plimor {

using namespace Qt::StringLiterals;

const QList<DiscoverySection> &discoverySections()
{
    static const QList<DiscoverySection> sections{
        {u"all"_s, u"all"_s},
        {u"featured"_s, u"featuredServers"_s},
        {u"new"_s, u"newServers"_s},
        {u"fans"_s, u"fanCommunities"_s},
        {u"trending"_s, u"trendingServers"_s},
        {u"mine"_s, u"myServers"_s},
        {u"live"_s, u"liveNow"_s},
    };
    return sections;
}

const QList<QString> &discoveryCategories()
{
    static const QList<QString> categories{
        QString(), u"gaming"_s, u"music"_s, u"entertainment"_s, u"technology"_s, u"study"_s, u"anime"_s, u"community"_s,
    };
    return categories;
}

// A category's key doubles as its label key; only the empty one needs a label of its own.
QString discoveryCategoryLabel(const QString &category)
{
    return category.isEmpty() ? u"allCategories"_s : category;
}

// For example, section "new" with search " chess ", no category and offset 24 gives section=new,
// limit=24, offset=24, q=chess.
JsonMap discoveryQuery(const QString &section, const QString &search, const QString &category, qint64 offset)
{
    JsonMap query{{u"section"_s, section},
                  {u"limit"_s, QString::number(DiscoveryPageState::pageSize)},
                  {u"offset"_s, QString::number(offset)}};
    if (const QString q = search.trimmed(); !q.isEmpty())
        query.insert(u"q"_s, q);
    if (!category.isEmpty())
        query.insert(u"category"_s, category);
    return query;
}

std::optional<qint64> discoveryNextOffset(const Json &reply)
{
    const Json next = object(reply)[u"next_offset"];
    if (next.isInteger())
        return next.toInteger();
    if (next.isFractional())
        return truncatedToInteger(next.toNumber());
    return std::nullopt;
}

int appendDiscoveredGuilds(QList<JsonMap> &entries, const JsonList &page)
{
    // Rebuilt from the whole list on each call, so a server that turns up again on a later page is
    // caught. With a and b listed, a page of b, c, c adds c once and gives 1.
    QSet<QString> listed;
    for (const JsonMap &entry : std::as_const(entries))
        listed.insert(string(entry[u"id"]));
    int added = 0;
    for (const Json &element : page) {
        // An element that is no object, or a server without an id, could
        // be neither opened nor joined: it would stand as a blank card.
        const JsonMap server = element.isMap() ? *element.asMap() : JsonMap();
        const QString id = string(server[u"id"]);
        if (id.isEmpty() || listed.contains(id))
            continue;
        listed.insert(id);
        entries.append(server);
        ++added;
    }
    return added;
}

DiscoveryPageState::DiscoveryPageState(PlimorContext &context, std::function<void()> rebuild,
                                       std::function<void()> jumpToTop)
    : _context(context),
      _rebuild(std::move(rebuild)),
      _jumpToTop(std::move(jumpToTop))
{
    PlimorState *state = _context.app();
    const std::shared_ptr<PreferenceStore> preferences = state ? state->services().preferences : nullptr;
    if (preferences)
        compact = preferences->boolean(QString::fromLatin1(compactPreference)).value_or(false);
}

DiscoveryPageState::~DiscoveryPageState()
{
    // A running load holds its own reference to the flag, so it can still read it once this object
    // is gone.
    ++_generation;
    *_alive = false;
}

void DiscoveryPageState::changed() const
{
    if (_rebuild)
        _rebuild();
}

QCoro::Task<> DiscoveryPageState::load(bool more)
{
    return run(_alive, this, more);
}

// Static, with the flag passed by value: the coroutine's frame then owns a share of it and need
// not touch `self` to learn whether the state still exists.
QCoro::Task<> DiscoveryPageState::run(std::shared_ptr<bool> alive, DiscoveryPageState *self, bool more)
{
    // Counted up before the section is looked at, so that a switch to "live" or "mine" also drops
    // a reply still under way.
    const qint64 generation = ++self->_generation;
    if (self->section == u"live") {
        self->loading = false;
        self->nextOffset.reset();
        self->changed();
        co_return;
    }
    if (self->section == u"mine") {
        self->entries = self->myServers();
        self->nextOffset.reset();
        self->loading = false;
        self->error = false;
        self->changed();
        co_return;
    }
    // With `more` but no known next offset this asks from 0 again; servers already listed are then
    // skipped by id.
    const qint64 offset = more ? self->nextOffset.value_or(0) : 0;
    self->loading = true;
    self->error = false;
    if (!more) {
        self->entries.clear();
        self->nextOffset.reset();
    }
    self->changed();
    if (!more && self->_jumpToTop)
        self->_jumpToTop();
    PlimorState *state = self->_context.app();
    const std::shared_ptr<HttpApi> api = state ? state->services().api : nullptr;
    const JsonMap query = discoveryQuery(self->section, self->search, self->category, offset);
    Json reply;
    bool failed = false;
    // Every failure, a missing service included, ends in the flag and is dealt with only after the
    // check below, so an outdated request cannot raise an error either.
    try {
        if (!api)
            throw std::runtime_error("no service");
        reply = co_await api->request(HttpMethod::Get, apiPathOf(u"discovery"_s, u"guilds"_s), Json(), query);
    } catch (...) {
        failed = true;
    }
    // The flag must be tested first, as `self` may be destroyed by now. If load 5 is overtaken by
    // load 6, the reply to 5 leaves here without touching `loading`, which belongs to 6.
    if (!*alive || self->_generation != generation)
        co_return;
    self->loading = false;
    if (failed) {
        // What was listed stays, so a failed further page keeps the servers
        // already shown and "retry" asks for the same offset again.
        self->error = true;
    } else {
        appendDiscoveredGuilds(self->entries, object(reply)[u"guilds"].toList());
        self->nextOffset = discoveryNextOffset(reply);
    }
    self->changed();
}

QList<JsonMap> DiscoveryPageState::myServers() const
{
    QList<JsonMap> owned;
    QList<JsonMap> others;
    PlimorState *state = _context.app();
    if (!state)
        return owned;
    const QString needle = search.trimmed().toLower();
    const std::optional<User> &user = state->session().user();
    const QString userId = user ? user->id() : QString();
    const OrderedGuilds ordered = state->rail().railGuilds();
    QList<Guild> rail = ordered.pinned;
    rail.append(ordered.unpinned);
    for (const Guild &guild : std::as_const(rail)) {
        const JsonMap &record = guild.record();
        if (!needle.isEmpty() && !guild.name().toLower().contains(needle))
            continue;
        if (!category.isEmpty() && string(record[u"category"]) != category)
            continue;
        // The fields are set on a copy, so that the rail's own record is not altered.
        JsonMap entry = record.copy();
        entry.insert(u"id"_s, guild.id());
        entry.insert(u"name"_s, guild.name());
        entry.insert(u"member"_s, true);
        // Without a signed-in user the id is empty and would equal an empty owner, hence the first
        // test. A rail of A, B, C with B and C owned comes out as B, C, A.
        const QString owner = string(record[u"owner_id"]);
        (!userId.isEmpty() && owner == userId ? owned : others).append(entry);
    }
    owned.append(others);
    return owned;
}

} // namespace plimor
