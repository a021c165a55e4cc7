/*
 * Turns an empty fake service into the demo: an account to sign in with, the people, servers and
 * talk around it, signed language packs and a release answer. seedDemo drives it all; it makes the
 * base account first, adds the everyday content only for that size, and finishes with what both
 * sizes share. The helpers write into the one set of records the service owns, mostly through
 * shared JSON handles, so an insert on a returned message or conversation changes the stored one.
 * Order matters, because later seeds use people and records that earlier ones made and may
 * overwrite their fields.
 */
#include "support/demo_service/demo_seed.h"

#include "support/demo_service/demo_servers.h"

#include "core/json/json.h"
#include "core/json/readers.h"
#include "core/version/client_version.h"
#include "support/demo_service/demo_app_files.h"
#include "support/demo_service/demo_cosmetics.h"
#include "support/demo_service/demo_events.h"
#include "support/demo_service/demo_invites.h"
#include "support/demo_service/demo_learning.h"
#include "support/demo_service/demo_members.h"
#include "support/demo_service/demo_onboarding.h"
#include "support/demo_service/demo_profiles.h"
#include "support/demo_service/demo_remote_content.h"
#include "support/demo_service/demo_settings.h"
#include "support/demo_service/demo_social_pages.h"
#include "support/demo_service/demo_sounds.h"
#include "support/demo_service/large_account.h"
#include "support/fake_service/fake_discovery_routes.h"
#include "support/fake_service/fake_file_routes.h"
#include "support/fake_service/fake_settings_routes.h"
#include "support/fake_service/fake_thread_routes.h"
#include "support/fake_service/fake_typing_style_routes.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QImage>
#include <QPainter>
#include <QRandomGenerator>

#include <sodium.h>

#include <cstring>

using namespace Qt::StringLiterals;

namespace plimor::test {

namespace {

// Draws 16 characters from the system's secure generator, roughly 93 bits in all. The alphabet
// leaves out l, o, I, O, 0 and 1, which are easily misread when a password is copied by hand.
QString drawnPassword()
{
    static constexpr char16_t alphabet[] = u"abcdefghijkmnpqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    QString password;
    // The array's size counts the terminating null, hence the minus one: 57 elements give 56
    // characters, and bounded() returns 0 to 55.
    for (int i = 0; i < 16; ++i)
        password += QChar(alphabet[QRandomGenerator::system()->bounded(int(std::size(alphabet) - 1))]);
    return password;
}

// A Spanish pack with a few texts, so that the language list offers more
// than the built-in languages.
QByteArray spanishPack()
{
    const JsonMap keys{
        {u"learnLoadingPreferences"_s, u"Cargando tus preferencias…"_s},
        {u"learnLoadingLanguage"_s, u"Cargando tu idioma…"_s},
        {u"learnLoadingSession"_s, u"Iniciando sesión…"_s},
        {u"retry"_s, u"Reintentar"_s},
    };
    // The versao here and the one in the language list's entry for es are both 1 and have to be
    // raised together.
    return encodeJson(Json(JsonMap{{u"versao"_s, 1}, {u"chaves"_s, keys}}));
}

// Signs with the key given, else with one made for this run: the demo never
// holds the release key. Sets the seed's key halves.
void installLanguagePacks(FakeService &service, const QByteArray &signingKey, DemoSeed &seed)
{
    // A negative result means the library cannot be used; then no language route is registered and
    // the seed's key fields stay empty. A repeated call returns 1, which passes.
    if (sodium_init() < 0)
        return;
    unsigned char publicKey[crypto_sign_PUBLICKEYBYTES];
    unsigned char secretKey[crypto_sign_SECRETKEYBYTES];
    // Only a key of exactly the library's secret key length, 64 bytes, is reused. An empty one, as
    // on a first start, or one of another length leads to a new pair.
    if (signingKey.size() == crypto_sign_SECRETKEYBYTES) {
        std::memcpy(secretKey, signingKey.constData(), sizeof secretKey);
        // The secret key carries its public half, so a kept key gives back the same public key and
        // clients that know it still accept the list after a restart.
        crypto_sign_ed25519_sk_to_pk(publicKey, secretKey);
    } else {
        crypto_sign_keypair(publicKey, secretKey);
    }

    const QByteArray pack = spanishPack();
    // Taken over the very bytes the es.json route serves; encoding the pack a second time for the
    // route could make the two differ.
    const QString hash = QString::fromLatin1(QCryptographicHash::hash(pack, QCryptographicHash::Sha256).toHex());
    const JsonList languages{
        JsonMap{{u"codigo"_s, u"en"_s}, {u"nome"_s, u"English"_s}, {u"status"_s, u"completo"_s}, {u"embutido"_s, true}},
        JsonMap{
            {u"codigo"_s, u"pt"_s}, {u"nome"_s, u"Português"_s}, {u"status"_s, u"completo"_s}, {u"embutido"_s, true}},
        JsonMap{{u"codigo"_s, u"ja"_s}, {u"nome"_s, u"日本語"_s}, {u"status"_s, u"completo"_s}, {u"embutido"_s, true}},
        JsonMap{{u"codigo"_s, u"es"_s},
                {u"nome"_s, u"Español"_s},
                {u"status"_s, u"completo"_s},
                {u"versao"_s, 1},
                {u"hash"_s, hash},
                {u"url"_s, u"plimor/es.json"_s}},
    };
    // Encoded once: the signature covers these bytes and the route sends these same bytes. Any
    // change after signing, even in spacing, would make the signature fail.
    const QByteArray list = encodeJson(Json(JsonMap{{u"nucleo"_s, JsonMap{{u"idiomas"_s, languages}}}}));
    unsigned char signature[crypto_sign_BYTES];
    // The length output may be null because a detached Ed25519 signature always has
    // crypto_sign_BYTES bytes.
    crypto_sign_detached(signature, nullptr, reinterpret_cast<const unsigned char *>(list.constData()),
                         static_cast<unsigned long long>(list.size()), secretKey);
    // The copy for the seed has to be taken before the next line wipes the local buffer.
    seed.languagePackSigningKey = QByteArray(reinterpret_cast<const char *>(secretKey), sizeof secretKey);
    sodium_memzero(secretKey, sizeof secretKey);
    const QByteArray header =
        "ed25519=" + QByteArray(reinterpret_cast<const char *>(signature), sizeof signature).toBase64();

    // The bytes are captured by value, since requests arrive long after this function's locals are
    // gone. Qt's shared buffers keep that cheap.
    service.routeRaw("GET", u"/i18n/v1/plimor/idiomas"_s, [list, header](const FakeRequest &) {
        FakeReply reply = FakeReply::bytes(list, "application/json");
        reply.headers.append({"x-i18n-assinatura", header});
        return reply;
    });
    service.routeRaw("GET", u"/i18n/v1/plimor/es.json"_s,
                     [pack](const FakeRequest &) { return FakeReply::bytes(pack, "application/json"); });
    // The public half goes out as Base64 text, 44 characters for 32 bytes, while the signing half
    // above stays raw bytes, the form in which this function takes it back.
    seed.languagePackKey =
        QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(publicKey), sizeof publicKey).toBase64());
}

// A picture drawn here rather than shipped: a diagonal wash of two colours
// and a few rings, so that each person is told apart at a glance. Shapes
// only, since the demo service has no fonts to draw text with.
QByteArray avatarPicture(QRgb from, QRgb to, int rings, const char *format)
{
    constexpr int side = 128;
    QImage image(side, side, QImage::Format_RGB32);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QLinearGradient wash(0, 0, side, side);
    wash.setColorAt(0, QColor::fromRgb(from));
    wash.setColorAt(1, QColor::fromRgb(to));
    painter.fillRect(image.rect(), wash);
    painter.setBrush(Qt::NoBrush);
    // Each ring is 16 pixels wider and 30 fainter than the one before: three rings have radii 18,
    // 34 and 50 with alpha 150, 120 and 90. A sixth ring would be fully transparent and a seventh
    // would ask for a negative alpha.
    for (int ring = 0; ring < rings; ++ring) {
        painter.setPen(QPen(QColor(255, 255, 255, 150 - 30 * ring), 6));
        const qreal radius = 18 + 16 * ring;
        // The centre lies up and to the right, near (79, 49), so the third ring runs slightly over
        // the top and right edges and is clipped there.
        painter.drawEllipse(QPointF(side * 0.62, side * 0.38), radius, radius);
    }
    painter.end();
    QByteArray bytes;
    QBuffer out(&bytes);
    out.open(QIODevice::WriteOnly);
    // The 90 is a picture quality for JPEG; PNG stays lossless whatever the number. The image has
    // no alpha channel, which suits both formats.
    image.save(&out, format, 90);
    return bytes;
}

// Sets `fields` on a user's record and on the copies of it that the
// conversations, friend lists, member lists and messages already hold.
void dressUser(FakeRecords &records, const QString &userId, const JsonMap &fields)
{
    auto dress = [&](const Json &record) {
        // The shared record itself, not a copy of it.
        JsonMap user = record.toMap();
        // Lets every record be passed in without checking first. A user that is not in the records
        // comes as an empty map and is left alone here too.
        if (string(user[u"id"]) != userId)
            return;
        for (const JsonEntry &field : fields)
            user.insert(field.key, field.value);
    };
    dress(records.users.value(userId));
    for (const JsonMap &channel : records.channels)
        for (const Json &recipient : channel[u"recipients"].toList())
            dress(recipient);
    // Goes through the lists of all owners, not just this user's, since a person appears in each
    // friend's list. as_const keeps the loop from detaching the container.
    for (const QList<JsonMap> &entries : std::as_const(records.relationships))
        for (const JsonMap &entry : entries)
            dress(entry[u"user"]);
    for (const QList<JsonMap> &entries : std::as_const(records.members))
        for (const JsonMap &entry : entries)
            dress(entry[u"user"]);
    for (const QList<JsonMap> &messages : std::as_const(records.messages))
        for (const JsonMap &message : messages)
            dress(message[u"author"]);
}

// Faces for the everyday account: the user and the people around them get
// pictures served under "/files/", a mix of presences, and some wear a
// decoration. Two more friends with a conversation each make the mix.
void dressPeople(FakeService &service, const FakeSeededAccount &account)
{
    // Conversations and friendships are made before the faces are applied, so that dressUser finds
    // the new entries and dresses them along with the old.
    FakeRecords &records = service.records();
    const QString eva = QString::number(account.userId.toLongLong() + 4);
    const QString felipe = QString::number(account.userId.toLongLong() + 5);
    // The offsets 4 and 5 are a convention: other seeds work out Eva's id the same way instead of
    // looking her up, so changing it here means changing it there. The user is added before the
    // friendship that refers to them.
    for (const auto &[id, name] : {std::pair(eva, u"eva"_s), std::pair(felipe, u"felipe"_s)}) {
        records.addUser(id, name);
        records.addFriendship(account.userId, id);
    }
    // Bruno knows Eva too, so his profile has a friend in common to show.
    records.addFriendship(account.friendId, eva);
    const QString withEva = string(records.addConversation({account.userId, eva})[u"id"]);
    records.addMessage(withEva, eva, u"The photos from Saturday are up"_s, records.now().addSecs(-7200));
    const QString withFelipe = string(records.addConversation({account.userId, felipe})[u"id"]);
    records.addMessage(withFelipe, account.userId, u"Talk tomorrow?"_s, records.now().addSecs(-86400));

    struct Face {
        QString userId;
        // Empty: the initials stand in.
        QString picture;
        QByteArray bytes;
        QByteArray contentType;
        // What others see; the user's own status lives in their settings.
        QString status;
        JsonMap decorations;
    };
    // An empty picture skips both the file and avatar_url. The contentType has to agree with the
    // format the picture was encoded in, as for the one JPEG here.
    const QList<Face> faces{
        {account.userId, u"avatar-ana.png"_s, avatarPicture(0xFF4F8CFF, 0xFF8CE9E0, 3, "PNG"), "image/png", u"online"_s,
         JsonMap{{u"frame"_s, u"frame_anim_aurora"_s}}},
        {account.friendId, u"avatar-bruno.jpg"_s, avatarPicture(0xFFFF9F43, 0xFFE5383B, 2, "JPEG"), "image/jpeg",
         u"idle"_s, JsonMap{{u"effect"_s, u"effect_hearts"_s}}},
        {account.memberId, u"avatar-carla.png"_s, avatarPicture(0xFF7FD48B, 0xFF3E8E5A, 1, "PNG"), "image/png",
         u"dnd"_s, JsonMap()},
        {account.requesterId, {}, {}, {}, u"offline"_s, JsonMap()},
        {eva, u"avatar-eva.png"_s, avatarPicture(0xFFB07CFF, 0xFFFFB7D5, 2, "PNG"), "image/png", u"online"_s,
         JsonMap{{u"frame"_s, u"frame_gold"_s}}},
        {felipe, {}, {}, {}, u"offline"_s, JsonMap()},
    };
    for (const Face &face : faces) {
        JsonMap fields;
        if (!face.picture.isEmpty()) {
            addFakeFile(service, face.picture, face.bytes, face.contentType);
            fields.insert(u"avatar_url"_s, service.baseUrl() + u"/files/"_s + face.picture);
        }
        // Left out rather than set to an empty map, so a person without decorations keeps whatever
        // the record already held.
        if (!face.decorations.isEmpty())
            fields.insert(u"decorations"_s, face.decorations);
        dressUser(records, face.userId, fields);
        // Replaces the whole presence. seedDemoProfiles runs later and replaces the friend's and
        // Eva's again with richer ones.
        records.presences.insert(face.userId, JsonMap{{u"user_id"_s, face.userId}, {u"status"_s, face.status}});
    }
}

// A workshop channel with days of talk: enough to scroll through, page back
// into and jump across, in the shapes messages come in (runs of one author,
// replies, reactions, mentions, code and links). The newest message links to
// the first, so a person can jump there. All of it is read.
void seedWorkshopHistory(FakeRecords &records, const FakeSeededAccount &account)
{
    // Six days of thirty messages make 180, with n running from 0 to 179; the one that links back
    // to the first is added after the loops.
    constexpr int workshopDays = 6;
    constexpr int workshopPerDay = 30;
    const QString workshopId = account.guildIds.at(1);
    // Everyone in the workshop may read, write, attach, react and talk.
    constexpr qint64 workshopMemberPermissions = 0x1 | 0x2 | 0x8 | 0x20 | 0x40 | 0x80 | 0x100 | 0x10000;
    // The role that stands for everyone has the id of the guild itself. The insert replaces the
    // whole roles list, so roles added to the workshop before this call would be lost.
    records.guild(workshopId)
        .insert(u"roles"_s, JsonList{JsonMap{{u"id"_s, workshopId},
                                             {u"name"_s, u"@everyone"_s},
                                             {u"permissions"_s, workshopMemberPermissions}}});
    const QString channelId = string(records.addChannel(workshopId, u"benchwork"_s)[u"id"]);
    const QStringList lines{
        u"Morning! The bench is free until noon"_s,
        u"Who took the **long clamps**?"_s,
        u"<@%1> your parts arrived"_s.arg(account.userId),
        u"Use `M4x12` for the hinge, not `M4x10`"_s,
        u"Cut list:\n```\n2 x 600 mm\n4 x 420 mm\n```"_s,
        u"Plans are here: https://example.com/plans/shelf"_s,
        u"_Finally_ glued up the frame"_s,
        u"Sanding takes longer than the cutting, every time"_s,
        u"Anyone up for the lathe tomorrow?"_s,
        u"Thanks, that worked"_s,
    };
    const QStringList authors{account.friendId, account.friendId, account.userId, account.friendId, account.userId};
    // Each day's talk is 30 messages 7 minutes apart, so it spans 203 minutes. The last one of the
    // sixth day falls about a day and 37 minutes ago, well before the closing message of two hours
    // ago, and times never run backwards.
    const QDateTime start = records.now().addDays(-workshopDays).addSecs(-3600 * 4);
    QString firstId;
    JsonMap previous;
    for (int day = 0; day < workshopDays; ++day) {
        for (int index = 0; index < workshopPerDay; ++index) {
            const int n = day * workshopPerDay + index;
            const QString author = authors.at((n / 2) % authors.size());
            const QDateTime at = start.addDays(day).addSecs(60 * 7 * index);
            JsonMap message = records.addMessage(channelId, author, lines.at(n % lines.size()), at);
            if (firstId.isEmpty())
                firstId = string(message[u"id"]);
            // Hits n = 4, 13, 22 and so on, twenty replies in all, each to the message right
            // before it. The reply carries its own short preview of at most 80 characters.
            if (n % 9 == 4 && !previous.isEmpty())
                message.insert(u"reply_to"_s, JsonMap{{u"id"_s, string(previous[u"id"])},
                                                      {u"author"_s, previous[u"author"]},
                                                      {u"content_preview"_s, string(previous[u"content"]).left(80)}});
            // Hits n = 3, 10, 17 and so on. A message can be both reply and reacted to, as n = 31
            // is.
            if (n % 7 == 3)
                message.insert(u"reactions"_s,
                               JsonList{JsonMap{{u"emoji"_s, u"\U0001F44D"_s}, {u"count"_s, 2}, {u"me"_s, false}}});
            previous = message;
        }
    }
    // Needs the first message's id, which is known only after the loops; both ids are filled in
    // one pass.
    const JsonMap last =
        records.addMessage(channelId, account.friendId,
                           u"Found [the first sketch](plimor://message/%1/%2) again"_s.arg(channelId, firstId),
                           records.now().addSecs(-3600 * 2));
    // Must name the newest message, or the ones after it would count as unread.
    records.setReadState(account.userId, channelId, string(last[u"id"]));
}

// A forum in the workshop where people ask and show: posts with titles,
// statuses and tags, a few of them discussed in their threads.
void seedDemoForum(FakeService &service, const FakeSeededAccount &account)
{
    FakeRecords &records = service.records();
    const QString workshopId = account.guildIds.at(1);
    const QString channelId = string(records.addChannel(workshopId, u"questions"_s, u"forum"_s)[u"id"]);
    records.channel(channelId).insert(u"topic"_s, u"Ask the workshop, show what you made"_s);
    struct DemoPost {
        QString author;
        QString title;
        QString content;
        QString status;
        QStringList tags;
        QStringList replies;
    };
    const QList<DemoPost> posts{
        {account.friendId,
         u"Which glue for outdoor oak?"_s,
         u"The bench will stand in the rain all year. PVA, epoxy or something else?"_s,
         u"resolved"_s,
         {u"glue"_s, u"outdoor"_s},
         {u"Epoxy, and seal the end grain"_s, u"Type III PVA held up fine on my gate"_s}},
        {account.userId,
         u"Show: the shelf is finished"_s,
         u"Six weeks from the cut list to the wall. Thanks for all the help with the hinges!"_s,
         u"open"_s,
         {u"show"_s},
         {u"Looks great!"_s}},
        {account.friendId,
         u"Lathe booking for the weekend"_s,
         u"Saturday morning is taken; Sunday is free after ten."_s,
         u"closed"_s,
         {u"lathe"_s, u"schedule"_s},
         {}},
        {account.friendId,
         u"Sharpening chisels: stones or a jig?"_s,
         u"I keep rounding the edges by hand. Is a honing guide worth it, or should I practise more?"_s,
         u"open"_s,
         {u"tools"_s, u"sharpening"_s, u"beginner"_s},
         {}},
    };
    // One clock runs through all posts: five hours after each post, then ten minutes after each
    // reply. Starting 72 hours ago, the first post's replies come at 67 hours and 66 hours 50
    // minutes ago, the second post at 66 hours 40 minutes, and the last at 56 hours 30 minutes, so
    // nothing lies in the future.
    QDateTime at = records.now().addDays(-3);
    for (const DemoPost &demo : posts) {
        JsonMap post = records.addMessage(channelId, demo.author, demo.content, at);
        JsonList tags;
        for (const QString &tag : demo.tags)
            tags.append(tag);
        post.insert(u"forum"_s, JsonMap{{u"title"_s, demo.title}, {u"status"_s, demo.status}, {u"tags"_s, tags}});
        at = at.addSecs(3600 * 5);
        for (const QString &reply : demo.replies) {
            // Whoever did not ask answers, so the friend's posts are answered by the user and the
            // user's by the friend. The last argument ties the reply to its post.
            records.addMessage(channelId, demo.author == account.userId ? account.friendId : account.userId, reply, at,
                               string(post[u"id"]));
            at = at.addSecs(600);
        }
        // Published once all replies are stored, so that the summary can reflect them; a post
        // without replies gets none.
        if (!demo.replies.isEmpty())
            publishThreadSummary(service, channelId, string(post[u"id"]));
    }
    // The list cannot be empty here because the posts above were just added, so last() is valid.
    const QList<JsonMap> all = records.messages.value(channelId);
    records.setReadState(account.userId, channelId, string(all.last()[u"id"]));
}

// A question in the user's own server with a thread of replies under it
// from the people around them, so that the chip shows and the thread opens
// with something to read and answer.
void seedDemoThread(FakeService &service, const FakeSeededAccount &account)
{
    FakeRecords &records = service.records();
    const QString guildId = account.guildIds.first();
    const QString channelId = account.channelIds.value(guildId).first();
    // Eva's id as dressPeople gives it; that call has to come first, since she writes one of the
    // replies.
    const QString eva = QString::number(account.userId.toLongLong() + 4);
    const QDateTime start = records.now().addSecs(-3600 * 3);
    const QString rootId = string(records.addMessage(
        channelId, account.friendId, u"Where should we meet for the game on Saturday?"_s, start)[u"id"]);
    const QList<std::pair<QString, QString>> replies{
        {account.memberId, u"The café by the station has a big screen"_s},
        {eva, u"Works for me, it opens at 10"_s},
        {account.friendId, u"Café it is. Who brings the **scarves**?"_s},
        {account.memberId, u"I have two spare ones"_s},
    };
    // Replies follow the question at 10, 20, 30 and 40 minutes, the last one 2 hours 20 minutes
    // ago.
    for (qsizetype index = 0; index < replies.size(); ++index)
        records.addMessage(channelId, replies.at(index).first, replies.at(index).second,
                           start.addSecs(600 * (index + 1)), rootId);
    publishThreadSummary(service, channelId, rootId);
}

// A group conversation of the user (its admin) with the friend and the
// member, a few lines of talk in it, and an announcement in the user's own
// server that nobody has read yet.
void seedDemoGroup(FakeRecords &records, const FakeSeededAccount &account)
{
    JsonMap group = records.addConversation({account.userId, account.friendId, account.memberId});
    group.insert(u"name"_s, u"Saturday hike"_s);
    // Every recipient gets the field, true for the user and false for the others. toMap() hands
    // out the shared record, so the insert reaches the conversation.
    for (const Json &recipient : group[u"recipients"].toList())
        recipient.toMap().insert(u"group_admin"_s, string(recipient.toMap()[u"id"]) == account.userId);
    const QString groupId = string(group[u"id"]);
    records.addMessage(groupId, account.friendId, u"Trail starts at 8, bring water"_s, records.now().addSecs(-5400));
    records.addMessage(groupId, account.memberId, u"I can drive two people"_s, records.now().addSecs(-5000));
    records.addMessage(groupId, account.userId, u"Count me in for the ride"_s, records.now().addSecs(-4600));
    const QString general = account.channelIds.value(account.guildIds.first()).first();
    // Fifty minutes old, which is later than the thread in the same channel. Its extra fields are
    // set through the returned handle after it is stored.
    JsonMap announcement =
        records.addMessage(general, account.userId, u"@everyone The server meetup moves to ||Friday|| at 7 pm"_s,
                           records.now().addSecs(-3000));
    announcement.insert(u"announcement"_s, JsonMap{{u"read_count"_s, qint64(0)}});
    announcement.insert(u"pinned"_s, true);
}

} // namespace

// Two people with typing styles of their own, who start typing back
// whenever the user types, so that the demo shows their lines: the other
// side of a conversation, or a friend and a member in a server's channel.
void typeBackWithStyles(FakeService &service, const FakeSeededAccount &account)
{
    const QString eva = QString::number(account.userId.toLongLong() + 4);
    QHash<QString, QString> styleIds;
    // The service assigns the style ids, so they are kept by user for the handler below to send
    // with each typing event.
    styleIds.insert(account.friendId,
                    setFakeTypingStyle(service, account.friendId,
                                       JsonMap{{u"frase"_s, u"compondo um samba"_s},
                                               {u"itens"_s, JsonList{JsonMap{{u"id"_s, u"estrela"_s},
                                                                             {u"edicao"_s, u"2026.01.15.1"_s}}}}}));
    styleIds.insert(
        eva, setFakeTypingStyle(
                 service, eva,
                 JsonMap{{u"frase"_s, u"making pancakes"_s},
                         {u"itens"_s, JsonList{JsonMap{{u"id"_s, u"coracao"_s}, {u"edicao"_s, u"2026.01.15.1"_s}},
                                               JsonMap{{u"id"_s, u"estrela"_s}, {u"edicao"_s, u"2026.01.15.1"_s}}}}}));
    // The handler outlives this call, so it holds a pointer and its own copies of the account and
    // ids. With the service as context object the connection ends when the service does.
    FakeService *owner = &service;
    QObject::connect(&service.gateway(), &FakeGateway::frameReceived, &service,
                     [owner, account, styleIds](int, const JsonMap &frame) {
                         if (frame.value(u"op").toText() != u"typing")
                             return;
                         const QString channelId = string(object(frame.value(u"d"))[u"channel_id"]);
                         const JsonMap channel = owner->records().channel(channelId);
                         // A frame may name a channel the records do not have; it is ignored.
                         if (channel.isEmpty())
                             return;
                         QStringList typers;
                         // The presence of a recipients list tells a conversation from a server
                         // channel. In a conversation everyone but the user types back, so in the
                         // group both others do.
                         if (const JsonList *recipients = channel[u"recipients"].asList()) {
                             for (const Json &recipient : *recipients) {
                                 const QString id = string(object(recipient)[u"id"]);
                                 if (id != account.userId)
                                     typers.append(id);
                             }
                         } else {
                             typers = {account.friendId, account.memberId};
                         }
                         for (const QString &typer : std::as_const(typers)) {
                             // Looked up on each frame, so a display name changed since the seed
                             // is the one sent. A typer without a style, such as the member, gets
                             // an empty estilo_id.
                             const JsonMap person = owner->records().user(typer);
                             owner->publish(u"TYPING_START"_s,
                                            JsonMap{{u"channel_id"_s, channelId},
                                                    {u"user_id"_s, typer},
                                                    {u"display_name"_s, string(person[u"display_name"], typer)},
                                                    {u"estilo_id"_s, styleIds.value(typer)}},
                                            {account.userId});
                         }
                     });
}

// An open, public poll in the first server's general channel, asked by the
// friend and answered by two people, so that the user can vote, watch the
// bars move and list the voters.
void seedDemoPolls(FakeRecords &records, const FakeSeededAccount &account)
{
    const QString channelId = account.channelIds.value(account.guildIds.first()).first();
    JsonMap message = records.addMessage(channelId, account.friendId, QString());
    // The single source of the tallies: friend on option 0 and member on option 2 give counts of
    // 1, 0 and 1 and two voters. The same list fills pollVotes below, so counts and voter list
    // agree.
    const QList<std::pair<QString, QList<qint64>>> votes{{account.friendId, {0}}, {account.memberId, {2}}};
    const QStringList texts{u"Board games"_s, u"Film night"_s, u"A walk by the river"_s};
    const QStringList emoji{u"🎲"_s, u"🎬"_s, QString()};
    JsonList options;
    // texts and emoji run in parallel and need equal length. An option whose emoji is empty, like
    // the third, gets no emoji field at all.
    for (int index = 0; index < texts.size(); ++index) {
        qint64 count = 0;
        for (const auto &[voter, chosen] : votes)
            count += chosen.contains(index) ? 1 : 0;
        JsonMap option{{u"idx"_s, qint64(index)}, {u"text"_s, texts.at(index)}, {u"votes"_s, count}};
        if (!emoji.at(index).isEmpty())
            option.insert(u"emoji"_s, emoji.at(index));
        options.append(option);
    }
    message.insert(u"type"_s, u"poll"_s);
    message.insert(u"poll"_s, JsonMap{{u"question"_s, u"What shall we do on Saturday?"_s},
                                      {u"options"_s, options},
                                      {u"allow_multiple"_s, false},
                                      {u"is_decision"_s, false},
                                      {u"anonymous"_s, false},
                                      {u"closed"_s, false},
                                      {u"expires_at"_s, FakeRecords::timestamp(records.now().addSecs(20 * 3600))},
                                      {u"total_voters"_s, qint64(votes.size())},
                                      {u"me"_s, JsonList()}});
    // Stored under the message's id, apart from the poll itself; without it the options would show
    // votes with nobody behind them.
    for (const auto &[voter, chosen] : votes)
        records.pollVotes[string(message[u"id"])].insert(voter, chosen);
}

// An empty password draws a new one and a signing key of the wrong length makes a new pair; the
// values in use come back in the returned seed, so a caller can keep them and pass them in next
// time.
DemoSeed seedDemo(FakeService &service, const QString &password, DemoSize size, const QByteArray &signingKey)
{
    DemoSeed seed;
    seed.email = u"demo@plimor.test"_s;
    seed.password = password.isEmpty() ? drawnPassword() : password;
    seed.account = size == DemoSize::large ? seedLargeAccount(service.records(), u"1001"_s) : service.seedAccount();
    FakeRecords &records = service.records();
    FakeAccount account;
    account.userId = seed.account.userId;
    account.password = seed.password;
    records.accounts.insert(seed.email, account);
    JsonMap &user = records.users[seed.account.userId];
    user.insert(u"email"_s, seed.email);
    // The large account gets none of this. dressPeople comes first because the thread, the typing
    // styles and the profiles count on Eva, and seedDemoProfiles follows seedDemoLearning, whose
    // bio it replaces.
    if (size == DemoSize::everyday) {
        dressPeople(service, seed.account);
        seedWorkshopHistory(records, seed.account);
        seedWorkshopMembers(records, seed.account);
        seedDemoForum(service, seed.account);
        seedDemoThread(service, seed.account);
        seedDemoGroup(records, seed.account);
        typeBackWithStyles(service, seed.account);
        seedDemoCosmeticsFeed(service);
        seedDemoPolls(records, seed.account);
        seedServerSettings(service, seed.account);
        seedCornerOverview(service, seed.account);
        seedDemoEvents(service, seed.account);
        seedDemoInvites(service, seed.account);
        seedDemoSettings(service, seed.account);
        seedWorkshopOnboarding(records, seed.account);
        seedDiscoveryCatalogue(service);
        seedDemoLearning(service, seed.account);
        seedDemoProfiles(service, seed.account);
        seedDemoCosmetics(service, seed.account);
        seedDemoConnections(service, seed.account);
        seedDemoSocialPages(service, seed.account);
        seedDemoSounds(service, seed.account);
        // The account holds the paid plan, so that picked and animated
        // camera backgrounds can be tried.
        // Looked up again: the seeds above add users, which may move the
        // record the reference above named.
        JsonMap &holder = records.users[seed.account.userId];
        // Extends the flags already there, which keeps the mfa_enabled that seedDemoLearning set.
        JsonMap flags = holder[u"flags"].isMap() ? holder[u"flags"].toMap() : JsonMap();
        flags.insert(u"orvane"_s, true);
        holder.insert(u"flags"_s, flags);
    }
    // Read after the seeds because seedDemoLearning is what stores the secret; it is empty when
    // the account has none.
    seed.twoFactorSecret = settingsRecords(service).totpSecrets.value(seed.account.userId);
    seedDemoAppFiles(service);
    seedDemoRemoteContent(service);
    installLanguagePacks(service, signingKey, seed);
    // The demo names no minimum or latest release: the client's own version
    // stands.
    service.route("GET", u"/client/version"_s, [](const FakeRequest &) { return FakeReply::json(JsonMap()); });
    return seed;
}

// Makes the service announce a release one step above this client's. Without unsupported the
// client's own version is the minimum, so the update is optional; with it the minimum moves up to
// the new release and the client falls below it.
void offerNewerRelease(FakeService &service, bool unsupported)
{
    const ClientRelease built = builtInRelease();
    // Patch and build both go up by one: a client at 1.4.2 with build 57 would be offered 1.4.3
    // with build 58.
    const QString newer = ClientRelease(built.major, built.minor, built.patch + 1, built.build + 1).label();
    // The service always names a minimum: without one it judges nothing.
    JsonMap reply{{u"minimum"_s, built.label()}, {u"latest"_s, newer}};
    // The insert overwrites the minimum set just above, and only this case gives a reason.
    if (unsupported) {
        reply.insert(u"minimum"_s, newer);
        reply.insert(u"reason"_s, u"This release has a security fault that the new one mends."_s);
    }
    service.route("GET", u"/client/version"_s, [reply](const FakeRequest &) { return FakeReply::json(reply); });
}

} // namespace plimor::test
