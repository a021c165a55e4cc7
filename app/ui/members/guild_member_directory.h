#pragma once

#include "core/async/clock.h"
#include "core/json/json.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QPointer>
#include <QProperty>
#include <QStringList>
#include <QWidget>

#include <optional>

class QLineEdit;
class QVBoxLayout;

namespace plimor {

class LazyRows;
class PlimorContext;

// The open server's roles shown apart ("hoist" true), highest "position"
// first (a missing position counts as 0).
QList<JsonMap> hoistedRoles(const JsonMap &guild);

// Whether the member's name, user name or nick, lower-cased, holds `query`
// (already trimmed and lower-cased); every member matches an empty query.
bool memberMatchesQuery(const JsonMap &member, const QString &query);

struct MemberDirectoryGroup {
    // "role:" and the role id, "online" or "offline".
    QString key;
    // The role's name for a role group.
    QString roleName;
    QList<JsonMap> members;
};

// The loaded members in load order followed by the state's members that
// match the query, each user once (the state's copy shown where it holds
// one), under the highest hoisted role while online, idle or busy, else
// "online", and everyone else under "offline". Role groups in role order,
// then "online", then "offline", empty ones left out; members by name. The
// viewer (`viewerId`) is placed by the status they chose, `viewerChosen`.
QList<MemberDirectoryGroup> memberDirectoryGroups(const QList<JsonMap> &loaded, const JsonList &stateMembers,
                                                  const JsonMap &presences, const QList<JsonMap> &hoisted,
                                                  const QString &query, const QString &viewerId = {},
                                                  const QString &viewerChosen = {});

// The searchable, paged member list of the server open in the state. It
// loads pages of the server's members itself and adds the members the state
// holds for the server, grouped by role and presence. A presence change
// regroups the list and leaves the search field alone.
class GuildMemberDirectory : public QWidget {
    Q_OBJECT

public:
    static constexpr int pageSize = 100;
    static constexpr int searchLimit = 200;
    static constexpr Milliseconds searchDelay{250};

    enum class Footer { progress, failed, empty, loadMore, none };

    explicit GuildMemberDirectory(PlimorContext &context, QWidget *parent = nullptr);
    ~GuildMemberDirectory() override;

    // The first page, or with `next` the page after the cursor. Nothing
    // happens while no server is open.
    void load(bool next = false);

    const std::optional<QString> &guildId() const { return _guildId; }
    const QList<JsonMap> &loadedMembers() const { return _loadedMembers; }
    const QString &after() const { return _after; }
    bool loading() const { return _loading; }
    bool failed() const { return _failed; }
    bool hasMore() const { return _hasMore; }
    quint64 loadGeneration() const { return _loadGeneration; }
    QLineEdit *searchField() const { return _field; }
    LazyRows *list() const { return _list; }
    Footer footer() const;
    // The group keys and heading texts as last built, in order.
    QStringList groupKeys() const;
    QStringList groupHeadings() const { return _headings; }
    // How often the list was regrouped, and the field made (once).
    int listBuilds() const { return _listBuilds; }

private:
    QCoro::Task<> loadPage(bool next);
    void followState();
    void searchChanged();
    void rebuildList();
    QWidget *buildKeyed(const QString &key);
    QWidget *buildFooter();
    void afterFrame(std::function<void()> step);

    PlimorContext &_context;
    QLineEdit *_field = nullptr;
    LazyRows *_list = nullptr;
    std::optional<QString> _guildId;
    QList<JsonMap> _loadedMembers;
    QString _after = QStringLiteral("0");
    bool _loading = false;
    bool _failed = false;
    bool _hasMore = true;
    quint64 _loadGeneration = 0;
    qint64 _seenMembersRevision = -1;
    TimerHandle _searchTimer;
    std::vector<TimerHandle> _frameSteps;
    QList<MemberDirectoryGroup> _groups;
    QStringList _headings;
    // What each key of the list shows, for the rows built as they come into
    // view.
    QHash<QString, JsonMap> _rowMembers;
    QHash<QString, QString> _rowHeadings;
    int _listBuilds = 0;
    QPropertyNotifier _presenceWatch;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

} // namespace plimor
