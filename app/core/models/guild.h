#pragma once

#include "core/json/readers.h"
#include "core/models/channel.h"

namespace plimor {

// A view over one server (guild) record. Keys other than these (roles,
// owner_id, features, members) are read directly by their users.
class Guild {
public:
    explicit Guild(JsonMap record) : _record(std::move(record)) {}

    const JsonMap &record() const { return _record; }

    QString id() const { return string(_record[u"id"]); }
    QString name() const { return string(_record[u"name"]); }
    // Views over the server's own channel records (shared, not copied).
    QList<Channel> channels() const;
    bool verifiedOfficial() const;
    bool fanCommunity() const;
    bool mandatoryMembership() const { return _record[u"mandatory_membership"].isTrue(); }

private:
    JsonMap _record;
};

} // namespace plimor
