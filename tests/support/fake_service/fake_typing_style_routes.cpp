/*
 * Gives the service double a small store of typing styles, with the HTTP routes and test setters
 * that work on it. Setters and handlers alike reach the store through `typingStylesOf`, so a
 * change made by a test shows in the next request. A save passes the revision, format, permission
 * and unlocked-piece checks in that order and writes only after the last one; it then raises the
 * revision, publishes the update and answers with the new record. Lookups by id read the same
 * saved styles.
 */
#include "support/fake_service/fake_typing_style_routes.h"

#include "core/format_error.h"
#include "core/json/readers.h"
#include "support/fake_service/fake_service.h"
#include "typing_styles/typing_style.h"

#include <QHash>
#include <QObject>

#include <memory>

namespace plimor::test {

using namespace Qt::StringLiterals;

namespace {

struct TypingStyleStore {
    bool announced = true;
    bool canCustomise = true;
    JsonList options{
        JsonMap{{u"id"_s, u"estrela"_s},
                {u"edicao"_s, u"2026.01.15.1"_s},
                {u"nomes"_s, JsonMap{{u"pt"_s, u"Estrela"_s}, {u"en"_s, u"Star"_s}, {u"ja"_s, u"星"_s}}},
                {u"liberado"_s, true}},
        JsonMap{{u"id"_s, u"coracao"_s},
                {u"edicao"_s, u"2026.01.15.1"_s},
                {u"nomes"_s, JsonMap{{u"pt"_s, u"Coração"_s}, {u"en"_s, u"Heart"_s}, {u"ja"_s, u"ハート"_s}}},
                {u"liberado"_s, true}},
        JsonMap{{u"id"_s, u"coroa"_s},
                {u"edicao"_s, u"2026.02.01.2"_s},
                {u"nomes"_s, JsonMap{{u"pt"_s, u"Coroa"_s}, {u"en"_s, u"Crown"_s}, {u"ja"_s, u"王冠"_s}}},
                {u"liberado"_s, false}},
    };
    // By user: the style as the service sends it, with its id.
    QHash<QString, JsonMap> styles;
    QHash<QString, qint64> revisions;
};

// The store of each double, kept beside it for as long as it lives.
TypingStyleStore &typingStylesOf(FakeService &service)
{
    static QHash<const FakeService *, std::shared_ptr<TypingStyleStore>> stores;
    std::shared_ptr<TypingStyleStore> &store = stores[&service];
    if (!store) {
        store = std::make_shared<TypingStyleStore>();
        const FakeService *key = &service;
        // The stores are keyed by address, so the entry has to go when the double dies: a later
        // double at the same address would otherwise start with the old styles and revisions. The
        // lambda uses `key` for the lookup alone and never dereferences it.
        QObject::connect(&service, &QObject::destroyed, [key] { stores.remove(key); });
    }
    return *store;
}

QString typingStyleIdOf(const QString &userId)
{
    return u"estilo-"_s + userId;
}

JsonMap typingStyleStored(const QString &userId, const EstiloDigitando &style)
{
    JsonMap json = style.toJson();
    // An empty style gets an empty id, which the lookup by id skips.
    json.insert(u"id"_s, style.vazio() ? QString() : typingStyleIdOf(userId));
    return json;
}

JsonMap typingStyleOwnRecord(TypingStyleStore &store, const QString &userId)
{
    // A user without a saved style still gets a full record: empty id, empty "frase", no "itens",
    // and revision 0 from the missing hash entry.
    const JsonMap style =
        store.styles.value(userId, JsonMap{{u"id"_s, QString()}, {u"frase"_s, QString()}, {u"itens"_s, JsonList()}});
    return JsonMap{{u"estilo"_s, style.copy()},
                   {u"revisao"_s, store.revisions.value(userId)},
                   {u"opcoes"_s, store.options.copy()},
                   {u"pode_personalizar"_s, store.canCustomise}};
}

bool typingStyleUnlocked(const TypingStyleStore &store, const ItemDigitando &item)
{
    for (const Json &option : store.options) {
        const JsonMap entry = object(option);
        // Id and edition must both match: by default "estrela" passes with "2026.01.15.1" and
        // fails with any other edition, while "coroa" is found but locked.
        if (string(entry[u"id"]) == item.id() && string(entry[u"edicao"]) == item.edicao())
            return entry[u"liberado"].isTrue();
    }
    return false;
}

} // namespace

void setFakeTypingStylesAnnounced(FakeService &service, bool announced)
{
    typingStylesOf(service).announced = announced;
}

JsonMap fakeTypingStyleCapabilities(FakeService &service)
{
    return JsonMap{{u"digitando_v1"_s, typingStylesOf(service).announced}};
}

QString setFakeTypingStyle(FakeService &service, const QString &userId, const JsonMap &style)
{
    TypingStyleStore &store = typingStylesOf(service);
    // Skips the checks the POST route makes for revision, permission and unlocked pieces, and
    // publishes nothing. `deJson` runs before the store is touched, so a style it refuses with a
    // FormatError leaves style and revision as they were.
    const JsonMap stored = typingStyleStored(userId, EstiloDigitando::deJson(style));
    store.styles.insert(userId, stored);
    store.revisions[userId] += 1;
    return string(stored[u"id"]);
}

qint64 fakeTypingStyleRevision(FakeService &service, const QString &userId)
{
    return typingStylesOf(service).revisions.value(userId);
}

void setFakeTypingStyleOffer(FakeService &service, JsonList options, bool canCustomise)
{
    TypingStyleStore &store = typingStylesOf(service);
    store.options = std::move(options);
    store.canCustomise = canCustomise;
}

void installTypingStyleRoutes(FakeService &service)
{
    FakeService *owner = &service;
    const auto productChecked = [owner](auto handler) {
        return owner->authenticated([handler](const FakeRequest &request, const QString &userId) {
            // `queryItemValue` gives the first value only, so the count also refuses a repeated
            // key such as "produto=plimor&produto=x".
            if (request.query.queryItemValue(u"produto"_s) != u"plimor" ||
                request.query.allQueryItemValues(u"produto"_s).size() != 1)
                return FakeReply::error(400, u"bad_request"_s, u"Unknown product"_s);
            return handler(request, userId);
        });
    };

    service.route("GET", u"/digitando/me"_s, productChecked([owner](const FakeRequest &, const QString &userId) {
                      return FakeReply::json(typingStyleOwnRecord(typingStylesOf(*owner), userId));
                  }));

    service.route(
        "POST", u"/digitando/me"_s, productChecked([owner](const FakeRequest &request, const QString &userId) {
            TypingStyleStore &store = typingStylesOf(*owner);
            // The revision is 0 before any save, so the first POST must send 0 and brings it to 1;
            // a second device still sending 0 then gets the 409, as does a body without an integer
            // "revisao".
            const JsonMap body = request.json().toMap();
            // A save made from an older copy would overwrite another
            // device's change.
            if (!body[u"revisao"].isInteger() || body[u"revisao"].toInteger() != store.revisions.value(userId))
                return FakeReply::error(409, u"conflict"_s, u"The style changed since it was read"_s);
            std::optional<EstiloDigitando> style;
            try {
                style = EstiloDigitando::deJson(body);
            } catch (const FormatError &error) {
                return FakeReply::error(400, error.message(), u"The style breaks a rule"_s);
            }
            // An empty style passes even when customising is off, so a user can still clear what
            // they had.
            if (!style->vazio() && !store.canCustomise)
                return FakeReply::error(403, u"forbidden"_s, u"Customising is not available"_s);
            for (const ItemDigitando &item : style->itens()) {
                if (!typingStyleUnlocked(store, item))
                    return FakeReply::error(403, u"forbidden"_s, u"The piece is not unlocked"_s);
            }
            store.styles.insert(userId, typingStyleStored(userId, *style));
            // Raised before the reply is built, so the client can use the returned "revisao" for
            // its next save.
            store.revisions[userId] += 1;
            // Everyone who may have the old style cached hears of it; the
            // double keeps no rules on who sees whom.
            owner->publish(u"TYPING_STYLE_UPDATE"_s, JsonMap{{u"user_id"_s, userId}}, owner->records().users.keys());
            return FakeReply::json(typingStyleOwnRecord(store, userId));
        }));

    service.route("POST", u"/digitando/estilos"_s, productChecked([owner](const FakeRequest &request, const QString &) {
                      TypingStyleStore &store = typingStylesOf(*owner);
                      const JsonList ids = request.json().toMap()[u"ids"].toList();
                      if (ids.size() > 32)
                          return FakeReply::error(400, u"bad_request"_s, u"At most 32 ids"_s);
                      JsonList styles;
                      // Styles come back in the order asked; an unknown id is left out and a
                      // repeated one gives the style twice. The empty id is skipped because every
                      // cleared style carries it.
                      for (const Json &id : ids) {
                          for (const JsonMap &style : std::as_const(store.styles)) {
                              if (!id.toText().isEmpty() && string(style[u"id"]) == id.toText())
                                  styles.append(style.copy());
                          }
                      }
                      return FakeReply::json(JsonMap{{u"estilos"_s, styles}});
                  }));
}

} // namespace plimor::test
