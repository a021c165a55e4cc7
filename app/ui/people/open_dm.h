#pragma once

#include "core/models/user.h"

#include <QCoro/QCoroTask>

namespace plimor {

class PlimorContext;

// Opens (creating it when needed) the one-to-one conversation with `user`
// and selects it. Throws what the request throws; callers run it through
// `perform`.
QCoro::Task<> openDm(PlimorContext *plimor, User user);

} // namespace plimor
