#pragma once

#include "core/async/async.h"
#include "core/json/json.h"
#include "core/models/channel.h"
#include "core/models/guild.h"

#include <QHash>
#include <QString>

#include <memory>
#include <optional>

namespace plimor {

class PlimorState;

// Making a server the open one: by id, from discovery, after joining from a
// live broadcast, and into its settings. Each opening leaves a consistent
// first frame at once (server set, no channel, no members, page "chat"); the
// entry channel, the members and the custom emojis follow, and every reply
// that arrives after the user moved on is dropped.
class GuildEntryState {
public:
    explicit GuildEntryState(PlimorState &hub);
    ~GuildEntryState();

    // A server the user has not joined opens as its preview.
    QCoro::Task<> selectGuild(QString guildId, bool previewVoice = true);
    QCoro::Task<> _selectGuild(Guild guild, bool previewVoice = true, bool restoreLast = false);
    std::optional<Channel> entryChannel(const Guild &guild, bool restoreLast) const;
    // Failures of the server's own request reach the caller.
    QCoro::Task<> openGuildSettings(Guild guild);
    // `record` is the discovery card's own map: it is marked joined.
    QCoro::Task<> enterDiscoveredGuild(JsonMap record);
    QCoro::Task<> openJoinedLiveGuild(JsonMap record);

    // Emoji id to its record, for the open server and installed packs.
    const QHash<QString, JsonMap> &customEmojis() const { return _customEmojis; }
    qint64 contentRevision() const { return _contentRevision; }
    void bumpContentRevision() { ++_contentRevision; }
    void storeEmojis(const JsonList &emojis, bool bumpPerEmoji);

    // Puts a server first-hand into the list, replacing one with its id.
    void _addGuild(const Guild &guild);
    void clearSignedOut();

private:
    bool restricted() const;

    PlimorState &_hub;
    QHash<QString, JsonMap> _customEmojis;
    qint64 _contentRevision = 0;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

} // namespace plimor
