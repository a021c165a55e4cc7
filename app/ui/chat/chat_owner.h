#pragma once

#include <QString>

namespace plimor {

class PlimorState;

// Who a piece of chat work (a recording, an upload, an open library) was
// started for: the signed-in user in one session family, in one channel. A
// token renewal keeps the family, so work outlives it; a sign-out, another
// account or family, or another channel ends it.
struct ChatOwner {
    QString userId;
    QString channelId;
    QString sessionFamily;

    // The owner as the state stands now.
    static ChatOwner current(PlimorState &state);
    friend bool operator==(const ChatOwner &, const ChatOwner &) = default;
};

} // namespace plimor
