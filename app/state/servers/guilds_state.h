#pragma once

#include "core/json/json.h"
#include "core/models/guild.h"

#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

namespace plimor {

class NavigationState;
class SessionState;

// The user's servers and the members of the open one, and what the user may
// do there. Selection, the rail, unread totals, entry and invites come with
// their own operations.
class GuildsState {
public:
    GuildsState(const SessionState &session, const NavigationState &navigation);

    // Without an open server: send, attach, react, join calls, speak, camera.
    static constexpr std::int64_t maskWithoutServer = 490;
    // What a platform game master may do in any open server.
    static constexpr std::int64_t gameMasterMask = 139207;
    static constexpr std::int64_t blockedDirectMessageBits = 10;

    const QList<Guild> &guilds() const { return _guilds; }
    void setGuilds(QList<Guild> guilds);
    qint64 guildsRevision() const { return _guildsRevision; }
    void bumpGuildsRevision() { ++_guildsRevision; }
    // The user's server with that id, if the list holds it.
    std::optional<Guild> guild(QStringView id) const;

    const JsonList &members() const { return _members; }
    void setMembers(JsonList members);
    qint64 membersRevision() const { return _membersRevision; }
    void setMembersRevision(qint64 revision) { _membersRevision = revision; }

    // The user's effective bits in the open channel.
    std::int64_t permissionMask() const;
    // Whether every requested bit is granted.
    bool can(std::int64_t bits) const;
    // Why the open direct conversation takes no messages, if it does not.
    std::optional<QString> dmSendCode() const;
    // Whether the user may open the settings of that server.
    bool canEditGuild(const Guild &guild) const;

private:
    const SessionState &_session;
    const NavigationState &_navigation;
    QList<Guild> _guilds;
    qint64 _guildsRevision = 0;
    JsonList _members;
    qint64 _membersRevision = 0;
};

} // namespace plimor
