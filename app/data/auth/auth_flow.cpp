#include "data/auth/auth_flow.h"

#include "core/async/async.h"
#include "core/format_error.h"
#include "core/json/readers.h"
#include "data/http/api_error.h"
#include "data/http/api_path.h"
#include "data/http/http_api.h"

#include <utility>

namespace plimor {

using namespace Qt::StringLiterals;

namespace detail {

// The credentials of the registration under way. The e-mail is kept
// normalised, so the login that may replace the registration uses the
// address the service stored.
struct Registration {
    QString email;
    SecretText password;
};

struct AuthFlowMemory {
    AuthRequest request;
    std::optional<Registration> registration;
    bool outcomeUncertain = false;
    bool pendingVerification = false;
    // Grows with every clear. A step whose reply arrives after its attempt
    // was cleared passes the reply on but leaves the next attempt's memory
    // alone: it must not set its flags nor log in with its credentials.
    std::uint64_t attempt = 0;

    void clear()
    {
        ++attempt;
        // Destroying the registration wipes its password.
        registration.reset();
        outcomeUncertain = false;
        pendingVerification = false;
    }
};

} // namespace detail

namespace {

using detail::AuthFlowMemory;

const QString registerStep = u"register"_s;
const QString verifyEmailStep = u"verify-email"_s;
const QString loginStep = u"login"_s;

bool isNonEmptyText(const Json &value)
{
    return value.isText() && !value.toText().isEmpty();
}

bool isSession(const JsonMap &reply)
{
    const JsonMap *session = reply[u"session"].asMap();
    if (!session)
        return false;
    const JsonMap *user = (*session)[u"user"].asMap();
    return !string((*session)[u"access"]).isEmpty() && !string((*session)[u"refresh"]).isEmpty() && user &&
           !string((*user)[u"id"]).isEmpty();
}

bool isMfaChallenge(const JsonMap &reply)
{
    return reply[u"mfa_required"].isTrue() && isNonEmptyText(reply[u"mfa_ticket"]);
}

bool isPendingVerification(const JsonMap &reply)
{
    return reply[u"pending_verification"].isTrue() && isNonEmptyText(reply[u"ticket"]);
}

// Steps whose reply the state acts on, and must therefore recognise.
bool isSignInStep(const QString &step)
{
    return step == registerStep || step == verifyEmailStep || step == loginStep || step == u"mfa";
}

// The password of a sent body is overwritten once the request let go of it.
void forgetPassword(JsonMap &body)
{
    QString password = body[u"password"].toText();
    body.remove(u"password");
    wipeText(password);
}

// Logs in with the remembered registration: the account the uncertain
// registration may have created. Nothing when there is no registration, when
// the login fails or when its reply is not a sign-in.
QCoro::Task<std::optional<JsonMap>> recover(std::shared_ptr<AuthFlowMemory> memory)
{
    if (!memory->registration)
        co_return std::nullopt;
    const std::uint64_t started = memory->attempt;
    JsonMap body{
        {u"email"_s, memory->registration->email},
        {u"password"_s, memory->registration->password.reveal()},
    };
    std::optional<JsonMap> reply;
    try {
        JsonMap answer = co_await memory->request(loginStep, body);
        if (isSession(answer) || isMfaChallenge(answer))
            reply = std::move(answer);
    } catch (...) {
        // The caller carries on as if no recovery had been tried.
    }
    forgetPassword(body);
    if (reply && memory->attempt == started)
        memory->clear();
    co_return reply;
}

QCoro::Task<JsonMap> runStep(std::shared_ptr<AuthFlowMemory> memory, QString step, JsonMap body, QString locale)
{
    const bool registering = step == registerStep;
    const bool verifying = step == verifyEmailStep;
    std::uint64_t started = memory->attempt;

    if (registering) {
        const QString email = string(body[u"email"]).trimmed().toLower();
        const QString password = string(body[u"password"]);
        const bool sameAttempt = memory->registration && memory->registration->email == email &&
                                 memory->registration->password.matches(password);
        if (!sameAttempt)
            memory->clear();
        memory->registration.emplace(detail::Registration{email, SecretText(password)});
        started = memory->attempt;
        if (memory->outcomeUncertain || memory->pendingVerification) {
            if (std::optional<JsonMap> reply = co_await recover(memory))
                co_return std::move(*reply);
        }
    } else if (verifying) {
        if (memory->outcomeUncertain) {
            if (std::optional<JsonMap> reply = co_await recover(memory))
                co_return std::move(*reply);
        }
    } else {
        memory->clear();
        started = memory->attempt;
    }

    JsonMap sent = body.copy();
    if (registering)
        sent.insert(u"locale"_s, locale);

    std::exception_ptr failure;
    try {
        JsonMap reply = co_await memory->request(step, sent);
        const bool current = memory->attempt == started;
        const bool signedIn = isSession(reply) || isMfaChallenge(reply);
        if (isSignInStep(step) && !signedIn && !(registering && isPendingVerification(reply)))
            throw FormatError(u"auth response"_s);
        if (current && registering && reply[u"pending_verification"].isTrue())
            memory->pendingVerification = true;
        if (current && signedIn)
            memory->clear();
        co_return reply;
    } catch (...) {
        failure = std::current_exception();
    }

    if ((registering || verifying) && memory->attempt == started && memory->registration) {
        bool conflict = false;
        try {
            std::rethrow_exception(failure);
        } catch (const ApiError &error) {
            conflict = error.status == 409;
        } catch (...) {}
        // A 409 is the expected answer when the earlier attempt did create
        // the account.
        const bool earlierAttempt = memory->outcomeUncertain || memory->pendingVerification;
        if (authOutcomeUncertain(failure) || (earlierAttempt && conflict)) {
            memory->outcomeUncertain = true;
            if (std::optional<JsonMap> reply = co_await recover(memory))
                co_return std::move(*reply);
        }
    }
    std::rethrow_exception(failure);
}

// A step names its path below "/auth/" ("login", "password/forgot"); each
// of its names is one encoded segment.
QString authStepPath(const QString &step)
{
    QList<QStringView> segments{u"auth"};
    for (const QStringView name : QStringView(step).split(u'/'))
        segments.append(name);
    return apiPath(segments);
}

QCoro::Task<JsonMap> postAuthStep(HttpApi *api, QString step, JsonMap body)
{
    const Json reply = co_await api->request(HttpMethod::Post, authStepPath(step), Json(std::move(body)));
    co_return object(reply);
}

bool isTimeout(const std::exception *error)
{
    return dynamic_cast<const TimeoutError *>(error);
}

// A reply that could not be read at all, or not as the shape it must have.
bool isFormatError(const std::exception *error)
{
    return dynamic_cast<const FormatError *>(error) || dynamic_cast<const JsonDecodeError *>(error);
}

QString errorKey(const std::exception *error, const QString &step)
{
    if (isTimeout(error))
        return u"authNetworkError"_s;
    if (isFormatError(error))
        return u"authResponseError"_s;
    const auto *api = dynamic_cast<const ApiError *>(error);
    if (!api)
        return u"authUnexpectedError"_s;
    const QString &code = api->code;
    const qint64 status = api->status;
    if (code == u"account_suspended")
        return u"accountRestricted"_s;
    if (code == u"underage")
        return u"underage"_s;
    if (code == u"guardian_link_required")
        return u"guardianRequired"_s;
    if (code == u"offline")
        return u"authNetworkError"_s;
    if (status >= 500)
        return u"authServerError"_s;
    if (status == 409 && step == registerStep)
        return u"authAccountExists"_s;
    if (status == 429 || code == u"rate_limited")
        return u"actionRateLimited"_s;
    if (code == u"invalid_code")
        return u"authInvalidCode"_s;
    if (code == u"name_not_allowed")
        return u"authNameNotAllowed"_s;
    if (status == 401 && step == loginStep)
        return u"authInvalidCredentials"_s;
    if (status == 400 || code == u"bad_request")
        return u"authValidationError"_s;
    return u"authUnexpectedError"_s;
}

bool outcomeUncertain(const std::exception *error)
{
    if (isTimeout(error) || isFormatError(error))
        return true;
    const auto *api = dynamic_cast<const ApiError *>(error);
    return api && (api->code == u"offline" || api->status >= 500);
}

// Calls `read` with the exception held by `error`; null for a failure that
// is no std::exception, or for no failure at all.
template <typename Read>
auto readException(const std::exception_ptr &error, Read read)
{
    if (!error)
        return read(nullptr);
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &exception) {
        return read(&exception);
    } catch (...) {
        return read(nullptr);
    }
}

} // namespace

AuthRequest authRequestThrough(HttpApi &api)
{
    return [api = &api](QString step, JsonMap body) { return postAuthStep(api, std::move(step), std::move(body)); };
}

AuthFlow::AuthFlow(AuthRequest request) : _memory(std::make_shared<AuthFlowMemory>())
{
    _memory->request = std::move(request);
}

AuthFlow::~AuthFlow()
{
    _memory->clear();
}

QCoro::Task<JsonMap> AuthFlow::submit(QString step, JsonMap body, QString locale)
{
    return runStep(_memory, std::move(step), std::move(body), std::move(locale));
}

void AuthFlow::clear()
{
    _memory->clear();
}

bool AuthFlow::outcomeUncertain() const
{
    return _memory->outcomeUncertain;
}

bool AuthFlow::pendingVerification() const
{
    return _memory->pendingVerification;
}

std::optional<QString> AuthFlow::rememberedEmail() const
{
    if (!_memory->registration)
        return std::nullopt;
    return _memory->registration->email;
}

QString authErrorKey(std::exception_ptr error, const QString &step)
{
    return readException(error, [&](const std::exception *exception) { return errorKey(exception, step); });
}

QString authErrorKey(const std::exception &error, const QString &step)
{
    return errorKey(&error, step);
}

bool authOutcomeUncertain(std::exception_ptr error)
{
    return readException(error, [](const std::exception *exception) { return outcomeUncertain(exception); });
}

bool authOutcomeUncertain(const std::exception &error)
{
    return outcomeUncertain(&error);
}

QCoro::Task<AuthSessionFinish>
finishAuthSession(std::function<QCoro::Task<>()> bootstrap, std::function<QCoro::Task<>()> accept,
                  std::function<void(QString stage, std::exception_ptr error)> recordFailure,
                  std::function<QCoro::Task<>()> persist)
{
    co_await accept();
    AuthSessionFinish finish;
    try {
        co_await persist();
    } catch (...) {
        recordFailure(u"vault"_s, std::current_exception());
        finish.persistencePending = true;
    }
    try {
        co_await bootstrap();
    } catch (...) {
        recordFailure(u"bootstrap"_s, std::current_exception());
        finish.bootstrapPending = true;
    }
    co_return finish;
}

} // namespace plimor
