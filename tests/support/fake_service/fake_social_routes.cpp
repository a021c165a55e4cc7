// Signing in through the browser: the client starts a flow, opens the
// provider's page in the browser, and polls until the person chose an
// account there. The double serves that page itself (over its TLS origin,
// since the client opens only https addresses), offering every account it
// holds and a new identity that has no account yet, which the client must
// complete with a user name, birth date, country and the terms.

#include "support/fake_service/fake_service.h"

#include "core/json/readers.h"

#include <QRegularExpression>
#include <QUuid>

#include <memory>

namespace plimor::test {

using namespace Qt::StringLiterals;

namespace {

// One browser sign-in between its start and its finish.
struct SocialFlow {
    QString pollKey;
    // The e-mail chosen in the browser; empty while the page is still open.
    QString email;
    // The chosen identity has no account yet.
    bool newIdentity = false;
};

const QString newIdentityChoice = u"new"_s;

FakeReply page(const QString &title, const QString &body)
{
    const QString html = u"<!doctype html><html><head><meta charset=\"utf-8\"><title>%1</title></head>"
                         u"<body style=\"font-family:sans-serif;max-width:32em;margin:4em auto\"><h1>%1</h1>%2"
                         u"</body></html>"_s.arg(title.toHtmlEscaped(), body);
    return FakeReply::bytes(html.toUtf8(), "text/html; charset=utf-8");
}

// The fields the service needs before it makes an account for a new
// identity, as the client sends them on its next poll.
QStringList missingProfile(const JsonMap &body)
{
    static const QRegularExpression username(u"^[a-zA-Z0-9_]{3,32}$"_s);
    QStringList need;
    if (!username.match(string(body[u"username"])).hasMatch())
        need.append(u"username"_s);
    if (string(body[u"birthdate"]).isEmpty())
        need.append(u"birthdate"_s);
    if (string(body[u"country"]).isEmpty())
        need.append(u"country"_s);
    if (!body[u"accept_terms"].isTrue())
        need.append(u"accept_terms"_s);
    return need;
}

} // namespace

void installSocialRoutes(FakeService &service)
{
    FakeRecords &records = service.records();
    Clock &clock = service.clock();
    auto flows = std::make_shared<QHash<QString, SocialFlow>>();

    service.route("POST", u"/auth/social/start"_s, [&service, &records, flows](const FakeRequest &request) {
        const QString provider = string(request.json().toMap()[u"provider"]);
        if (provider != u"google")
            return FakeReply::error(400, u"unsupported_provider"_s, u"This sign-in provider is not offered"_s);
        const int serial = ++records.tokenSerial;
        const QString state = u"social-state-%1"_s.arg(serial);
        SocialFlow flow;
        flow.pollKey = u"social-poll-%1"_s.arg(serial);
        flows->insert(state, flow);
        const QString url = service.secureOrigin() + u"/social/google/"_s + state;
        return FakeReply::json(
            JsonMap{{u"provider"_s, provider}, {u"url"_s, url}, {u"state"_s, state}, {u"poll_key"_s, flow.pollKey}});
    });

    // The provider's page: one link per account, and one for a new identity.
    service.routeRaw("GET", u"/social/google/{state}"_s, [&records, flows](const FakeRequest &request) {
        const QString state = request.param(u"state"_s);
        if (!flows->contains(state))
            return page(u"Sign-in expired"_s, u"<p>Start again from the app.</p>"_s);
        QStringList emails = records.accounts.keys();
        emails.sort();
        QString links;
        for (const QString &email : std::as_const(emails))
            links += u"<p><a href=\"/social/google/%1/approve?as=%2\">Continue as %3</a></p>"_s.arg(
                state, QString::fromLatin1(QUrl::toPercentEncoding(email)), email.toHtmlEscaped());
        links += u"<p><a href=\"/social/google/%1/approve?as=%2\">Continue as a new Google user</a></p>"_s.arg(
            state, newIdentityChoice);
        return page(u"Choose an account"_s, links);
    });

    service.routeRaw("GET", u"/social/google/{state}/approve"_s, [&records, flows](const FakeRequest &request) {
        const auto flow = flows->find(request.param(u"state"_s));
        if (flow == flows->end())
            return page(u"Sign-in expired"_s, u"<p>Start again from the app.</p>"_s);
        const QString choice = request.query.queryItemValue(u"as"_s, QUrl::FullyDecoded).trimmed().toLower();
        if (choice == newIdentityChoice) {
            flow->email = u"google-user-%1@gmail.test"_s.arg(++records.tokenSerial);
            flow->newIdentity = true;
        } else if (records.accounts.contains(choice)) {
            flow->email = choice;
        } else {
            return page(u"Unknown account"_s, u"<p>Choose one of the accounts offered.</p>"_s);
        }
        return page(u"Signed in"_s, u"<p>You can close this page and return to Plimor.</p>"_s);
    });

    service.route("POST", u"/auth/social/finish"_s, [&service, &records, &clock, flows](const FakeRequest &request) {
        const JsonMap body = request.json().toMap();
        const QString state = string(body[u"state"]);
        const auto flow = flows->find(state);
        if (flow == flows->end() || flow->pollKey != string(body[u"poll_key"]))
            return FakeReply::error(400, u"invalid_state"_s, u"The sign-in has expired"_s);
        if (flow->email.isEmpty())
            return FakeReply::error(400, u"authorization_pending"_s, u"The browser step is not finished"_s);
        if (flow->newIdentity && !records.accounts.contains(flow->email)) {
            const QStringList need = missingProfile(body);
            if (!need.isEmpty()) {
                JsonList needed;
                for (const QString &field : need)
                    needed.append(field);
                return FakeReply::json(JsonMap{{u"error"_s, JsonMap{{u"code"_s, u"profile_required"_s},
                                                                    {u"message"_s, u"A few details are missing"_s}}},
                                               {u"need"_s, needed}},
                                       409);
            }
            // A browser identity has no password of its own: one nobody
            // knows keeps the e-mail sign-in closed.
            const QString userId = service.addAccount(flow->email, QUuid::createUuid().toString());
            records.users[userId].insert(u"username"_s, string(body[u"username"]).trimmed());
        }
        const FakeAccount account = records.accounts.value(flow->email);
        if (account.suspendedUntil.isValid() && account.suspendedUntil > clock.now()) {
            flows->erase(flow);
            JsonMap suspended{{u"error"_s, JsonMap{{u"code"_s, u"account_suspended"_s},
                                                   {u"message"_s, u"This account is suspended"_s}}},
                              {u"until"_s, account.suspendedUntil.toUTC().toString(Qt::ISODate)}};
            return FakeReply::json(suspended, 403);
        }
        const QString email = flow->email;
        flows->erase(flow);
        if (account.mfa) {
            const QString ticket = u"mfa-ticket-%1"_s.arg(++records.tokenSerial);
            records.mfaTickets.insert(ticket, email);
            return FakeReply::json(JsonMap{{u"mfa_required"_s, true}, {u"mfa_ticket"_s, ticket}});
        }
        return FakeReply::json(JsonMap{{u"session"_s, service.sessionRecord(service.signIn(account.userId))}});
    });
}

} // namespace plimor::test
