// Signing up and signing in: registration, e-mail verification, login, the
// second factor and the password reset, against the accounts in the records;
// the browser sign-in has a file of its own.

#include "support/fake_service/fake_service.h"

#include "core/json/readers.h"

namespace plimor::test {

using namespace Qt::StringLiterals;

namespace {

QString normalisedEmail(const Json &value)
{
    return string(value).trimmed().toLower();
}

// The service's error envelope with further fields beside its error object.
FakeReply errorWith(int status, const QString &code, const QString &message, const JsonMap &extra)
{
    JsonMap body{{u"error"_s, JsonMap{{u"code"_s, code}, {u"message"_s, message}}}};
    // The extra fields land at the top level next to "error", not inside it, so a client reads
    // "until" or "retry_after" from the body itself.
    for (const JsonEntry &entry : extra)
        body.insert(entry.key, entry.value);
    return FakeReply::json(body, status);
}

} // namespace

void installSocialRoutes(FakeService &service);

// Does not look for an existing account: a second call with the same e-mail would replace the
// stored one, so the registration route checks for a duplicate first. The key is trimmed and
// lower-cased as in normalisedEmail(), or later lookups would miss it.
QString FakeService::addAccount(const QString &email, const QString &password)
{
    // The serial is raised before use: with userSerial at 0 the id is "700001" and the default
    // user name "user700001".
    const QString userId = QString::number(700'000 + ++_records.userSerial);
    _records.users.insert(userId, JsonMap{
                                      {u"id"_s, userId},
                                      {u"username"_s, u"user"_s + userId},
                                      {u"email"_s, email.trimmed().toLower()},
                                  });
    FakeAccount account;
    account.userId = userId;
    account.password = password;
    _records.accounts.insert(email.trimmed().toLower(), account);
    return userId;
}

void installSignInRoutes(FakeService &service)
{
    FakeRecords &records = service.records();
    Clock &clock = service.clock();
    // What a sign-in that got past its credentials leads to: a second factor
    // when the account has one, else a session.
    auto signedIn = [&service, &records](const QString &email) {
        // Indexing with [] would add a blank account for an unknown e-mail, so callers pass only
        // an address whose account they have found or just made.
        const FakeAccount &account = records.accounts[email];
        if (account.mfa) {
            // No session is opened here; the ticket remembers the e-mail until /auth/mfa exchanges
            // it. The verification tickets draw on the same serial.
            const QString ticket = u"mfa-ticket-%1"_s.arg(++records.tokenSerial);
            records.mfaTickets.insert(ticket, email);
            return FakeReply::json(JsonMap{{u"mfa_required"_s, true}, {u"mfa_ticket"_s, ticket}});
        }
        return FakeReply::json(JsonMap{{u"session"_s, service.sessionRecord(service.signIn(account.userId))}});
    };

    service.route("POST", u"/auth/register"_s, [&service, &records, signedIn](const FakeRequest &request) {
        const JsonMap body = request.json().toMap();
        const QString email = normalisedEmail(body[u"email"]);
        const QString password = string(body[u"password"]);
        if (email.isEmpty() || password.isEmpty() || !body[u"accept_terms"].isTrue())
            return FakeReply::error(400, u"bad_request"_s, u"E-mail, password and the terms are required"_s);
        if (records.accounts.contains(email))
            return FakeReply::error(409, u"account_exists"_s, u"An account with this e-mail already exists"_s);
        const QString userId = service.addAccount(email, password);
        JsonMap &user = records.users[userId];
        if (!string(body[u"username"]).isEmpty())
            user.insert(u"username"_s, string(body[u"username"]));
        if (!string(body[u"display_name"]).isEmpty())
            user.insert(u"display_name"_s, string(body[u"display_name"]));
        // The address is already normalised, so this finds the account addAccount() has just
        // stored instead of adding another.
        FakeAccount &account = records.accounts[email];
        account.mfa = records.mfaForNewAccounts;
        if (records.verifyNewAccounts) {
            account.verified = false;
            const QString ticket = u"verify-ticket-%1"_s.arg(++records.tokenSerial);
            records.verificationTickets.insert(ticket, email);
            return FakeReply::json(JsonMap{{u"pending_verification"_s, true}, {u"ticket"_s, ticket}});
        }
        return signedIn(email);
    });

    service.route("POST", u"/auth/verify-email"_s, [&records, signedIn](const FakeRequest &request) {
        const JsonMap body = request.json().toMap();
        const QString ticket = string(body[u"ticket"]);
        if (!records.verificationTickets.contains(ticket))
            return FakeReply::error(400, u"invalid_ticket"_s, u"The verification has expired"_s);
        // A wrong code leaves the ticket in place for another try; take() removes it once the code
        // matches, so it verifies only once.
        if (string(body[u"code"]) != records.emailCode)
            return FakeReply::error(400, u"invalid_code"_s, u"The code is not valid"_s);
        const QString email = records.verificationTickets.take(ticket);
        records.accounts[email].verified = true;
        return signedIn(email);
    });

    service.route("POST", u"/auth/login"_s, [&records, &clock, signedIn](const FakeRequest &request) {
        const JsonMap body = request.json().toMap();
        const QString email = normalisedEmail(body[u"email"]);
        const auto account = records.accounts.constFind(email);
        if (account == records.accounts.constEnd() || account->password != string(body[u"password"]))
            return FakeReply::error(401, u"invalid_credentials"_s, u"E-mail or password is wrong"_s);
        // Suspension is looked at only once the password has matched, and before the unverified
        // e-mail, so a suspended account gets this reply even if it was never verified. An unset
        // date means no suspension, and a past one no longer holds.
        if (account->suspendedUntil.isValid() && account->suspendedUntil > clock.now()) {
            return errorWith(403, u"account_suspended"_s, u"This account is suspended"_s,
                             JsonMap{{u"until"_s, account->suspendedUntil.toUTC().toString(Qt::ISODate)}});
        }
        if (!account->verified)
            return FakeReply::error(403, u"email_not_verified"_s, u"Confirm your e-mail first"_s);
        return signedIn(email);
    });

    // Too many wrong codes lock the second factor; the reply says for how
    // many more seconds.
    service.route("POST", u"/auth/mfa"_s, [&service, &records, &clock](const FakeRequest &request) {
        const JsonMap body = request.json().toMap();
        const QString ticket = string(body[u"mfa_ticket"]);
        if (!records.mfaTickets.contains(ticket))
            return FakeReply::error(401, u"invalid_ticket"_s, u"The sign-in has expired"_s);
        const QString email = records.mfaTickets.value(ticket);
        FakeAccount &account = records.accounts[email];
        const qint64 now = clock.nowMs();
        auto locked = [&] {
            // Rounds up to whole seconds, so a lock with 1 ms left reports (1 + 999) / 1000 = 1
            // rather than 0, and 1500 ms reports 2. The account is read by reference, so the same
            // lambda serves a lock set further down.
            return errorWith(429, u"mfa_locked"_s, u"Too many wrong codes"_s,
                             JsonMap{{u"retry_after"_s, (account.mfaLockedUntilMs - now + 999) / 1000}});
        };
        // Comes before the code is compared: while the lock lasts, even the right code is refused.
        if (account.mfaLockedUntilMs > now)
            return locked();
        if (string(body[u"code"]) != records.mfaCode) {
            // With a limit of 3, two wrong codes get a 400 and the third starts the lock. The
            // count belongs to the account, not the ticket, so signing in again for a new ticket
            // does not reset it.
            if (++account.failedMfaCodes < records.mfaAttemptLimit)
                return FakeReply::error(400, u"invalid_code"_s, u"The code is not valid"_s);
            // Cleared as the lock begins, so the full number of tries is available once it ends.
            account.failedMfaCodes = 0;
            account.mfaLockedUntilMs = now + records.mfaLockSeconds * 1000;
            return locked();
        }
        records.mfaTickets.remove(ticket);
        account.failedMfaCodes = 0;
        return FakeReply::json(JsonMap{{u"session"_s, service.sessionRecord(service.signIn(account.userId))}});
    });

    // The same reply whether or not the address has an account, so the
    // service does not tell who is registered.
    service.route("POST", u"/auth/password/forgot"_s, [&records](const FakeRequest &request) {
        const QString email = normalisedEmail(request.json().toMap()[u"email"]);
        if (auto account = records.accounts.find(email); account != records.accounts.end())
            account->resetRequested = true;
        return FakeReply::json(JsonMap{{u"ok"_s, true}});
    });

    service.route("POST", u"/auth/password/reset"_s, [&records](const FakeRequest &request) {
        const JsonMap body = request.json().toMap();
        const QString email = normalisedEmail(body[u"email"]);
        const auto account = records.accounts.find(email);
        // The iterator is read only after the end check. An unknown address, a reset nobody asked
        // for and a wrong code all end in the same reply.
        const bool known = account != records.accounts.end() && account->resetRequested;
        if (!known || string(body[u"code"]) != records.resetCode)
            return FakeReply::error(400, u"invalid_code"_s, u"The code is not valid"_s);
        if (string(body[u"password"]).isEmpty())
            return FakeReply::error(400, u"bad_request"_s, u"A new password is required"_s);
        account->password = string(body[u"password"]);
        // The code is compared with one value shared by all accounts, so this flag is what makes a
        // reset single-use: the next one needs a new /auth/password/forgot. The failures above
        // leave it set, so the client can retry.
        account->resetRequested = false;
        return FakeReply::json(JsonMap{{u"ok"_s, true}});
    });

    installSocialRoutes(service);
}

} // namespace plimor::test
