#pragma once

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>
#include <QWidget>

namespace plimor {

class PlimorContext;

// The two actions every cosmetics screen shares (the collection's item
// dialog, the profile shop, the free library). Each shows its own success
// or error toast while `context` is still there and never fails: the answer
// is whether it worked.

// Claims the cosmetic `id` into the user's collection.
QCoro::Task<bool> claimCosmetic(QPointer<QWidget> context, PlimorContext *plimor, QString id);

// Puts the cosmetic `id` into the slot `kind` ("frame", "avatar", "theme",
// "effect") of the signed-in user's decorations. False without a user, on a
// refusal, and when another account signed in while the request was out:
// that account's record is left as it is.
QCoro::Task<bool> useCosmetic(QPointer<QWidget> context, PlimorContext *plimor, QString kind, QString id);

} // namespace plimor
