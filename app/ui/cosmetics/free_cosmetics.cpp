/*
 * Sends the two cosmetics requests as coroutines and turns each outcome into a toast and a yes or
 * no. Exceptions thrown by a request are caught and handled after the try block, in one helper.
 * The view may vanish during a request, so it is tested again before each toast. Applying a
 * cosmetic also writes the answer into the session's user and tells the listeners; claiming leaves
 * the session as it is.
 */
#include "ui/cosmetics/free_cosmetics.h"

#include "core/json/readers.h"
#include "core/models/user.h"
#include "data/http/api_path.h"
#include "data/http/http_api.h"
#include "state/error_texts.h"
#include "state/plimor_state.h"
#include "state/session/session_state.h"
#include "state/state_services.h"
#include "ui/kit/controls/p_toasts.h"
#include "ui/kit/theme/plimor_context.h"

using namespace Qt::StringLiterals;

namespace plimor {

namespace {

// Words the failure through the app state when there is one, and with the general error text
// otherwise.
void failureToast(const QPointer<QWidget> &context, PlimorContext *plimor, std::exception_ptr failure)
{
    // The view may have been destroyed while the request was out; there is nowhere left to show
    // the toast then.
    if (!context)
        return;
    PlimorState *state = plimor->app();
    const QString message = state ? state->errors().failureMessage(failure) : plimor->t(u"error"_s);
    showPToast(context, *plimor, message, std::nullopt, true);
}

} // namespace

QCoro::Task<bool> claimCosmetic(QPointer<QWidget> context, PlimorContext *plimor, QString id)
{
    PlimorState *state = plimor->app();
    if (!state)
        co_return false;
    // Filled in the handler and tested after it, so the toast and the early return stand outside
    // the try block.
    std::exception_ptr failure;
    try {
        // The id travels as one path segment, whatever it holds.
        const QString path = apiPathOf(u"store"_s, u"cosmetics"_s, id, u"claim"_s);
        const Json body{JsonMap()};
        co_await state->services().rest().request(HttpMethod::Post, path, body);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        failureToast(context, plimor, failure);
        co_return false;
    }
    if (context)
        showPToast(context, *plimor, plimor->t(u"cosmeticsClaimed"_s));
    co_return true;
}

QCoro::Task<bool> useCosmetic(QPointer<QWidget> context, PlimorContext *plimor, QString kind, QString id)
{
    PlimorState *state = plimor->app();
    if (!state || !state->session().user())
        co_return false;
    // Copied before the request, because the session's user may be another one when the reply
    // arrives.
    const QString userId = state->session().user()->id();
    // The request carries the whole map, so the slots already worn are taken along: a frame "a"
    // and a theme "b" with a new frame "c" are sent as "c" and "b".
    JsonMap decorations = object(state->session().user()->record().value(u"decorations"_s));
    decorations.insert(kind, Json(id));
    JsonMap reply;
    std::exception_ptr failure;
    try {
        JsonMap body;
        body.insert(u"decorations"_s, Json(decorations));
        reply = object(co_await state->services().rest().request(HttpMethod::Patch, u"/users/@me"_s, Json(body)));
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        failureToast(context, plimor, failure);
        co_return false;
    }
    // Asked of the session again after the wait; the user read at the top may have changed or
    // signed out.
    const std::optional<User> &now = state->session().user();
    if (!now || now->id() != userId)
        co_return false;
    // Starts from the record as it is now, so changes made to other fields during the request are
    // kept unless the reply names them.
    JsonMap merged = now->record().copy();
    for (const JsonEntry &entry : reply)
        merged.insert(entry.key, entry.value);
    // A reply that leaves the map out, or empties it, still wears what was sent.
    const Json answered = reply.value(u"decorations"_s);
    const bool answeredMap = answered.isMap() && !answered.toMap().isEmpty();
    // Has to follow the loop, which may just have put an empty map from the reply into this field.
    merged.insert(u"decorations"_s, answeredMap ? answered : Json(decorations));
    state->session().setUser(User(merged));
    // Comes after setUser, so that listeners who read the session find the new decorations.
    state->notifyListeners();
    if (context)
        showPToast(context, *plimor, plimor->t(u"cosmeticsApplied"_s));
    co_return true;
}

} // namespace plimor
