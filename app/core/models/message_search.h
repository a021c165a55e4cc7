#pragma once

// The model side of the search page: the paged results of a message search,
// and the options and loaders of its author and channel pickers. The page
// owns these objects, injects the request functions and redraws around each
// awaited call; none of them sends change notifications.
//
// Each object keeps its fields in a shared state that its running requests
// hold too, so a reply that arrives after the page dropped the object lands
// in that state and changes nothing anyone sees. A generation counter drops
// replies overtaken by a newer search or listing.

#include "core/json/json.h"
#include "core/models/channel.h"
#include "core/models/guild.h"
#include "core/models/message.h"
#include "core/models/user.h"

#include <QCoro/QCoroTask>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace plimor {

class MessageSearch {
public:
    // Sends the parameters (GET "/search") and gives the decoded reply.
    using Request = std::function<QCoro::Task<Json>(JsonMap parameters)>;

    explicit MessageSearch(Request request);
    ~MessageSearch();
    MessageSearch(const MessageSearch &) = delete;
    MessageSearch &operator=(const MessageSearch &) = delete;

    // Starts over with a copy of the query and loads the first page.
    QCoro::Task<> search(JsonMap query);
    // The next page, when there is one and nothing is loading.
    QCoro::Task<> more();
    // The page that failed (or the first one) again.
    QCoro::Task<> retry();
    void dispose();

    const JsonMap &query() const { return _state->query; }
    // One message per id, in the order they first arrived.
    const QList<Message> &results() const { return _state->results; }
    std::int64_t total() const { return _state->total; }
    const std::optional<QString> &nextCursor() const { return _state->nextCursor; }
    // The failure of the last page request, if it failed.
    std::exception_ptr error() const { return _state->error; }
    bool loading() const { return _state->loading; }
    bool searched() const { return _state->searched; }
    int generation() const { return _state->generation; }
    bool disposed() const { return _state->disposed; }

private:
    struct State {
        Request request;
        JsonMap query;
        QList<Message> results;
        std::int64_t total = 0;
        std::optional<QString> nextCursor;
        std::exception_ptr error;
        bool loading = false;
        bool searched = false;
        int generation = 0;
        bool disposed = false;
    };
    static QCoro::Task<> page(std::shared_ptr<State> state, int generation, std::optional<QString> cursor);

    std::shared_ptr<State> _state;
};

// One choice of a search picker: the id sent as author_id or channel_id and
// its two display lines.
struct SearchFilterOption {
    QString id;
    QString label;
    QString detail;

    friend bool operator==(const SearchFilterOption &, const SearchFilterOption &) = default;
};

// A positive decimal of at most 19 digits without leading zero that fits a
// signed 64-bit integer: the only ids a filter may carry.
bool validSearchId(const QString &text);

// The channels the user may search in whose name or server path contains
// the text: every server's (or only the open server's) non-category
// channels, then, when no server is open, the direct conversations.
QList<SearchFilterOption> searchChannels(const QList<Guild> &guilds, const QList<Channel> &dms, const QString &text,
                                         const std::optional<QString> &guildId, const std::optional<User> &user);
// One option per member whose nick, display name or username contains the
// text; a later record of the same user replaces the earlier one in place.
QList<SearchFilterOption> searchPeople(const QList<JsonMap> &members, const QString &text);

// The servers and direct conversations the channel picker offers.
class SearchChannelDirectory {
public:
    using Loader = std::function<QCoro::Task<std::pair<QList<Guild>, QList<Channel>>>()>;

    explicit SearchChannelDirectory(Loader loader);
    ~SearchChannelDirectory();
    SearchChannelDirectory(const SearchChannelDirectory &) = delete;
    SearchChannelDirectory &operator=(const SearchChannelDirectory &) = delete;

    QCoro::Task<> refresh();
    void dispose();

    const QList<Guild> &guilds() const { return _state->guilds; }
    const QList<Channel> &channels() const { return _state->channels; }
    bool loading() const { return _state->loading; }
    std::exception_ptr error() const { return _state->error; }
    int generation() const { return _state->generation; }
    bool disposed() const { return _state->disposed; }

private:
    struct State {
        Loader loader;
        QList<Guild> guilds;
        QList<Channel> channels;
        bool loading = false;
        std::exception_ptr error;
        int generation = 0;
        bool disposed = false;
    };
    static QCoro::Task<> load(std::shared_ptr<State> state, int generation);

    std::shared_ptr<State> _state;
};

// The members of one server for the author picker, a page of 100 at a time.
class SearchMemberDirectory {
public:
    // (server id, query text, after cursor) to one page of member records.
    using Loader = std::function<QCoro::Task<JsonList>(QString guildId, QString query, QString after)>;
    static constexpr int pageSize = 100;

    explicit SearchMemberDirectory(Loader loader);
    ~SearchMemberDirectory();
    SearchMemberDirectory(const SearchMemberDirectory &) = delete;
    SearchMemberDirectory &operator=(const SearchMemberDirectory &) = delete;

    // Starts a new listing; only a server can be paged.
    void reset(const std::optional<QString> &guildId, const QString &text);
    QCoro::Task<> more();
    void dispose();

    const QList<JsonMap> &members() const { return _state->members; }
    const std::optional<QString> &guildId() const { return _state->guildId; }
    const QString &query() const { return _state->query; }
    const QString &after() const { return _state->after; }
    bool loading() const { return _state->loading; }
    bool hasMore() const { return _state->hasMore; }
    std::exception_ptr error() const { return _state->error; }
    int generation() const { return _state->generation; }
    bool disposed() const { return _state->disposed; }

private:
    struct State {
        Loader loader;
        QList<JsonMap> members;
        std::optional<QString> guildId;
        QString query;
        QString after = QStringLiteral("0");
        bool loading = false;
        bool hasMore = false;
        std::exception_ptr error;
        int generation = 0;
        bool disposed = false;
    };
    static QCoro::Task<> load(std::shared_ptr<State> state, int generation);

    std::shared_ptr<State> _state;
};

} // namespace plimor
