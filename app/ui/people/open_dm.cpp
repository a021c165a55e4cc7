#include "ui/people/open_dm.h"

#include "data/http/api_error.h"

namespace plimor {

// TODO(user-actions): the conversation request lands next; until then the
// user is told it did not work rather than left waiting.
QCoro::Task<> openDm(PlimorContext *, User)
{
    throw ApiError(QStringLiteral("unavailable"), QStringLiteral("Conversations cannot be opened from here yet."));
    co_return;
}

} // namespace plimor
