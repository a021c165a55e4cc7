// The account's security pages: the signed-in sessions and their ending,
// two-factor set-up with a real authenticator code, and the account's
// deletion.

#include "support/fake_service/fake_settings_routes.h"

#include "core/json/readers.h"
#include "support/fake_service/fake_service.h"

#include <QMessageAuthenticationCode>
#include <QtEndian>

namespace plimor::test {

using namespace Qt::StringLiterals;

namespace {

// A character's position is its five-bit value: "A" is 0, "Z" is 25, "2" is 26. Set-up also draws
// its secrets from here.
const QString base32Alphabet = u"ABCDEFGHIJKLMNOPQRSTUVWXYZ234567"_s;

// Gathers five bits per character and gives out a byte whenever eight are waiting. Lower case is
// accepted, characters outside the alphabet are skipped, and fewer than eight bits left at the end
// are dropped. "MY" is 12 and 24, together 408 in ten bits; shifted right by two that is 102, the
// letter "f".
QByteArray fromBase32(const QString &text)
{
    QByteArray bytes;
    quint32 buffer = 0;
    int bits = 0;
    for (const QChar c : text) {
        const qsizetype value = base32Alphabet.indexOf(c.toUpper());
        if (value < 0)
            continue;
        // Bits already given out are not cleared: they move off the top of the 32 bits, and the
        // mask below ignores them.
        buffer = (buffer << 5) | quint32(value);
        bits += 5;
        // At most seven bits wait from before, so five more never make two bytes and one test per
        // character is enough.
        if (bits >= 8) {
            bits -= 8;
            bytes.append(char((buffer >> bits) & 0xFF));
        }
    }
    return bytes;
}

// Compares text, so leading zeros count, while spaces around the code do not. At second 59 it
// tries seconds 29, 59 and 89, which are steps 0, 1 and 2.
bool codeMatches(const QString &secret, const QString &code, qint64 nowSeconds)
{
    // One step either side, as authenticator apps drift.
    for (qint64 step = -1; step <= 1; ++step)
        if (totpCode(secret, nowSeconds + step * 30) == code.trimmed())
            return true;
    return false;
}

// Empty when the request has no honoured token, and also when its token was issued without a
// family.
QString familyOf(FakeService &service, const FakeRequest &request)
{
    const std::optional<FakeAccessToken> token = service.accessTokenOf(request);
    return token ? token->family : QString();
}

} // namespace

FakeSettingsRecords &settingsRecords(FakeService &service)
{
    // Kept by the service's address, so the entry must go with the service; a later one at the
    // same address would otherwise inherit it. The connection is made once, before the lookup
    // below creates the entry. Use the returned reference at once: adding another service's entry
    // can move it.
    static QHash<const FakeService *, FakeSettingsRecords> all;
    if (!all.contains(&service))
        QObject::connect(&service, &QObject::destroyed, [key = &service] { all.remove(key); });
    return all[&service];
}

// The standard time-based code: the number of 30-second steps since the epoch is signed with the
// secret, and six digits are taken from the result.
QString totpCode(const QString &base32Secret, qint64 epochSeconds)
{
    QByteArray counter(8, '\0');
    // The step is hashed as eight bytes, highest first, whatever the machine's own order; second
    // 59 gives step 1, so only the last byte is set.
    qToBigEndian<quint64>(quint64(epochSeconds / 30), counter.data());
    const QByteArray mac =
        QMessageAuthenticationCode::hash(counter, fromBase32(base32Secret), QCryptographicHash::Sha1);
    // The low four bits of the last byte choose where to read, 0 to 15. Four bytes from there end
    // at index 18 at most, inside the 20 bytes of a SHA-1 result.
    const int offset = mac.at(mac.size() - 1) & 0x0F;
    // The top bit is dropped, which leaves a 31-bit number. Each byte passes through `uchar`
    // first, since a negative `char` would spread its sign over the higher bits.
    const quint32 truncated = (quint32(uchar(mac[offset])) & 0x7F) << 24 | quint32(uchar(mac[offset + 1])) << 16 |
                              quint32(uchar(mac[offset + 2])) << 8 | quint32(uchar(mac[offset + 3]));
    // Padded to six digits: a remainder of 81804 becomes "081804".
    return u"%1"_s.arg(truncated % 1000000, 6, 10, QChar(u'0'));
}

// The handlers keep references to the service and its records and run long after this returns, so
// both must live as long as the routes do.
void installSettingsRoutes(FakeService &service)
{
    FakeRecords &records = service.records();
    service.route("GET", u"/auth/sessions"_s,
                  service.authenticated([&service](const FakeRequest &request, const QString &userId) {
                      const QString family = familyOf(service, request);
                      JsonList list;
                      const QHash<QString, JsonMap> listings = settingsRecords(service).sessions.value(userId);
                      // The hash has no fixed order, so neither has the list, except that a
                      // requesting session with no listing is put first.
                      for (auto it = listings.begin(); it != listings.end(); ++it) {
                          JsonMap entry = it.value().copy();
                          // Both fields are set here on a copy, so a seeded listing need not carry
                          // them. Listings are keyed by session family, which serves as the public
                          // id.
                          entry.insert(u"id"_s, it.key());
                          entry.insert(u"current"_s, it.key() == family);
                          list.append(entry);
                      }
                      // The requesting session is listed even when nothing was seeded for it.
                      if (!family.isEmpty() && !listings.contains(family))
                          list.insert(0, JsonMap{{u"id"_s, family},
                                                 {u"device_name"_s, u"Plimor on this computer"_s},
                                                 {u"platform"_s, u"linux"_s},
                                                 {u"last_active_at"_s, service.records().now().toString(Qt::ISODate)},
                                                 {u"current"_s, true}});
                      return FakeReply::json(list);
                  }));
    service.route("DELETE", u"/auth/sessions/{id}"_s,
                  service.authenticated([&service](const FakeRequest &request, const QString &userId) {
                      const QString id = request.params.value(u"id"_s);
                      QHash<QString, JsonMap> &listings = settingsRecords(service).sessions[userId];
                      // Looks only in this user's listings, so another user's session id is
                      // answered like an unknown one.
                      if (!listings.contains(id))
                          return FakeReply::error(404, u"not_found"_s, u"No such session"_s);
                      // The listing and tokens go before the event, so a device that reloads its
                      // list on the event no longer sees the session.
                      listings.remove(id);
                      service.signOut(id);
                      service.publish(u"SESSIONS_UPDATE"_s, JsonMap{{u"user_id"_s, userId}}, {userId});
                      return FakeReply::noContent();
                  }));
    // The use the service counted, and the reminder as the settings hold it.
    service.route("GET", u"/users/@me/usage"_s,
                  service.authenticated([&service, &records](const FakeRequest &, const QString &userId) {
                      const auto [today, week] = settingsRecords(service).usageMinutes.value(userId);
                      const Json limit = records.settings.value(userId)[u"daily_limit_min"];
                      // A limit that was not set goes out as null, so the key is present in every
                      // reply.
                      return FakeReply::json(
                          JsonMap{{u"today_min"_s, today},
                                  {u"week_min"_s, week},
                                  {u"daily_limit_min"_s, limit.isMissing() ? Json(nullptr) : limit}});
                  }));
    service.route(
        "POST", u"/auth/mfa/setup"_s,
        service.authenticated([&service, &records](const FakeRequest &, const QString &userId) {
            // A fixed-length secret from the service's serial: unique per set-up.
            QString secret;
            // The multiplier spreads neighbouring serials far apart, wrapping at 32 bits. The same
            // serial gives the same secret, so runs can be repeated.
            quint32 seed = quint32(++records.tokenSerial) * 2654435761u;
            for (int i = 0; i < 16; ++i) {
                seed = seed * 1103515245u + 12345u;
                // Takes bits 16 to 20, because the low bits of such a generator repeat after very
                // few steps.
                secret.append(base32Alphabet.at(int((seed >> 16) % 32)));
            }
            // Two-factor is not on yet: enabling it needs a code made from this secret. A second
            // set-up replaces the secret, and codes from the first stop matching.
            settingsRecords(service).totpSecrets.insert(userId, secret);
            const QString account = string(records.users.value(userId)[u"username"], userId);
            // Both values go into one `arg` call, so a "%2" inside a username is not taken for a
            // placeholder.
            return FakeReply::json(JsonMap{
                {u"secret"_s, secret},
                {u"otpauth_url"_s, u"otpauth://totp/Plimor:%1?secret=%2&issuer=Plimor"_s.arg(account, secret)}});
        }));
    // Changes the flag on copies and puts the whole user back, which keeps the other flags. The
    // record is stored before the event goes out, so both agree.
    const auto setFlag = [&service, &records](const QString &userId, bool on) {
        JsonMap user = records.users.value(userId).copy();
        JsonMap flags = object(user[u"flags"]).copy();
        flags.insert(u"mfa_enabled"_s, on);
        user.insert(u"flags"_s, flags);
        records.users.insert(userId, user);
        service.publish(u"USER_UPDATE"_s, user, {userId});
    };
    service.route("POST", u"/auth/mfa/enable"_s,
                  service.authenticated([&service, setFlag](const FakeRequest &request, const QString &userId) {
                      const QString secret = settingsRecords(service).totpSecrets.value(userId);
                      const QString code = string(object(request.json())[u"code"]);
                      // No secret means that set-up has not run, or that two-factor was turned off
                      // since; it gets the same reply as a wrong code.
                      if (secret.isEmpty() || !codeMatches(secret, code, service.clock().nowMs() / 1000))
                          return FakeReply::error(400, u"invalid_code"_s, u"The code is not valid"_s);
                      setFlag(userId, true);
                      JsonList codes;
                      // Derived from the secret, so a test can work them out: "ABCDEFGHIJKLMNOP"
                      // gives "BCDE-7919", then "CDEF-5838". The last slice ends at the twelfth of
                      // the secret's 16 characters.
                      for (int i = 1; i <= 8; ++i)
                          codes.append(u"%1-%2"_s.arg(secret.mid(i, 4)).arg(i * 7919 % 10000, 4, 10, QChar(u'0')));
                      return FakeReply::json(JsonMap{{u"recovery_codes"_s, codes}});
                  }));
    service.route("POST", u"/auth/mfa/disable"_s,
                  service.authenticated([&service, setFlag](const FakeRequest &request, const QString &userId) {
                      const QString secret = settingsRecords(service).totpSecrets.value(userId);
                      const QString code = string(object(request.json())[u"code"]);
                      if (secret.isEmpty() || !codeMatches(secret, code, service.clock().nowMs() / 1000))
                          return FakeReply::error(400, u"invalid_code"_s, u"The code is not valid"_s);
                      // With the secret gone, turning two-factor on again needs a new set-up.
                      settingsRecords(service).totpSecrets.remove(userId);
                      setFlag(userId, false);
                      return FakeReply::json(JsonMap{{u"ok"_s, true}});
                  }));
    service.route("DELETE", u"/users/@me"_s,
                  service.authenticated([&records](const FakeRequest &request, const QString &userId) {
                      const QString password = string(object(request.json())[u"password"]);
                      // An account with a password answers 403 to a wrong or empty one. A user
                      // made by `signIn` alone may have no account here; for them any password
                      // that is not empty will do.
                      for (auto account = records.accounts.begin(); account != records.accounts.end(); ++account)
                          if (account->userId == userId && account->password != password)
                              return FakeReply::error(403, u"invalid_password"_s, u"The password is not right"_s);
                      if (password.isEmpty())
                          return FakeReply::error(400, u"invalid_password"_s, u"A password is required"_s);
                      records.users.remove(userId);
                      return FakeReply::noContent();
                  }));
}

} // namespace plimor::test
