#pragma once

#include "core/json/json.h"
#include "core/models/user.h"

#include <QHash>
#include <QString>

#include <memory>

namespace plimor {

class PlimorState;

// Game-master values announced while the client runs, per user, and the
// rewrite of every cached copy of that user so the badge shows at once.
class GameMasterBadges {
public:
    explicit GameMasterBadges(PlimorState &hub);
    ~GameMasterBadges();

    // The announced value when there is one, else the record's own flag.
    bool hasGameMasterBadge(const User &user) const;
    // A copy of the user record with the flag set and the "gm" badge added
    // or removed; the given record is left as it is.
    static JsonMap _withGameMasterBadge(const JsonMap &user, bool gm);
    void _applyGameMasterBadge(const QString &userId, bool gm);
    // "USER_BADGES_UPDATE".
    void receive(const JsonMap &data);
    // At READY: recorded values compared again with fresh records.
    void _refreshGameMasterBadges();
    void _clearGameMasterBadges();

    const QHash<QString, bool> &recorded() const { return _gameMasterBadges; }
    qint64 badgeRefreshGeneration() const { return _badgeRefreshGeneration; }

private:
    bool rewriteUser(JsonMap &holder, const QString &key, const QString &userId, bool gm) const;

    PlimorState &_hub;
    QHash<QString, bool> _gameMasterBadges;
    qint64 _badgeRefreshGeneration = 0;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

} // namespace plimor
