#pragma once

#include "core/async/async.h"

#include <QString>

#include <functional>
#include <memory>

namespace plimor {

class PlimorState;

// Server invites and group-conversation invites the user accepts, the
// friend-request count, and free content packs installed into a server. The
// codes themselves arrive by link and wait in the deep-link area.
class InvitesState {
public:
    explicit InvitesState(PlimorState &hub);
    ~InvitesState();

    // Joins and opens the server; `stillWanted` is the caller's own test of
    // whether it still waits for the result. A failure after the user moved
    // on is dropped.
    QCoro::Task<> acceptInvite(
        QString code, std::function<bool()> stillWanted = [] { return true; });
    QCoro::Task<> acceptGroupInvite();
    void dismissGroupInvite();
    qsizetype incomingFriendRequests() const;
    QCoro::Task<> installFreeLibrary(QString guildId, QString packId);

private:
    PlimorState &_hub;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

} // namespace plimor
