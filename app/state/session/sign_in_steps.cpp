/*
 * Drives sign-in from the submitted form to a working session. auth() and pollSocial() send
 * requests and turn each reply into a new form step, a notice or a session; a session from either
 * goes through _completeAuthSession(), and retrySessionSetup() repeats the parts of that setup
 * still marked pending. Session facts live in the shared SessionState, while form, tickets, notice
 * and pending browser sign-in live here. Coroutines that use members after a wait first check a
 * shared alive flag, and views learn of changes through the batcher. Approving a web sign-in
 * requires a preview of the same code first.
 */
#include "state/session/sign_in_steps.h"

#include "core/format_error.h"
#include "core/json/readers.h"
#include "core/platform_error.h"
#include "data/auth/auth_flow.h"
#include "data/gateway/socket_gateway.h"
#include "data/http/api_error.h"
#include "data/http/api_path.h"
#include "data/http/http_api.h"
#include "data/preferences/preference_store.h"
#include "state/change_batcher.h"
#include "state/error_texts.h"
#include "state/session/session_state.h"
#include "state/settings/settings_state.h"
#include "state/state_services.h"
#include "state/state_texts.h"

#include <QDebug>

using namespace Qt::StringLiterals;

namespace plimor {

namespace {

// Seconds a two-factor lock lasts, never below zero: the number 12.9 gives 12, the text "90" gives
// 90, -5 gives 0, and a value readable as neither gives the default of 1800.
qint64 lockSeconds(const Json &retryAfter)
{
    if (retryAfter.isNumber())
        return std::max<qint64>(0, truncatedToInteger(retryAfter.toNumber()));
    if (const std::optional<std::int64_t> seconds = integerText(string(retryAfter)))
        return std::max<qint64>(0, *seconds);
    return SignInSteps::defaultMfaLockSeconds;
}

// The browser has not finished its part yet.
bool stillPending(const ApiError &error)
{
    return error.code == u"authorization_pending" || error.code == u"pending" || error.code == u"social_pending";
}

// Counterpart of stillPending for a successful reply: the service may report an unfinished sign-in
// either way.
bool pendingReply(const JsonMap &reply)
{
    return reply[u"pending"].isTrue() || string(reply[u"status"]) == u"pending";
}

} // namespace

// The arguments are kept as references, so they must outlive this object.
SignInSteps::SignInSteps(StateServices &services, StateTexts &texts, const ErrorTexts &errors, SessionState &session,
                         SettingsState &settings, ChangeBatcher &batcher)
    : _services(services),
      _texts(texts),
      _errors(errors),
      _session(session),
      _settings(settings),
      _batcher(batcher)
{}

// Suspended coroutines hold their own copy of this shared flag, so they can still read it after
// the object is gone and stop before touching a member.
SignInSteps::~SignInSteps()
{
    *_alive = false;
}

// Created on first use and then kept, because one flow serves successive steps; clearSignedOut()
// empties it rather than replacing it.
AuthFlow &SignInSteps::authFlow()
{
    if (!_authFlow)
        _authFlow = std::make_unique<AuthFlow>(authRequestThrough(*_services.api));
    return *_authFlow;
}

// Lifts the entries of a nested "error" object to the top level, so a field such as "retry_after"
// is found whether the service put it inside that object or beside it.
JsonMap SignInSteps::errorDetails(const ApiError &error)
{
    JsonMap details = object(Json(error.body));
    for (const JsonEntry &entry : object(error.body[u"error"]))
        details.insert(entry.key, entry.value);
    return details;
}

QCoro::Task<> SignInSteps::auth(QString step, JsonMap fields)
{
    if (_authBusy)
        co_return;
    // With a session already in use, registering again only finishes its setup instead of sending
    // a second registration.
    if (step == u"register" && _session.signedIn()) {
        co_await retrySessionSetup();
        co_return;
    }
    const std::optional<QDateTime> &lockedUntil = _session.mfaLockedUntil();
    // While the lock runs, a two-factor step is answered here without a request. Other steps still
    // go through, and a lock ending exactly now no longer blocks.
    if (step == u"mfa" && lockedUntil && *lockedUntil > _services.clock->now()) {
        _notice = _errors.mfaLockMessage();
        _batcher.notifyListeners();
        co_return;
    }
    const std::shared_ptr<bool> alive = _alive;
    _authBusy = true;
    _notice.reset();
    _session.registerConflict = false;
    _batcher.notifyListeners();

    // Failures are carried out of the handlers because C++ forbids co_await inside a catch block,
    // and handling a refusal may have to wait for the gateway or for session setup.
    std::optional<ApiError> refused;
    std::exception_ptr failure;
    try {
        const JsonMap reply = co_await authFlow().submit(step, fields, _texts.language());
        if (!*alive)
            co_return;
        // What the reply holds decides before the step's name does: a session wins over a
        // two-factor request, which wins over a pending verification. Only a reply with none of
        // these is judged by the step that was sent.
        if (!reply[u"session"].isMissing()) {
            co_await _completeAuthSession(object(reply[u"session"]));
            if (!*alive)
                co_return;
            if (step == u"mfa") {
                try {
                    // The key contains the user id, so this has to follow the session setup. The
                    // inner try keeps a failed store from turning a completed sign-in into an
                    // error notice.
                    co_await _services.preferences->setBoolean(u"mission:mfa:"_s + _session.userId(), true);
                } catch (...) {
                    // A mission mark that is not kept is asked again later.
                }
            }
        } else if (reply[u"mfa_required"].isTrue()) {
            _mfaTicket = string(reply[u"mfa_ticket"]);
            _authStep = u"mfa"_s;
        } else if (reply[u"pending_verification"].isTrue()) {
            _verifyTicket = string(reply[u"ticket"]);
            _authStep = u"verify"_s;
        } else if (step == u"password/forgot") {
            _authStep = u"reset"_s;
            _notice = _texts.t(u"resetSent");
        } else if (step == u"password/reset") {
            _authStep = u"login"_s;
        }
    } catch (const ApiError &error) {
        refused = error;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!*alive)
        co_return;

    // An exception while applying the outcome is held until the busy flag is cleared and the views
    // are told, then rethrown; otherwise auth() would keep returning early at its first check.
    std::exception_ptr applying;
    try {
        if (refused) {
            const JsonMap details = errorDetails(*refused);
            if (refused->code == u"account_suspended") {
                _session.setSanction(details);
                if (_services.gateway)
                    co_await _services.gateway->disconnect();
            }
            if (refused->code == u"mfa_locked") {
                // With "retry_after" 90 at 12:00:00, the lock runs until 12:01:30, and the check
                // at the top of auth() uses it for the next two-factor step.
                _session.setMfaLockedUntil(_services.clock->now().addSecs(lockSeconds(details[u"retry_after"])));
            }
            _session.registerConflict = step == u"register" && refused->status == 409;
            _notice =
                refused->code == u"mfa_locked" ? _errors.mfaLockMessage() : _texts.t(authErrorKey(*refused, step));
            if (refused->code == u"guardian_link_required") {
                if (!refused->body[u"session"].isMissing()) {
                    // This refusal can still bring a session. Completing it clears the notice set
                    // above and puts the form back to "login", so the family page takes over from
                    // there; without a session the guardian form shows instead.
                    co_await _completeAuthSession(object(refused->body[u"session"]));
                    if (*alive && hooks.openPage)
                        hooks.openPage(u"family"_s);
                } else {
                    _authStep = u"guardian"_s;
                }
            }
        } else if (failure) {
            _notice = _texts.t(authErrorKey(failure, step));
        }
    } catch (...) {
        applying = std::current_exception();
    }
    if (!*alive)
        co_return;
    _authBusy = false;
    _batcher.notifyListeners();
    if (applying)
        std::rethrow_exception(applying);
}

QCoro::Task<> SignInSteps::_completeAuthSession(JsonMap session)
{
    const std::shared_ptr<bool> alive = _alive;
    _authSetupFailures.clear();
    // The steps run on after a wait; the state may be gone by then (its REST
    // client, going with it, wakes every request still under way), and then
    // none of them may touch it.
    const auto nothing = []() -> QCoro::Task<> { co_return; };
    // Captures a copy of the hook rather than this object. An empty hook or a vanished owner
    // yields an already finished task, so the sequence can run on.
    std::function<QCoro::Task<>()> bootstrap = [alive, hook = hooks.bootstrap, nothing]() {
        return *alive && hook ? hook() : nothing();
    };
    // Passing false leaves the token unstored here; the persist step below does that, so a vault
    // failure stays separate from accepting the session.
    std::function<QCoro::Task<>()> accept = [this, alive, session, nothing]() {
        return *alive ? _session.acceptSession(session, false) : nothing();
    };
    std::function<void(QString, std::exception_ptr)> record = [this, alive](QString stage, std::exception_ptr error) {
        if (*alive)
            _recordAuthSetupFailure(stage, error);
    };
    std::function<QCoro::Task<>()> persist = [this, alive, nothing]() {
        return *alive ? _session.storeRefreshToken() : nothing();
    };
    const AuthSessionFinish finish = co_await finishAuthSession(bootstrap, accept, record, persist);
    if (!*alive)
        co_return;
    _authStep = u"login"_s;
    // These flags tell retrySessionSetup() which parts to run again.
    _session.persistencePending = finish.persistencePending;
    _session.bootstrapPending = finish.bootstrapPending;
    _notice.reset();
}

// Needs a non-null error, which is rethrown to recover its type. Only a category is kept and
// logged, such as "http_503" for status 503, never the error's own text. A later failure of the
// same stage replaces the earlier one.
void SignInSteps::_recordAuthSetupFailure(const QString &stage, std::exception_ptr error)
{
    QString category;
    try {
        std::rethrow_exception(error);
    } catch (const ApiError &apiError) {
        category = u"http_"_s + QString::number(apiError.status);
    } catch (const PlatformError &) {
        category = u"PlatformError"_s;
    } catch (const FormatError &) {
        category = u"FormatError"_s;
    } catch (...) {
        category = u"Exception"_s;
    }
    _authSetupFailures.insert(stage, category);
    qDebug().noquote() << u"Plimor auth setup: stage="_s + stage + u" category="_s + category;
}

QString SignInSteps::sessionSetupNotice() const
{
    // An unsaved token takes precedence over an unfinished bootstrap. With neither pending the
    // loading text is still returned, so callers decide from the flags whether to show it.
    if (!_session.persistencePending)
        return _texts.t(u"authSessionLoading");
    return _session.sessionForThisRunOnly() ? _texts.t(u"sessionForThisRunOnly") : _texts.t(u"authSessionNotSaved");
}

QCoro::Task<> SignInSteps::retrySessionSetup()
{
    if (_retryingSessionSetup || !_session.signedIn())
        co_return;
    const std::shared_ptr<bool> alive = _alive;
    _retryingSessionSetup = true;
    _batcher.notifyListeners();
    std::exception_ptr unexpected;
    try {
        // The two parts are independent: a vault failure is recorded and the bootstrap still gets
        // its turn.
        if (_session.persistencePending) {
            try {
                co_await _session.storeRefreshToken();
                _authSetupFailures.remove(u"vault"_s);
            } catch (...) {
                if (*alive)
                    _recordAuthSetupFailure(u"vault"_s, std::current_exception());
            }
        }
        if (*alive && _session.bootstrapPending && hooks.bootstrap) {
            try {
                co_await hooks.bootstrap();
                if (*alive) {
                    // Cleared only on success, so after a failure the next retry runs the
                    // bootstrap again.
                    _session.bootstrapPending = false;
                    _authSetupFailures.remove(u"bootstrap"_s);
                }
            } catch (...) {
                if (*alive)
                    _recordAuthSetupFailure(u"bootstrap"_s, std::current_exception());
            }
        }
    } catch (...) {
        unexpected = std::current_exception();
    }
    if (!*alive)
        co_return;
    _retryingSessionSetup = false;
    _batcher.notifyListeners();
    if (unexpected)
        std::rethrow_exception(unexpected);
}

QCoro::Task<std::optional<JsonMap>> SignInSteps::beginSocial()
{
    const std::shared_ptr<bool> alive = _alive;
    // Also makes auth() return at once while the browser is being opened.
    _authBusy = true;
    _notice.reset();
    _batcher.notifyListeners();
    bool opened = false;
    try {
        const JsonMap body{{u"provider"_s, u"google"_s}};
        const Json reply = co_await _services.rest().request(HttpMethod::Post, u"/auth/social/start"_s, body);
        if (!*alive)
            co_return std::nullopt;
        // Stored, and the generation raised, before the browser opens: a poll for an earlier
        // sign-in then drops its reply, and this one survives a failure to open the page.
        _socialPending = object(reply);
        ++_socialGeneration;
        co_await _settings.openExternal(string((*_socialPending)[u"url"]));
        opened = true;
    } catch (...) {
        // The pending sign-in stays: a link from the browser can still
        // finish it.
    }
    if (!*alive)
        co_return std::nullopt;
    _authBusy = false;
    if (opened)
        _authStep = u"social"_s;
    else
        _notice = _texts.t(u"error");
    _batcher.notifyListeners();
    std::optional<JsonMap> result;
    if (opened)
        result = _socialPending;
    co_return result;
}

QCoro::Task<bool> SignInSteps::pollSocial(JsonMap extra)
{
    if (!_socialPending)
        co_return true;
    const std::shared_ptr<bool> alive = _alive;
    // Copied because the member may be emptied or replaced during the waits below.
    const JsonMap pending = *_socialPending;
    QString path;
    JsonMap body;
    if (string(pending[u"provider"]) == u"apple") {
        path = u"/auth/social/apple"_s;
        body = object(pending[u"credentials"]);
    } else {
        path = u"/auth/social/finish"_s;
        body = JsonMap{{u"state"_s, pending[u"state"]}, {u"poll_key"_s, pending[u"poll_key"]}};
    }
    for (const JsonEntry &entry : extra)
        body.insert(entry.key, entry.value);
    // Still the same sign-in: sign-out or a finished poll drops it.
    const qint64 generation = _socialGeneration;
    // Both tests are needed: a finished poll empties _socialPending, while beginSocial() can put a
    // new sign-in in its place.
    const auto samePending = [this, alive, generation] {
        return *alive && _socialPending && _socialGeneration == generation;
    };

    std::optional<JsonMap> reply;
    std::exception_ptr failure;
    // At most two requests, the second only when the first failure leaves the outcome uncertain.
    // Afterwards either reply is set or failure is non-null, which the rethrow below relies on.
    for (int attempt = 0; attempt < 2 && !reply; ++attempt) {
        failure = nullptr;
        try {
            reply = object(co_await _services.rest().request(HttpMethod::Post, path, body));
        } catch (...) {
            failure = std::current_exception();
        }
        if (!samePending())
            co_return false;
        if (!failure || !authOutcomeUncertain(failure))
            break;
    }

    if (reply) {
        if (!(*reply)[u"session"].isMissing()) {
            co_await _completeAuthSession(object((*reply)[u"session"]));
            if (!*alive)
                co_return true;
            _socialPending.reset();
            _batcher.notifyListeners();
            co_return true;
        }
        if ((*reply)[u"mfa_required"].isTrue()) {
            _mfaTicket = string((*reply)[u"mfa_ticket"]);
            _authStep = u"mfa"_s;
            _socialPending.reset();
            _batcher.notifyListeners();
            co_return true;
        }
        if (pendingReply(*reply))
            co_return false;
        // Neither pending nor a sign-in: polling again would only repeat it.
        _notice = _texts.t(u"error");
        _socialPending.reset();
        _batcher.notifyListeners();
        co_return true;
    }

    try {
        std::rethrow_exception(failure);
    } catch (const ApiError &error) {
        if (stillPending(error))
            co_return false;
        // The service wants more profile fields. Polling ends, but _socialPending stays so that a
        // later call can send them through extra.
        if (error.status == 409 && error.body[u"need"].isList()) {
            _authStep = u"socialProfile"_s;
            _batcher.notifyListeners();
            co_return true;
        }
        if (error.code == u"account_suspended")
            _session.setSanction(errorDetails(error));
        else
            _notice = _errors.errorMessage(error);
    } catch (...) {
        _notice = _errors.failureMessage(std::current_exception());
    }
    // An error ends the sign-in with its notice; asking again would only
    // repeat it every tick.
    _socialPending.reset();
    _batcher.notifyListeners();
    co_return true;
}

QCoro::Task<JsonMap> SignInSteps::browserLoginPreview()
{
    const QString code = _webLoginCode.value_or(QString());
    const QString path = apiPath({u"auth", u"web", u"qr", code});
    const std::shared_ptr<bool> alive = _alive;
    const Json reply = co_await _services.rest().request(HttpMethod::Get, path);
    // Marks the code as previewed only if it is still the current one. If code A is replaced by B
    // during the wait, A's preview is returned but B remains unapprovable until previewed itself.
    if (*alive && _webLoginCode == code)
        _previewedWebLoginCode = code;
    co_return object(reply);
}

QCoro::Task<> SignInSteps::approveBrowserLogin()
{
    // Approval needs a code, a full session and a preview of exactly this code; otherwise nothing
    // is sent.
    if (!_webLoginCode || !_session.fullSession() || _previewedWebLoginCode != _webLoginCode)
        co_return;
    const std::shared_ptr<bool> alive = _alive;
    const QString code = *_webLoginCode;
    const JsonMap body{{u"code"_s, code}, {u"confirm"_s, true}};
    co_await _services.rest().request(HttpMethod::Post, u"/auth/web/qr/approve"_s, body);
    if (!*alive)
        co_return;
    // A different code that arrived during the wait is kept. If the request fails, the exception
    // reaches the caller and the code stays for another try.
    if (_webLoginCode == code)
        _webLoginCode.reset();
    _batcher.notifyListeners();
}

void SignInSteps::dismissBrowserLogin()
{
    _webLoginCode.reset();
    _batcher.notifyListeners();
}

void SignInSteps::clearSignedOut()
{
    if (_authFlow)
        _authFlow->clear();
    _socialPending.reset();
    // Makes a poll already under way discard its reply, even if a new social sign-in has begun by
    // then.
    ++_socialGeneration;
    _authStep = u"login"_s;
    _authBusy = false;
}

} // namespace plimor
