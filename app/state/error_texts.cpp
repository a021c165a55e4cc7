#include "state/error_texts.h"

#include "core/async/async.h"
#include "core/async/clock.h"
#include "core/platform_error.h"
#include "core/rules/labels.h"
#include "data/http/api_error.h"
#include "data/http/http_errors.h"
#include "state/session/session_state.h"
#include "state/state_texts.h"

#include <QDebug>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace plimor {

namespace {

bool oneOf(const QString &code, std::initializer_list<QStringView> codes)
{
    // Both sides are compared as views, so no string is built for the candidates.
    return std::ranges::find(codes, QStringView(code)) != codes.end();
}

// Codes whose own text is shown: their key is the code itself.
constexpr QStringView ownTextCodes[] = {
    textKey(u"dm_friends_only"),
    textKey(u"dm_server_members_only"),
    textKey(u"dm_blocked"),
    textKey(u"dm_teen_friends_only"),
    textKey(u"poll_dm_unsupported"),
    textKey(u"thread_has_replies"),
    textKey(u"guardian_live_required"),
    textKey(u"spend_limit_reached"),
    textKey(u"limit_can_only_decrease"),
    textKey(u"guardian_controls_required"),
    textKey(u"invalid_brl_price"),
    textKey(u"guardian_must_verify"),
    textKey(u"age_verification_unavailable"),
    textKey(u"threadReplyNotSent"),
    textKey(u"messageNoConversation"),
};

// Codes with a text of another name.
constexpr std::pair<QStringView, QStringView> renamedCodes[] = {
    {u"link_forbidden", textKey(u"messageLinkForbidden")},
    {u"poll_closed", textKey(u"pollClosed")},
    {u"polls_unavailable", textKey(u"pollsUnavailable")},
    {u"live_poll_active", textKey(u"livePollAlreadyActive")},
    {u"adult_verification_required", textKey(u"ageVerificationRequired")},
    {u"executable_blocked", textKey(u"executableBlocked")},
    {u"picture_not_cleaned", textKey(u"chatGroupPhotoUnsafe")},
    {u"file_hidden_safety", textKey(u"fileHiddenSafety")},
    {u"browser_media_unavailable", textKey(u"webMediaUnavailable")},
    {u"browser_screen_unavailable", textKey(u"webScreenUnavailable")},
    {u"voice_unavailable", textKey(u"voiceUnavailable")},
    {u"link_unavailable", textKey(u"linkUnavailable")},
    {u"browser_unavailable", textKey(u"browserUnavailable")},
    // A wrong two-factor code or password is refused with 400 or 403: its
    // own words, not "no permission".
    {u"invalid_code", textKey(u"authInvalidCode")},
    {u"invalid_password", textKey(u"wrongPassword")},
};

// The program's own failures (the media plugin, a service not built yet):
// codes whose text names the cause.
constexpr std::pair<QStringView, QStringView> platformCodes[] = {
    {u"Error DOMException", textKey(u"webMediaUnavailable")},
    {u"camera_unavailable", textKey(u"webMediaUnavailable")},
    {u"getDisplayMediaFailed", textKey(u"webScreenUnavailable")},
    {u"screen_unavailable", textKey(u"webScreenUnavailable")},
    {u"voice_unavailable", textKey(u"voiceUnavailable")},
    {u"call_unavailable", textKey(u"voiceUnavailable")},
    {u"guardian_live_required", textKey(u"guardian_live_required")},
    {u"browser_unavailable", textKey(u"browserUnavailable")},
};

} // namespace

QString ErrorTexts::errorMessage(const ApiError &error) const
{
    const QString &code = error.code;
    // Code rows come before status rows: a 403 "dm_blocked" says why.
    if (std::ranges::find(ownTextCodes, QStringView(code)) != std::end(ownTextCodes))
        return _texts.t(code);
    if (oneOf(code, {u"clip_pin_limit", u"teen_clip_disabled", u"clips_disabled", u"clips_unavailable"}))
        return _texts.t(liveErrorKey(code));
    // The lock is tested before the status rows, so the user sees the countdown whatever status
    // the server sent with it.
    if (code == u"mfa_locked")
        return mfaLockMessage();
    // These codes also go ahead of the status rows: "link_forbidden" sent with a 403 gives its own
    // text instead of the general permission one.
    for (const auto &[service, key] : renamedCodes)
        if (code == service)
            return _texts.t(key);
    if (error.notFound())
        return _texts.t(u"resourceNotFound");
    if (error.status == 401 || code == u"session_expired")
        return _texts.t(u"sessionRevoked");
    if (error.status == 403 || code == u"forbidden")
        return _texts.t(u"noPermission");
    if (error.status == 429)
        return _texts.t(u"actionRateLimited");
    // Only 502 and above count as unreachable. A 503 reads as offline, while a 500 with an unknown
    // code falls through to the generic text.
    if (code == u"offline" || error.status >= 502)
        return _texts.t(u"offline");
    // Standing below the status rows, this code is reached only when none of them has claimed the
    // error.
    if (code == u"profileImageSize")
        return _texts.t(u"profileImageSize");
    return _texts.t(u"error");
}

// Rethrows the stored exception to get its real type back, so the pointer must not be null. The
// stack trace goes to the debug log alone and never into the returned text.
QString ErrorTexts::failureMessage(std::exception_ptr error, const QString &stackTrace) const
{
    try {
        std::rethrow_exception(error);
    } catch (const ApiError &apiError) {
        return errorMessage(apiError);
    } catch (const TimeoutError &) {
        return _texts.t(u"offline");
    } catch (const TransportError &) {
        return _texts.t(u"offline");
    } catch (const PlatformError &platform) {
        // A platform failure has no status to fall back on, so a code missing from this table ends
        // in the generic text.
        for (const auto &[code, key] : platformCodes)
            if (platform.code == code)
                return _texts.t(key);
        // The user sees only the generic sentence here, so the code and message are logged to keep
        // the cause findable.
        qDebug().noquote() << u"Plimor platform failure: "_s + platform.code + u": "_s + platform.message;
        return _texts.t(u"error");
    } catch (...) {
        qDebug().noquote() << u"Plimor unexpected failure: "_s + describeException(std::current_exception()) + u'\n' +
                                  stackTrace;
        return _texts.t(u"error");
    }
}

QString ErrorTexts::mfaLockMessage() const
{
    // Stays 0 when the session holds no lock time, which shows as 00:00:00.
    qint64 remaining = 0;
    if (const std::optional<QDateTime> &until = _session.mfaLockedUntil())
        remaining = (until->toMSecsSinceEpoch() - _clock.nowMs()) / 1000;
    // A lock that has already ended would give a negative number and is shown as zero. The upper
    // bound is one day, 24:00:00, which keeps the hours at two digits.
    remaining = std::clamp<qint64>(remaining, 0, 86400);
    // Each part is padded to two digits. With 3725900 ms left, the division above drops the
    // fraction to 3725 s, giving 3725 / 3600 = 1, 125 / 60 = 2 and 3725 % 60 = 5, so 01:02:05.
    const QString time = u"%1:%2:%3"_s.arg(remaining / 3600, 2, 10, QLatin1Char('0'))
                             .arg(remaining % 3600 / 60, 2, 10, QLatin1Char('0'))
                             .arg(remaining % 60, 2, 10, QLatin1Char('0'));
    return _texts.t(u"mfaLocked").replace(u"{time}"_s, time);
}

} // namespace plimor
