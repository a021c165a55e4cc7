#pragma once

namespace plimor {

class PlimorState;

// The unread total on every badge of the narrow layout: the service's
// summary when it holds one, else counted over the servers' channels and
// the conversations.
int unreadCount(PlimorState &state);

} // namespace plimor
