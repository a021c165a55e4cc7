/*
 * Runs the requests behind a search page and builds the options of its pickers. A public call
 * checks and updates the shared state, then hands that state and the current generation to a
 * static coroutine, which awaits the injected request and writes the outcome back only while the
 * generation still matches. A failure of a current request ends up in the state as an exception
 * pointer rather than leaving the task. The option builders are plain functions over records
 * already loaded; they and the member listing admit only ids that pass validSearchId.
 */
#include "core/models/message_search.h"

#include "core/format_error.h"
#include "core/json/readers.h"
#include "core/models/ids.h"
#include "core/models/permissions.h"

#include <QHash>
#include <QRegularExpression>

namespace plimor {

namespace {

using namespace Qt::StringLiterals;

// A task that is already finished, so a refused call can still be awaited like any other.
QCoro::Task<> nothing()
{
    co_return;
}

} // namespace

MessageSearch::MessageSearch(Request request) : _state(std::make_shared<State>())
{
    _state->request = std::move(request);
}

MessageSearch::~MessageSearch()
{
    dispose();
}

QCoro::Task<> MessageSearch::search(JsonMap query)
{
    if (_state->disposed)
        return nothing();
    _state->query = query.copy();
    _state->results.clear();
    _state->total = 0;
    _state->nextCursor.reset();
    _state->error = nullptr;
    _state->searched = true;
    // There is no check for a running request here: the new generation makes it stale, so a new
    // search can overtake it.
    ++_state->generation;
    return page(_state, _state->generation, std::nullopt);
}

QCoro::Task<> MessageSearch::more()
{
    if (_state->disposed || _state->loading || !_state->nextCursor)
        return nothing();
    return page(_state, _state->generation, _state->nextCursor);
}

QCoro::Task<> MessageSearch::retry()
{
    if (_state->disposed || _state->loading)
        return nothing();
    // Within one search the cursor changes only when a page succeeds, so after a failure it still
    // names the failed page, or is unset if that was the first.
    return page(_state, _state->generation, _state->nextCursor);
}

void MessageSearch::dispose()
{
    _state->disposed = true;
    ++_state->generation;
}

// Static and given the state by value: the coroutine frame shares ownership and can outlive the
// object that started it.
QCoro::Task<> MessageSearch::page(std::shared_ptr<State> state, int generation, std::optional<QString> cursor)
{
    const auto current = [&] { return !state->disposed && state->generation == generation; };
    state->loading = true;
    state->error = nullptr;
    JsonMap parameters = state->query.copy();
    if (cursor)
        parameters.insert(u"cursor"_s, *cursor);
    try {
        const Request request = state->request;
        const Json reply = co_await request(parameters);
        // A newer search owns the lists and the loading flag now.
        if (!current())
            co_return;
        const JsonMap record = reply.isMap() ? reply.toMap() : JsonMap();

        // Merging works on a copy, so a reply refused below for its total leaves the shown results
        // and cursor as they were.
        QList<Message> merged = state->results;
        QHash<QString, qsizetype> positions;
        for (qsizetype i = 0; i < merged.size(); ++i)
            positions.insert(merged.at(i).id(), i);
        const JsonList messages = objects(record[u"messages"]);
        for (const Json &element : messages) {
            Message message(element.toMap());
            const auto known = positions.constFind(message.id());
            if (known != positions.constEnd()) {
                merged[*known] = std::move(message);
            } else {
                positions.insert(message.id(), merged.size());
                merged.append(std::move(message));
            }
        }

        const Json &total = record[u"total"];
        if (!total.isMissing() && !total.isNumber())
            throw FormatError("search total");
        // A missing total falls back to the messages held so far: 25 held and 10 new ones give 35.
        const std::int64_t count = total.isInteger()  ? total.toInteger()
                                   : total.isNumber() ? truncatedToInteger(total.toNumber())
                                                      : merged.size();

        const QString next = string(record[u"next_before"]);
        state->results = std::move(merged);
        state->total = count;
        // An empty cursor or the one just sent ends the paging; a reply to cursor 40 that names 40
        // again would otherwise fetch the same page over and over.
        if (!next.isEmpty() && next != cursor)
            state->nextCursor = next;
        else
            state->nextCursor.reset();
    } catch (...) {
        if (current())
            state->error = std::current_exception();
    }
    if (current())
        state->loading = false;
}

bool validSearchId(const QString &text)
{
    // One digit from 1 to 9 and up to 18 more make at most 19. The \z end, unlike $, does not
    // accept a trailing newline.
    static const QRegularExpression pattern(u"^[1-9][0-9]{0,18}\\z"_s);
    if (!pattern.match(text).hasMatch())
        return false;
    // Same length, so text order is number order.
    return text.size() < 19 || text <= u"9223372036854775807";
}

QList<SearchFilterOption> searchChannels(const QList<Guild> &guilds, const QList<Channel> &dms, const QString &text,
                                         const std::optional<QString> &guildId, const std::optional<User> &user)
{
    QList<SearchFilterOption> options;
    // Without a user access cannot be checked, so nothing is offered.
    if (!user)
        return options;
    // An empty text is contained in every string and so filters nothing out.
    const QString needle = text.trimmed().toLower();
    for (const Guild &guild : guilds) {
        if (guildId && guild.id() != *guildId)
            continue;
        const QList<Channel> channels = guild.channels();
        for (const Channel &channel : channels) {
            // Categories are no options themselves but stay in the list, where the parent lookup
            // below finds them.
            if (channel.type() == u"category" || !validSearchId(channel.id()) ||
                !Permissions::accessible(*user, channel))
                continue;
            QString path = string(guild.record()[u"name"]);
            const QString parentId = string(channel.record()[u"parent_id"]);
            if (!parentId.isEmpty()) {
                const auto parent = std::find_if(channels.begin(), channels.end(),
                                                 [&](const Channel &other) { return other.id() == parentId; });
                if (parent != channels.end())
                    path += u" / "_s + parent->name();
            }
            // Name and path are matched as one string: channel general under category Talk of
            // server Plim reads "general plim / talk", so both "talk" and "general plim" find it.
            if ((channel.name() + u' ' + path).toLower().contains(needle))
                options.append({channel.id(), u"#"_s + channel.name(), path});
        }
    }
    if (!guildId) {
        for (const Channel &channel : dms) {
            if (!validSearchId(channel.id()) || !Permissions::accessible(*user, channel))
                continue;
            QStringList names;
            if (const JsonList *recipients = channel.record()[u"recipients"].asList())
                for (const Json &recipient : *recipients)
                    names.append(u"@"_s + User(object(recipient)).username());
            const QString detail = names.join(u", "_s);
            if ((channel.name() + u' ' + detail).toLower().contains(needle))
                options.append({channel.id(), channel.name(), detail});
        }
    }
    // Same-named channels with the same path are told apart by their id.
    QHash<std::pair<QString, QString>, int> seen;
    // Counting ends before any detail changes, so every option of an equal group gets its id, the
    // first one included: two options #general with detail Plim both count 2.
    for (const SearchFilterOption &option : options)
        ++seen[{option.label, option.detail}];
    for (SearchFilterOption &option : options)
        if (seen.value({option.label, option.detail}) > 1)
            option.detail += u" · #"_s + option.id;
    return options;
}

QList<SearchFilterOption> searchPeople(const QList<JsonMap> &members, const QString &text)
{
    const QString needle = text.trimmed().toLower();
    QList<SearchFilterOption> options;
    QHash<QString, qsizetype> positions;
    for (const JsonMap &member : members) {
        const User user(object(member[u"user"]));
        const QString id = user.id();
        if (!validSearchId(id))
            continue;
        const QString username = user.username();
        // An absent display name falls back to the username; an empty one
        // stays empty.
        const QString displayName = string(user.record()[u"display_name"], username);
        // A nick of blanks counts as none; the display name then stands in for it, both as the
        // label and in the match.
        QString nick = string(member[u"nick"]).trimmed();
        if (nick.isEmpty())
            nick = displayName;
        if (!nick.toLower().contains(needle) && !displayName.toLower().contains(needle) &&
            !username.toLower().contains(needle))
            continue;
        SearchFilterOption option{id, nick, u"@"_s + username};
        const auto known = positions.constFind(id);
        if (known != positions.constEnd()) {
            options[*known] = std::move(option);
        } else {
            positions.insert(id, options.size());
            options.append(std::move(option));
        }
    }
    return options;
}

SearchChannelDirectory::SearchChannelDirectory(Loader loader) : _state(std::make_shared<State>())
{
    _state->loader = std::move(loader);
}

SearchChannelDirectory::~SearchChannelDirectory()
{
    dispose();
}

void SearchChannelDirectory::dispose()
{
    _state->disposed = true;
    ++_state->generation;
}

QCoro::Task<> SearchChannelDirectory::refresh()
{
    if (_state->disposed)
        return nothing();
    // A load still running becomes stale here, so its reply cannot fill the lists cleared below.
    ++_state->generation;
    _state->guilds.clear();
    _state->channels.clear();
    _state->error = nullptr;
    _state->loading = true;
    return load(_state, _state->generation);
}

QCoro::Task<> SearchChannelDirectory::load(std::shared_ptr<State> state, int generation)
{
    const auto current = [&] { return !state->disposed && state->generation == generation; };
    try {
        const Loader loader = state->loader;
        std::pair<QList<Guild>, QList<Channel>> loaded = co_await loader();
        if (!current())
            co_return;
        state->guilds = std::move(loaded.first);
        state->channels = std::move(loaded.second);
        state->loading = false;
    } catch (...) {
        if (current()) {
            state->error = std::current_exception();
            state->loading = false;
        }
    }
}

SearchMemberDirectory::SearchMemberDirectory(Loader loader) : _state(std::make_shared<State>())
{
    _state->loader = std::move(loader);
}

SearchMemberDirectory::~SearchMemberDirectory()
{
    dispose();
}

void SearchMemberDirectory::dispose()
{
    _state->disposed = true;
    ++_state->generation;
}

// Only prepares the listing; the first page is fetched by the next call of more.
void SearchMemberDirectory::reset(const std::optional<QString> &guildId, const QString &text)
{
    ++_state->generation;
    _state->guildId = guildId;
    _state->query = text.trimmed();
    _state->members.clear();
    // Valid ids start at 1, so the cursor 0 lies before all of them.
    _state->after = u"0"_s;
    // An overtaken load no longer clears the flag, and more would refuse to start while it is set.
    _state->loading = false;
    _state->hasMore = guildId.has_value();
    _state->error = nullptr;
}

QCoro::Task<> SearchMemberDirectory::more()
{
    if (_state->disposed || _state->loading || !_state->hasMore || !_state->guildId)
        return nothing();
    return load(_state, _state->generation);
}

QCoro::Task<> SearchMemberDirectory::load(std::shared_ptr<State> state, int generation)
{
    const auto current = [&] { return !state->disposed && state->generation == generation; };
    const auto userId = [](const JsonMap &member) { return string(object(member[u"user"])[u"id"]); };
    state->loading = true;
    state->error = nullptr;
    try {
        const Loader loader = state->loader;
        // The caller has checked that a server is set. The loader takes its arguments by value, so
        // a reset during the wait does not alter the request.
        const JsonList page = co_await loader(*state->guildId, state->query, state->after);
        if (!current())
            co_return;
        // Members already held are left out by user id; new ones join the set as they are added,
        // which also covers repeats inside a page.
        QSet<QString> seen;
        for (const JsonMap &member : std::as_const(state->members))
            seen.insert(userId(member));
        int appended = 0;
        for (const Json &element : page) {
            const JsonMap member = object(element);
            const QString id = userId(member);
            if (!validSearchId(id) || seen.contains(id))
                continue;
            seen.insert(id);
            state->members.append(member);
            ++appended;
        }
        // The cursor comes from the raw last record, even if that one was skipped as a repeat.
        const QString last = page.isEmpty() ? QString() : userId(object(page.at(page.size() - 1)));
        // A full page of 100 may be followed by more; any other size, such as 37, ends the
        // listing.
        if (page.size() == pageSize) {
            // A page that adds nothing or does not move the cursor forward
            // would page forever.
            state->hasMore = appended > 0 && validSearchId(last) && compareIds(last, state->after) > 0;
            state->after = last;
        } else {
            state->hasMore = false;
        }
    } catch (...) {
        // When the loader fails, the cursor and hasMore stay as they were, so the next call of
        // more asks for the same page again.
        if (current())
            state->error = std::current_exception();
    }
    if (current())
        state->loading = false;
}

} // namespace plimor
