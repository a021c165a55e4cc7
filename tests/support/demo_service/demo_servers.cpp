/*
 * Dresses the account's first server in the fake service's records: pictures, channel layout,
 * roles, members and invites, then events and an onboarding draft. seedServerSettings has to run
 * before seedCornerOverview, which counts the members and looks up the "Regulars" role that the
 * first one writes. Both edit maps handed out by FakeRecords and never store them back, so they
 * count on those maps sharing their content with the records. For pictures, serverPicture returns
 * PNG bytes, addFakeFile registers them under a name, and the records hold only a URL ending in
 * that name.
 */
#include "support/demo_service/demo_servers.h"

#include "core/json/readers.h"
#include "core/models/permissions.h"
#include "support/fake_service/fake_file_routes.h"
#include "support/fake_service/fake_service.h"

#include <QBuffer>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>

#include <map>
#include <tuple>

namespace plimor::test {

using namespace Qt::StringLiterals;

namespace {

// A server picture drawn here: a wash of two colours and a few bands, so
// the demo's servers no longer look alike. Each is drawn and encoded once
// per process: a gallery seeds a double for each of its rows.
QByteArray serverPicture(QSize size, QRgb from, QRgb to, int bands)
{
    // The key holds every argument, so two calls share bytes only when they would draw the same
    // picture. A new parameter that changes the drawing has to join the key too.
    static std::map<std::tuple<int, int, QRgb, QRgb, int>, QByteArray> drawn;
    const auto key = std::tuple(size.width(), size.height(), from, to, bands);
    if (const auto found = drawn.find(key); found != drawn.end())
        return found->second;
    QImage image(size, QImage::Format_RGB32);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QLinearGradient wash(0, 0, size.width(), size.height());
    wash.setColorAt(0, QColor::fromRgb(from));
    wash.setColorAt(1, QColor::fromRgb(to));
    // The wash covers the whole rectangle, which matters because a new QImage starts with
    // uninitialised pixels.
    painter.fillRect(image.rect(), wash);
    painter.setPen(Qt::NoPen);
    for (int band = 0; band < bands; ++band) {
        // Each circle is larger and fainter than the one before, around the same centre: with a
        // height of 320 and three bands the radii are 64, 121.6 and 179.2, and the alphas 60, 48
        // and 36. More than six bands would take the alpha below zero, outside the range QColor
        // accepts.
        painter.setBrush(QColor(255, 255, 255, 60 - 12 * band));
        const qreal radius = size.height() * (0.2 + 0.18 * band);
        painter.drawEllipse(QPointF(size.width() * 0.7, size.height() * 0.35), radius, radius);
    }
    // Ended by hand, since the painter would otherwise stay active on the image until the function
    // returns, which is after the save.
    painter.end();
    QByteArray bytes;
    QBuffer out(&bytes);
    out.open(QIODevice::WriteOnly);
    image.save(&out, "PNG");
    drawn.emplace(key, bytes);
    return bytes;
}

// Puts the server's channels in `order` (ids), keeping the others' places.
void orderChannels(FakeRecords &records, const QString &guildId, const QStringList &order)
{
    // The places in the shared channel list that belong to this server. Only these are written, so
    // other servers' channels in between stay where they are.
    QList<qsizetype> slots;
    for (qsizetype at = 0; at < records.channels.size(); ++at)
        if (string(records.channels.at(at)[u"guild_id"]) == guildId)
            slots << at;
    // All records are fetched before any slot is written, because a write replaces a record that a
    // later lookup by id may still need.
    QList<JsonMap> placed;
    for (const QString &id : order)
        placed << records.channel(id);
    // With slots 0, 1 and 4 and the order c, a, b, slot 0 gets c, slot 1 gets a and slot 4 gets b,
    // with positions 0, 1 and 2. The order should name each of the server's channels once: a
    // shorter list leaves old records in the last slots, where a channel could then appear twice.
    for (qsizetype index = 0; index < placed.size() && index < slots.size(); ++index) {
        placed[index].insert(u"position"_s, qint64(index));
        records.channels[slots.at(index)] = placed.at(index);
    }
}

} // namespace

// Needs an account with at least one server, as first() must not be called on an empty list. The
// ids made along the way (channels, roles, users) are used again further down, so the blocks
// cannot be reordered freely.
void seedServerSettings(FakeService &service, const FakeSeededAccount &account)
{
    FakeRecords &records = service.records();
    const QString guildId = account.guildIds.first();
    JsonMap guild = records.guild(guildId);

    addFakeFile(service, u"corner-icon.png"_s, serverPicture({128, 128}, 0xFFFF7A59, 0xFFFFC857, 2), "image/png");
    addFakeFile(service, u"corner-banner.png"_s, serverPicture({960, 320}, 0xFF2E4A7D, 0xFF7A5CFF, 3), "image/png");
    guild.insert(u"icon_url"_s, service.baseUrl() + u"/files/corner-icon.png"_s);
    guild.insert(u"banner_url"_s, service.baseUrl() + u"/files/corner-banner.png"_s);
    guild.insert(u"description"_s, u"Games, clips and a quiet corner to talk."_s);
    guild.insert(u"features"_s, JsonList{u"tag:games"_s, u"tag:clips"_s, u"category:gaming"_s});

    // Categories around what the account already had, and an announcement
    // channel at the top.
    const QStringList channels = account.channelIds.value(guildId);
    // The list taken from the account does not hold these three new channels, so the loops below
    // touch only the earlier ones and the new ids are placed by hand.
    const QString news = string(records.addChannel(guildId, u"news"_s, u"announcement"_s)[u"id"]);
    const QString talk = string(records.addChannel(guildId, u"Talk"_s, u"category"_s)[u"id"]);
    const QString voice = string(records.addChannel(guildId, u"Voice"_s, u"category"_s)[u"id"]);
    for (const QString &id : channels) {
        JsonMap channel = records.channel(id);
        channel.insert(u"parent_id"_s, string(channel[u"type"]) == u"voice" ? voice : talk);
    }
    // With earlier channels general (text), lounge (voice) and clips (text), the result is news,
    // Talk, general, clips, Voice, lounge. Two passes over the same list keep the earlier order
    // within each category.
    QStringList order{news, talk};
    for (const QString &id : channels)
        if (string(records.channel(id)[u"type"]) != u"voice")
            order << id;
    order << voice;
    for (const QString &id : channels)
        if (string(records.channel(id)[u"type"]) == u"voice")
            order << id;
    orderChannels(records, guildId, order);

    // Six members wear the two roles; the moderators are listed apart.
    const qint64 everyone = Permissions::view | Permissions::send | Permissions::attach | Permissions::reaction |
                            Permissions::joinCall | Permissions::speak | Permissions::camera | Permissions::invite;
    const qint64 moderators = Permissions::manageMessages | Permissions::kick | Permissions::timeout |
                              Permissions::manageChannels | Permissions::mentionEveryone;
    const QString moderatorsId = records.nextId();
    const QString regularsId = records.nextId();
    // The @everyone role carries the server's own id. Permissions are bit masks written as decimal
    // text, and Regulars holds "0", so that role gives a name and a colour but adds no permission.
    guild.insert(u"roles"_s, JsonList{JsonMap{{u"id"_s, guildId},
                                              {u"name"_s, u"@everyone"_s},
                                              {u"permissions"_s, QString::number(everyone)}},
                                      JsonMap{{u"id"_s, moderatorsId},
                                              {u"name"_s, u"Moderators"_s},
                                              {u"color"_s, u"#FFADA5"_s},
                                              {u"permissions"_s, QString::number(moderators)},
                                              {u"hoist"_s, true}},
                                      JsonMap{{u"id"_s, regularsId},
                                              {u"name"_s, u"Regulars"_s},
                                              {u"color"_s, u"#78D9E8"_s},
                                              {u"permissions"_s, u"0"_s},
                                              {u"hoist"_s, false}}});
    // The new ids are the account's own plus 4 to 7: account 1000 would give eva 1004 and heitor
    // 1007. The account id must be decimal text, as toLongLong turns anything else into 0.
    const QString eva = QString::number(account.userId.toLongLong() + 4);
    const QString felipe = QString::number(account.userId.toLongLong() + 5);
    const QString gabi = QString::number(account.userId.toLongLong() + 6);
    const QString heitor = QString::number(account.userId.toLongLong() + 7);
    records.addUser(eva, u"eva"_s);
    records.addUser(felipe, u"felipe"_s);
    records.addUser(gabi, u"gabi"_s);
    records.addUser(heitor, u"heitor"_s);
    const QList<std::pair<QString, QStringList>> wearers{
        {account.friendId, {moderatorsId, regularsId}},
        {gabi, {moderatorsId}},
        {account.memberId, {regularsId}},
        {eva, {regularsId}},
        {felipe, {regularsId}},
        {heitor, {regularsId}},
    };
    // Each user is added to the server before the member record is fetched for editing. As the
    // friend wears both roles, Moderators ends up with two wearers and Regulars with five.
    for (const auto &[userId, roles] : wearers) {
        records.addMember(guildId, userId);
        JsonMap member = records.member(guildId, userId);
        JsonList held;
        for (const QString &role : roles)
            held.append(role);
        member.insert(u"roles"_s, held);
    }
    // Waits for the loop above, which is what makes gabi a member.
    records.member(guildId, gabi).insert(u"nick"_s, u"Gabi the Calm"_s);

    addFakeFile(service, u"emoji-wave.png"_s, serverPicture({64, 64}, 0xFFFFC857, 0xFFFF7A59, 1), "image/png");
    addFakeFile(service, u"emoji-gg.png"_s, serverPicture({64, 64}, 0xFF7FD48B, 0xFF3E8E5A, 2), "image/png");
    // The assignment replaces the server's whole emoji list. The file names in the URLs have to
    // match the two registered just above.
    records.emojis[guildId] = {
        JsonMap{{u"id"_s, records.nextId()},
                {u"name"_s, u"corner_wave"_s},
                {u"url"_s, service.baseUrl() + u"/files/emoji-wave.png"_s}},
        JsonMap{{u"id"_s, records.nextId()},
                {u"name"_s, u"gg"_s},
                {u"url"_s, service.baseUrl() + u"/files/emoji-gg.png"_s}},
    };

    // An open invite, a labelled one with a limit, and one taken back.
    const QList<JsonMap> invites{
        JsonMap{{u"code"_s, u"anas-corner"_s},
                {u"inviter_id"_s, account.userId},
                {u"uses"_s, qint64(12)},
                {u"max_uses"_s, qint64(0)},
                {u"expires_at"_s, nullptr},
                {u"revoked"_s, false}},
        JsonMap{{u"code"_s, u"stream-night"_s},
                {u"inviter_id"_s, account.friendId},
                {u"uses"_s, qint64(7)},
                {u"max_uses"_s, qint64(25)},
                {u"expires_at"_s, FakeRecords::timestamp(records.now().addDays(6))},
                {u"revoked"_s, false},
                {u"label"_s, u"Stream night"_s}},
        JsonMap{{u"code"_s, u"old-flyer"_s},
                {u"inviter_id"_s, account.userId},
                {u"uses"_s, qint64(3)},
                {u"max_uses"_s, qint64(10)},
                {u"expires_at"_s, nullptr},
                {u"revoked"_s, true}},
    };
    for (const JsonMap &invite : invites) {
        // The copy leaves the listed invite as it is while the server's id is added. Each invite
        // is then stored twice under its code, once leading to the server and once to its details,
        // so a new one needs both entries.
        JsonMap details = invite.copy();
        details.insert(u"guild_id"_s, guildId);
        records.invites.insert(string(invite[u"code"]), guildId);
        records.inviteDetails.insert(string(invite[u"code"]), details);
    }

    // The first two entries point at the news channel and the Moderators role, so they have to
    // follow the steps that made those ids.
    records.addAudit(guildId, account.userId, u"channel.create"_s, news);
    records.addAudit(guildId, account.userId, u"role.create"_s, moderatorsId);
    records.addAudit(guildId, account.userId, u"member.role"_s, account.friendId);
    records.addAudit(guildId, account.friendId, u"message.delete"_s);
    records.addAudit(guildId, account.userId, u"guild.update"_s);

    records.automod.insert(guildId, JsonMap{{u"block_words"_s, JsonList{u"free nitro"_s, u"spoilers"_s}},
                                            {u"block_links"_s, false},
                                            {u"block_invites"_s, true},
                                            {u"mention_limit"_s, qint64(5)},
                                            {u"action"_s, u"block"_s}});
}

void seedCornerOverview(FakeService &service, const FakeSeededAccount &account)
{
    FakeRecords &records = service.records();
    const QString guildId = account.guildIds.first();
    JsonMap guild = records.guild(guildId);
    // Counted from the member records, so members added after this call are not in the number.
    guild.insert(u"member_count"_s, qint64(records.members.value(guildId).size()));
    records.channel(account.channelIds.value(guildId).first())
        .insert(u"topic"_s, u"Say hi, share what you are playing and find people for tonight's match"_s);

    const QDateTime now = records.now().toUTC();
    // Offsets are in hours from one reading of the records' clock, negative for the past. If that
    // is 12:00, the clip review runs from 11:00 to 13:00, and the monthly vote starts 144 hours,
    // or six days, later.
    const auto at = [&now](qint64 hours) { return now.addSecs(hours * 3600).toString(Qt::ISODate); };
    const auto event = [&](const QString &name, qint64 starts, qint64 ends) {
        JsonMap record{{u"id"_s, records.nextId()}, {u"guild_id"_s, guildId},     {u"name"_s, name},
                       {u"kind"_s, u"community"_s}, {u"starts_at"_s, at(starts)}, {u"ends_at"_s, at(ends)}};
        records.guildEvents[guildId].append(record);
    };
    event(u"Last season's finals"_s, -72, -70);
    event(u"Clip review night"_s, -1, 1);
    event(u"Speedrun practice"_s, 26, 28);
    event(u"Monthly game vote"_s, 24 * 6, 24 * 6 + 2);

    // The role's id is drawn while seeding, so it is found by name. If the role is renamed in
    // seedServerSettings, this stays empty and the first onboarding option below points at no
    // role.
    QString regularsId;
    for (const Json &role : objects(guild[u"roles"]))
        if (string(object(role)[u"name"]) == u"Regulars")
            regularsId = string(object(role)[u"id"]);
    const JsonList noRoles;
    const JsonMap games{{u"id"_s, u"corner-q1"_s},
                        {u"title"_s, u"What brings you to the corner?"_s},
                        {u"required"_s, true},
                        {u"multiple"_s, true},
                        {u"options"_s, JsonList{JsonMap{{u"id"_s, u"corner-o1"_s},
                                                        {u"label"_s, u"Playing together"_s},
                                                        {u"emoji"_s, u"🎮"_s},
                                                        {u"description"_s, u"Find people for a match"_s},
                                                        {u"role_ids"_s, JsonList{regularsId}}},
                                                JsonMap{{u"id"_s, u"corner-o2"_s},
                                                        {u"label"_s, u"Sharing clips"_s},
                                                        {u"emoji"_s, u"🎬"_s},
                                                        {u"role_ids"_s, noRoles.copy()}}}}};
    records.onboarding.insert(guildId, JsonMap{{u"enabled"_s, false}, {u"questions"_s, JsonList{games}}});
}

} // namespace plimor::test
