/*
 * Seeds two servers the user can be invited to, the codes that lead to them, messages that carry
 * two of those codes, and a set of pending social invitations. The pictures of the first server
 * are drawn in memory and registered as files of the fake service, and its record then points at
 * their addresses. One more invitation is held back: a handler on the gateway waits for the user's
 * first sign-in and starts a timer that delivers it. The account's friend, member and direct
 * conversation must exist before any of this runs.
 */
#include "support/demo_service/demo_invites.h"

#include "core/json/readers.h"
#include "support/fake_service/fake_file_routes.h"
#include "support/fake_service/fake_gateway.h"

#include <QBuffer>
#include <QImage>
#include <QPainter>

#include <memory>

using namespace Qt::StringLiterals;

namespace plimor::test {

namespace {

// A wide wash with a row of lit windows: a banner drawn here rather than
// shipped, in shapes only (the demo service has no fonts).
QByteArray bannerPicture(QRgb from, QRgb to)
{
    QImage image(960, 540, QImage::Format_RGB32);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // The gradient runs from top to bottom only and covers the whole image, which a new QImage
    // needs because its pixels start out uninitialised.
    QLinearGradient wash(0, 0, 0, image.height());
    wash.setColorAt(0, QColor::fromRgb(from));
    wash.setColorAt(1, QColor::fromRgb(to));
    painter.fillRect(image.rect(), wash);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(255, 236, 170, 210));
    // A window stays dark where the sum is a multiple of 5: column 1, row 1 gives 10 and is
    // skipped, column 0, row 1 gives 3 and is lit. Of 36 places 28 are lit, and the last column
    // ends at 886, inside the 960 pixels.
    for (int column = 0; column < 12; ++column)
        for (int row = 0; row < 3; ++row)
            if ((column * 7 + row * 3) % 5 != 0)
                painter.drawRoundedRect(QRectF(60 + column * 72, 300 + row * 64, 34, 40), 4, 4);
    painter.setBrush(QColor(255, 255, 255, 230));
    painter.drawEllipse(QPointF(800, 110), 46, 46);
    // The drawing has to be finished before the image is encoded.
    painter.end();
    QByteArray bytes;
    QBuffer out(&bytes);
    out.open(QIODevice::WriteOnly);
    image.save(&out, "JPEG", 85);
    return bytes;
}

// Makes a crescent from two discs: a pale one, then a smaller one in the background colour that
// covers part of it. The second must have the same colour as the fill, or it would show as a disc.
QByteArray iconPicture(QRgb colour)
{
    QImage image(128, 128, QImage::Format_RGB32);
    image.fill(QColor::fromRgb(colour));
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(255, 255, 255, 220));
    painter.drawEllipse(QPointF(78, 50), 26, 26);
    painter.setBrush(QColor::fromRgb(colour));
    painter.drawEllipse(QPointF(90, 40), 22, 22);
    painter.end();
    QByteArray bytes;
    QBuffer out(&bytes);
    out.open(QIODevice::WriteOnly);
    image.save(&out, "PNG");
    return bytes;
}

// The sender's public record is taken when the invitation is built, so the sender has to be among
// the users by then.
JsonMap socialInvitation(FakeRecords &records, const QString &id, const QString &kind, JsonMap origin,
                         const QString &senderId, const QDateTime &expiresAt)
{
    return JsonMap{{u"id"_s, id},
                   {u"kind"_s, kind},
                   {u"origin"_s, std::move(origin)},
                   {u"sender"_s, records.publicUser(senderId)},
                   {u"expires_at"_s, FakeRecords::timestamp(expiresAt)}};
}

// Invitations waiting for the user: Eva's book club (two days left),
// Felipe's group, a contact request from someone new and a team; a minute
// after the user first signs in, Bruno invites them into Night Owls.
void seedSocialInvitations(FakeService &service, const FakeSeededAccount &account, const QString &owlsId)
{
    FakeRecords &records = service.records();
    // Ids are found by their distance from the user's: for user 1000 they are 1004, 1005 and 1021.
    // Only the newcomer is added here. The first two offsets are repeated in seedDemoInvites and
    // must stay the same in both.
    const QString eva = QString::number(account.userId.toLongLong() + 4);
    const QString felipe = QString::number(account.userId.toLongLong() + 5);
    const QString newcomer = QString::number(account.userId.toLongLong() + 21);
    records.addUser(newcomer, u"gabi.rocha"_s);
    const JsonMap books = records.addGuild(u"Book club"_s, eva);
    records.addChannel(string(books[u"id"]), u"general"_s);
    const QDateTime now = records.now();
    QList<JsonMap> &pending = records.socialInvitations[account.userId];
    pending.append(
        socialInvitation(records, u"invite-4101"_s, u"invite"_s,
                         JsonMap{{u"kind"_s, u"guild"_s}, {u"name"_s, u"Book club"_s}, {u"id"_s, string(books[u"id"])}},
                         eva, now.addDays(2)));
    pending.append(socialInvitation(records, u"invite-4102"_s, u"invite"_s,
                                    JsonMap{{u"kind"_s, u"group_dm"_s}, {u"name"_s, u"Weekend hike"_s}}, felipe,
                                    now.addDays(6)));
    pending.append(socialInvitation(records, u"contact-4103"_s, u"contact"_s, JsonMap{{u"kind"_s, u"relationship"_s}},
                                    newcomer, now.addDays(14)));
    pending.append(socialInvitation(records, u"invite-4104"_s, u"invite"_s,
                                    JsonMap{{u"kind"_s, u"team"_s}, {u"name"_s, u"Design crew"_s}}, account.friendId,
                                    now.addDays(10)));

    // Built now and not on delivery, so its seven days count from the seeding.
    const JsonMap arriving =
        socialInvitation(records, u"invite-4105"_s, u"invite"_s,
                         JsonMap{{u"kind"_s, u"guild"_s}, {u"name"_s, u"Night Owls"_s}, {u"id"_s, owlsId}},
                         account.friendId, now.addDays(7));
    FakeGateway &gateway = service.gateway();
    // State shared by the handler's calls. It lives on the heap because this function returns long
    // before the first sign-in, and the handler keeps it, timer handle included, as long as the
    // connection lasts.
    struct Arrival {
        bool started = false;
        TimerHandle timer;
    };
    auto scheduled = std::make_shared<Arrival>();
    QObject::connect(
        &gateway, &FakeGateway::frameReceived, &service,
        [&service, &gateway, scheduled, arriving, userId = account.userId](int connection, const JsonMap &frame) {
            // Both a new session and a resumed one count as signing in, while other users'
            // connections are passed over.
            const QString op = frame.value(u"op").toText();
            if (scheduled->started || (op != u"identify" && op != u"resume") || gateway.userOf(connection) != userId)
                return;
            // Set before the timer starts, so a later reconnect does not deliver the invitation a
            // second time.
            scheduled->started = true;
            scheduled->timer = service.clock().schedule(Milliseconds(60'000), [&service, arriving, userId] {
                service.deliverSocialInvitation(userId, arriving);
            });
        });
}

} // namespace

// The servers come first because the codes, the messages and the held-back invitation refer to
// them. The user is not added as a member of either, which leaves them something to join.
void seedDemoInvites(FakeService &service, const FakeSeededAccount &account)
{
    FakeRecords &records = service.records();
    const QString eva = QString::number(account.userId.toLongLong() + 4);
    const QString felipe = QString::number(account.userId.toLongLong() + 5);

    JsonMap owls = records.addGuild(u"Night Owls"_s, account.friendId);
    const QString owlsId = string(owls[u"id"]);
    for (const QString &member : {account.memberId, eva, felipe})
        records.addMember(owlsId, member);
    records.addChannel(owlsId, u"general"_s);
    records.addChannel(owlsId, u"Late talk"_s, u"voice"_s);
    addFakeFile(service, u"guild-night-owls-banner.jpg"_s, bannerPicture(0xFF1B2A4A, 0xFF5A3D7A), "image/jpeg");
    addFakeFile(service, u"guild-night-owls-icon.png"_s, iconPicture(0xFF33446E), "image/png");
    // The end of each address must match the name the file was registered under above.
    owls.insert(u"banner_url"_s, service.baseUrl() + u"/files/guild-night-owls-banner.jpg"_s);
    owls.insert(u"icon_url"_s, service.baseUrl() + u"/files/guild-night-owls-icon.png"_s);
    records.invites.insert(demoInviteCode, owlsId);
    records.invites.insert(demoExpiredInviteCode, owlsId);
    // Both codes lead to the same server, but only this one gets details here. Its expiry lies 200
    // days back while revoked stays false, so it is out of date and not withdrawn.
    records.inviteDetails.insert(demoExpiredInviteCode,
                                 JsonMap{{u"code"_s, demoExpiredInviteCode},
                                         {u"guild_id"_s, owlsId},
                                         {u"inviter_id"_s, account.friendId},
                                         {u"uses"_s, 4},
                                         {u"max_uses"_s, 0},
                                         {u"expires_at"_s, FakeRecords::timestamp(records.now().addDays(-200))},
                                         {u"revoked"_s, false}});

    JsonMap club = records.addGuild(u"Board Game Club"_s, eva);
    const QString clubId = string(club[u"id"]);
    records.addMember(clubId, account.memberId);
    records.addChannel(clubId, u"general"_s);
    // Unlike the other two codes, this one appears in no message below.
    records.invites.insert(demoTypedInviteCode, clubId);
    seedSocialInvitations(service, account, owlsId);

    const QDateTime now = records.now();
    // The two messages are five and four minutes old and are added oldest first.
    records.addMessage(account.dmId, account.friendId,
                       u"We started a server for late chats: https://plimor.app/i/"_s + demoInviteCode,
                       now.addSecs(-300));
    // The closing bracket directly follows the code, so a reader of the link must stop before it.
    records.addMessage(account.dmId, account.friendId,
                       u"Ignore the old link from last year (https://plimor.app/i/"_s + demoExpiredInviteCode + u')',
                       now.addSecs(-240));
}

} // namespace plimor::test
