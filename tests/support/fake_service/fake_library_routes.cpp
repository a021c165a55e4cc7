// The help centre's articles and the composer's media library: pages with
// entity tags (a request that names the current tag is answered
// "unchanged") and favourites per user.

#include "support/fake_service/fake_library_routes.h"

#include "support/fake_service/fake_service.h"

#include "core/json/readers.h"
#include "core/models/permissions.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QImage>
#include <QObject>

#include <memory>

namespace plimor::test {

using namespace Qt::StringLiterals;

namespace {

// A page of a library kind for one user, filtered as the query asks, with
// a tag made from its content.
JsonMap libraryPage(const FakeRecords &records, const QString &kind, const QString &userId, const QString &search,
                    const QString &category)
{
    JsonList items;
    // Someone with no stored favourites gets an empty set here, so each item on their page is
    // marked false.
    const QSet<QString> favorites = records.libraryFavorites.value(userId);
    for (const JsonMap &item : records.libraryItems.value(kind)) {
        // A blank search keeps everything. Otherwise the trimmed text must occur somewhere in the
        // title, in either case: " Cat " finds "Wildcat".
        if (!search.trimmed().isEmpty() && !string(item[u"title"]).contains(search.trimmed(), Qt::CaseInsensitive))
            continue;
        if (!category.isEmpty() && string(item[u"category"]) != category)
            continue;
        // The favourite flag belongs to one user while the record serves them all, so it is set on
        // a copy.
        JsonMap copy = item.copy();
        copy.insert(u"favorite"_s, favorites.contains(string(item[u"id"])));
        items.append(copy);
    }
    // Every category the kind has, whatever the filter, as the panel offers
    // them all.
    QStringList categories;
    // Categories keep the order in which they first appear, without repeats or empty names. That
    // order is part of the hashed page, so reordering the records can change the tag too.
    for (const JsonMap &item : records.libraryItems.value(kind))
        if (const QString key = string(item[u"category"]); !key.isEmpty() && !categories.contains(key))
            categories.append(key);
    JsonList categoryList;
    for (const QString &key : std::as_const(categories))
        categoryList.append(key);
    JsonMap page{{u"kind"_s, kind}, {u"items"_s, items}, {u"categories"_s, categoryList}};
    // The hash is taken before the tag is inserted, as a tag cannot cover itself. It covers the
    // filtered items and this user's favourite flags, so toggling a favourite on a listed item
    // gives the page a new tag. Sixteen hex digits keep the first 8 bytes of the SHA-256.
    const QByteArray digest = QCryptographicHash::hash(encodeJson(page), QCryptographicHash::Sha256).toHex().left(16);
    page.insert(u"etag"_s, QString::fromLatin1(digest));
    return page;
}

FakeReply answerPage(const FakeRecords &records, const QString &kind, const QString &userId, const JsonMap &query)
{
    // A kind that is present but has no items passes this check and gives an empty page; only a
    // kind with no entry is a 404.
    if (!records.libraryItems.contains(kind))
        return FakeReply::error(404, u"not_found"_s, u"Unknown library"_s);
    const JsonMap page = libraryPage(records, kind, userId, string(query[u"q"]), string(query[u"category"], QString()));
    // The page is built in full even for an "unchanged" answer, because its tag comes from its
    // content. A request without a tag always gets the whole page.
    if (!string(query[u"etag"]).isEmpty() && string(query[u"etag"]) == string(page[u"etag"]))
        return FakeReply::json(JsonMap{{u"unchanged"_s, true}, {u"etag"_s, page[u"etag"]}});
    return FakeReply::json(page);
}

// What the write routes leave behind for one double. `moderation` is the state given to new
// stickers, and `nextSticker` numbers the accepted ones from 1.
struct LibraryWrites {
    QString moderation = u"pending"_s;
    QList<FakeStickerUpload> stickers;
    QList<JsonMap> reports;
    int nextSticker = 1;
};

// The writes of each double, kept beside it for as long as it lives.
LibraryWrites &libraryWritesOf(FakeService &service)
{
    // Stores are keyed by the double's address and made on first use. The shared pointer keeps a
    // store in place when the hash grows, so a reference returned for one double stays valid when
    // another is added.
    static QHash<const FakeService *, std::shared_ptr<LibraryWrites>> stores;
    std::shared_ptr<LibraryWrites> &store = stores[&service];
    if (!store) {
        store = std::make_shared<LibraryWrites>();
        const FakeService *key = &service;
        // Without this removal, a later double created at the same address would inherit the old
        // one's uploads and reports. The captured pointer serves only as a key: by the time
        // `destroyed` is emitted, the `FakeService` part of the object is already gone.
        QObject::connect(&service, &QObject::destroyed, [key] { stores.remove(key); });
    }
    return *store;
}

// A small picture whose colour follows its name, so that a gallery tells
// items apart.
QByteArray libraryPicture(const QString &name)
{
    QImage image(96, 96, QImage::Format_ARGB32);
    // The remainder keeps the hue within 0 to 359, the range `QColor::fromHsv` accepts.
    const uint hue = qHash(name) % 360;
    image.fill(QColor::fromHsv(int(hue), 150, 220));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// The guild's permission bits for `userId`: every bit for the owner, else
// the union of the roles the member holds and the everyone role.
qint64 libraryGuildBits(const FakeRecords &records, const QString &guildId, const QString &userId)
{
    for (const JsonMap &guild : records.guilds) {
        if (string(guild[u"id"]) != guildId)
            continue;
        // With all bits set, the owner passes whatever mask a route tests.
        if (string(guild[u"owner_id"]) == userId)
            return ~qint64(0);
        // The everyone role carries the guild's own id, so the set starts with it. It therefore
        // counts even for a user who is not among the members.
        QSet<QString> held{guildId};
        // A member record may name its user in a nested "user" object or in a flat "user_id";
        // either one matches.
        for (const JsonMap &member : records.members.value(guildId))
            if (string(object(member[u"user"])[u"id"]) == userId || string(member[u"user_id"]) == userId)
                for (const Json &role : member[u"roles"].toList())
                    held.insert(string(role));
        qint64 bits = 0;
        // Permissions only add up: an everyone role with 4 and a held role with 32 give 36.
        for (const Json &role : guild[u"roles"].toList())
            if (held.contains(string(role.toMap()[u"id"])))
                bits |= _whole(role.toMap()[u"permissions"]);
        return bits;
    }
    // An unknown guild grants nothing, so the sticker routes answer 403 for it and not 404.
    return 0;
}

} // namespace

// Applies to stickers uploaded from now on; those already accepted are neither listed nor
// withdrawn by the change.
void setFakeStickerModeration(FakeService &service, const QString &moderation)
{
    libraryWritesOf(service).moderation = moderation;
}

// A snapshot of the accepted uploads, whatever their moderation state. Refused uploads are not in
// it, and deleting a sticker does not take its upload out.
QList<FakeStickerUpload> fakeStickerUploads(FakeService &service)
{
    return libraryWritesOf(service).stickers;
}

QList<JsonMap> fakeLibraryReports(FakeService &service)
{
    return libraryWritesOf(service).reports;
}

// The name goes into the URL as given, without percent-encoding. The "/media-lib/files/{name}"
// route answers it.
QString fakeLibraryFileUrl(FakeService &service, const QString &name)
{
    return service.baseUrl() + u"/media-lib/files/"_s + name;
}

// The handlers hold a reference to the service's records and read them on each request, so records
// changed after this call show up in later replies. The service has to outlive its handlers.
void installLibraryRoutes(FakeService &service)
{
    FakeRecords &records = service.records();
    FakeService *owner = &service;

    // A language without articles gives an empty list with status 200, whereas asking for a single
    // article in it gives a 404.
    service.route("GET", u"/help/articles"_s, [&records](const FakeRequest &request) {
        JsonList articles;
        for (const JsonMap &article : records.helpArticles.value(request.query.queryItemValue(u"lang"_s)))
            articles.append(article.copy());
        return FakeReply::json(articles);
    });

    service.route("GET", u"/help/articles/{slug}"_s, [&records](const FakeRequest &request) {
        for (const JsonMap &article : records.helpArticles.value(request.query.queryItemValue(u"lang"_s))) {
            if (string(article[u"slug"]) == request.param(u"slug"_s))
                return FakeReply::json(article.copy());
        }
        return FakeReply::error(404, u"not_found"_s, u"Unknown article"_s);
    });

    service.route("GET", u"/media-lib/{kind}"_s,
                  service.authenticated([&records](const FakeRequest &request, const QString &userId) {
                      // The query string is turned into a map so that `answerPage` can serve both
                      // this route and the GIF search, which sends the same keys in a JSON body.
                      JsonMap query;
                      for (const auto &[key, value] : request.query.queryItems(QUrl::FullyDecoded))
                          query.insert(key, value);
                      return answerPage(records, request.param(u"kind"_s), userId, query);
                  }));

    service.route("POST", u"/media-lib/gifs/search"_s,
                  service.authenticated([&records](const FakeRequest &request, const QString &userId) {
                      return answerPage(records, u"gifs"_s, userId, request.json().toMap());
                  }));

    service.route("PUT", u"/media-lib/items/{id}/favorite"_s,
                  service.authenticated([&records](const FakeRequest &request, const QString &userId) {
                      const Json favorite = request.json().toMap()[u"favorite"];
                      // Only a real JSON boolean will do: a missing value or the string "true" is
                      // refused.
                      if (!favorite.isBool())
                          return FakeReply::error(400, u"bad_request"_s, u"favorite is required"_s);
                      // The id is not checked against the library, so any id can be a favourite.
                      // Repeating a request changes nothing, as the ids form a set.
                      if (favorite.isTrue())
                          records.libraryFavorites[userId].insert(request.param(u"id"_s));
                      else
                          records.libraryFavorites[userId].remove(request.param(u"id"_s));
                      return FakeReply::noContent();
                  }));

    service.route("GET", u"/media-lib/files/{name}"_s, [](const FakeRequest &request) {
        const QString name = request.param(u"name"_s);
        // A name beginning with "missing" lets a test ask for a file that is not there. Any other
        // name gets a PNG, whatever its extension.
        if (name.startsWith(u"missing"_s))
            return FakeReply::error(404, u"not_found"_s, u"Unknown file"_s);
        FakeReply reply = FakeReply::bytes(libraryPicture(name), "image/png");
        return reply;
    });

    service.route("POST", u"/media-lib/items/{id}/report"_s,
                  service.authenticated([owner](const FakeRequest &request, const QString &userId) {
                      const JsonMap body = request.json().toMap();
                      // A reason of spaces alone counts as none. An accepted reason is stored
                      // untrimmed.
                      if (string(body[u"reason"]).trimmed().isEmpty())
                          return FakeReply::error(400, u"bad_request"_s, u"reason is required"_s);
                      libraryWritesOf(*owner).reports.append(JsonMap{{u"item_id"_s, request.param(u"id"_s)},
                                                                     {u"user_id"_s, userId},
                                                                     {u"reason"_s, body[u"reason"]},
                                                                     {u"message_id"_s, body[u"message_id"]}});
                      return FakeReply::noContent();
                  }));

    // A sticker names the account it was made for: a client that signed in
    // as someone else meanwhile is refused rather than misattributed.
    service.route("POST", u"/guilds/{id}/stickers"_s,
                  service.authenticated([owner, &records](const FakeRequest &request, const QString &userId) {
                      LibraryWrites &writes = libraryWritesOf(*owner);
                      const QString guildId = request.param(u"id"_s);
                      FakeStickerUpload upload{guildId, userId, request.formParts()};
                      // Points into `upload.parts`, so that list must stay unmodified while `file`
                      // is in use.
                      const FakeFormPart *file = nullptr;
                      QString name;
                      QString expected;
                      for (const FakeFormPart &part : std::as_const(upload.parts)) {
                          // The first part with a file name is the sticker, whatever its field is
                          // called.
                          if (part.fileName && !file)
                              file = &part;
                          else if (part.name == "name")
                              name = QString::fromUtf8(part.body);
                          else if (part.name == "expected_user_id")
                              expected = QString::fromUtf8(part.body);
                      }
                      // The checks run from permission to account, then fields, then size, and the
                      // first failure decides the answer. Nothing is recorded and no number is
                      // used up until all have passed.
                      if (!(libraryGuildBits(records, guildId, userId) & Permissions::serverSettings))
                          return FakeReply::error(403, u"forbidden"_s, u"Missing permission"_s);
                      // A form without "expected_user_id" leaves `expected` empty and is refused
                      // here as well.
                      if (expected != userId)
                          return FakeReply::error(409, u"session_changed"_s, u"Signed in as someone else"_s);
                      if (!file || name.trimmed().isEmpty())
                          return FakeReply::error(400, u"bad_request"_s, u"A sticker needs a name and a file"_s);
                      // The limit is 512 KiB inclusive: 524,288 bytes pass and 524,289 do not.
                      if (file->body.size() > 524'288)
                          return FakeReply::error(413, u"file_too_large"_s, u"The file is too large"_s);
                      writes.stickers.append(upload);
                      const QString id = u"sticker-"_s + QString::number(writes.nextSticker++);
                      JsonMap item{{u"id"_s, id},
                                   {u"kind"_s, u"sticker"_s},
                                   {u"name"_s, name},
                                   {u"guild_id"_s, guildId},
                                   {u"category"_s, u"community"_s},
                                   {u"url"_s, fakeLibraryFileUrl(*owner, id + u".png"_s)}};
                      // Only an approved sticker joins the library pages. In any other state the
                      // upload is recorded and answered, but not listed.
                      if (writes.moderation == u"approved")
                          records.libraryItems[u"stickers"_s].append(item);
                      // The moderation state goes onto a copy, so that it appears in the reply and
                      // not in the listed item.
                      JsonMap reply = item.copy();
                      reply.insert(u"moderation"_s, writes.moderation);
                      return FakeReply::json(reply);
                  }));

    service.route("DELETE", u"/guilds/{id}/stickers/{sticker}"_s,
                  service.authenticated([&records](const FakeRequest &request, const QString &userId) {
                      const QString guildId = request.param(u"id"_s);
                      const qint64 bits = libraryGuildBits(records, guildId, userId);
                      // Either permission is enough to delete, whereas uploading needs
                      // `serverSettings`.
                      if (!(bits & (Permissions::serverSettings | Permissions::timeout)))
                          return FakeReply::error(403, u"forbidden"_s, u"Missing permission"_s);
                      // Taken by reference so that the removal reaches the records.
                      QList<JsonMap> &stickers = records.libraryItems[u"stickers"_s];
                      for (qsizetype at = 0; at < stickers.size(); ++at) {
                          // The guild must match too: a sticker of another guild is answered with
                          // 404, even for someone who may delete in this one.
                          if (string(stickers.at(at)[u"id"]) == request.param(u"sticker"_s) &&
                              string(stickers.at(at)[u"guild_id"]) == guildId) {
                              stickers.removeAt(at);
                              return FakeReply::noContent();
                          }
                      }
                      return FakeReply::error(404, u"not_found"_s, u"Unknown sticker"_s);
                  }));
}

} // namespace plimor::test
