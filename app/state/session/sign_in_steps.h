#pragma once

#include "core/json/json.h"

#include <QCoro/QCoroTask>
#include <QMap>
#include <QString>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace plimor {

class AuthFlow;
class ChangeBatcher;
class ErrorTexts;
class SessionState;
class StateTexts;
class SettingsState;
struct StateServices;

// The sign-in pages' side of the session: each step and what its reply or
// failure leads to, the setup after a session arrived (storing its token,
// the bootstrap) with its retry, social sign-in through the browser, and
// approving a sign-in on the web from this client.
class SignInSteps {
public:
    // What the hub does for a sign-in: the bootstrap, and opening a page.
    struct Hooks {
        std::function<QCoro::Task<>()> bootstrap;
        std::function<void(const QString &page)> openPage;
    };

    // A two-factor lock without "retry_after" lasts this long.
    static constexpr qint64 defaultMfaLockSeconds = 1800;

    SignInSteps(StateServices &services, StateTexts &texts, const ErrorTexts &errors, SessionState &session,
                SettingsState &settings, ChangeBatcher &batcher);
    ~SignInSteps();

    Hooks hooks;

    bool authBusy() const { return _authBusy; }
    const std::optional<QString> &notice() const { return _notice; }
    void setNotice(std::optional<QString> notice) { _notice = std::move(notice); }
    // Which form the sign-in page shows: "login", "mfa", "verify", "reset",
    // "social", "socialProfile", "guardian".
    const QString &authStep() const { return _authStep; }
    void setAuthStep(QString step) { _authStep = std::move(step); }
    const QString &mfaTicket() const { return _mfaTicket; }
    const QString &verifyTicket() const { return _verifyTicket; }
    const std::optional<JsonMap> &socialPending() const { return _socialPending; }
    const QMap<QString, QString> &authSetupFailures() const { return _authSetupFailures; }
    bool retryingSessionSetup() const { return _retryingSessionSetup; }
    const std::optional<QString> &webLoginCode() const { return _webLoginCode; }
    void setWebLoginCode(std::optional<QString> code) { _webLoginCode = std::move(code); }

    AuthFlow &authFlow();

    // Runs one step; its failures become the notice, never an exception.
    QCoro::Task<> auth(QString step, JsonMap fields);
    QCoro::Task<> _completeAuthSession(JsonMap session);
    void _recordAuthSetupFailure(const QString &stage, std::exception_ptr error);
    QString sessionSetupNotice() const;
    QCoro::Task<> retrySessionSetup();

    // Opens the browser's sign-in; the pending sign-in, or none on failure.
    QCoro::Task<std::optional<JsonMap>> beginSocial();
    // True once polling is over; false: ask again later.
    QCoro::Task<bool> pollSocial(JsonMap extra = JsonMap());

    QCoro::Task<JsonMap> browserLoginPreview();
    QCoro::Task<> approveBrowserLogin();
    void dismissBrowserLogin();

    // Sign-out: the flow's remembered data and a pending social sign-in go.
    void clearSignedOut();

private:
    static JsonMap errorDetails(const class ApiError &error);

    StateServices &_services;
    StateTexts &_texts;
    const ErrorTexts &_errors;
    SessionState &_session;
    SettingsState &_settings;
    ChangeBatcher &_batcher;
    std::unique_ptr<AuthFlow> _authFlow;
    bool _authBusy = false;
    std::optional<QString> _notice;
    QString _authStep = QStringLiteral("login");
    QString _mfaTicket;
    QString _verifyTicket;
    std::optional<JsonMap> _socialPending;
    QMap<QString, QString> _authSetupFailures;
    bool _retryingSessionSetup = false;
    std::optional<QString> _webLoginCode;
    // The code whose browser the approval card has shown; only that code
    // may be approved.
    std::optional<QString> _previewedWebLoginCode;
    // Raised whenever the pending social sign-in is replaced or dropped, so
    // a poll under way knows its reply came too late.
    qint64 _socialGeneration = 0;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

} // namespace plimor
