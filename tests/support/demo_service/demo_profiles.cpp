/*
 * Dresses the demo user's profile and rounds out the friend list with presences, an open request
 * and a blocked person. The user's record, the presences and the relationship lists all live in
 * the service's shared records, so what is written here replaces what earlier seeds left under the
 * same keys. The banner is drawn in memory, stored as a file of the service and then named by its
 * URL in the profile.
 */
#include "support/demo_service/demo_profiles.h"

#include "core/json/readers.h"
#include "support/fake_service/fake_file_routes.h"
#include "support/fake_service/fake_profile_routes.h"
#include "support/fake_service/fake_service.h"

#include <QBuffer>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>

namespace plimor::test {

using namespace Qt::StringLiterals;

namespace {

// Draws a 960 by 320 gradient with six faint discs and returns it as PNG bytes.
QByteArray bannerPicture()
{
    QImage image(960, 320, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, 960, 320);
    gradient.setColorAt(0, QColor(0x2b, 0x5c, 0xd6));
    gradient.setColorAt(1, QColor(0x8c, 0xe9, 0xe0));
    painter.fillRect(image.rect(), gradient);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(255, 255, 255, 40));
    // Centres run from x 120 to 870 in steps of 150, with y alternating between 80 and 220. With a
    // radius of 70 the last disc ends at 940 and the lower ones at 290, so none is cut off.
    for (int index = 0; index < 6; ++index)
        painter.drawEllipse(QPoint(120 + index * 150, 80 + (index % 2) * 140), 70, 70);
    painter.end();
    QByteArray bytes;
    QBuffer out(&bytes);
    out.open(QIODevice::WriteOnly);
    image.save(&out, "PNG");
    return bytes;
}

// Sets one direction only: what owner sees of other. A request needs a second call with the two
// swapped.
void relate(FakeRecords &records, const QString &owner, const QString &other, const QString &type)
{
    QList<JsonMap> &list = records.relationships[owner];
    // Drops an earlier entry for the same person, so that a changed relation replaces the old one
    // instead of listing the person twice.
    list.removeIf([&other](const JsonMap &entry) { return string(object(entry[u"user"])[u"id"]) == other; });
    list.append(JsonMap{{u"id"_s, other}, {u"type"_s, type}, {u"user"_s, records.user(other)}});
}

} // namespace

void seedDemoProfiles(FakeService &service, const FakeSeededAccount &account)
{
    FakeRecords &records = service.records();
    addFakeFile(service, u"banner-demo.png"_s, bannerPicture(), "image/png");
    // A handle on the shared record rather than a copy, so the inserts below reach the stored user
    // without writing it back.
    JsonMap user = records.users.value(account.userId);
    user.insert(u"bio"_s, u"Woodworking on weekends, chess on weeknights. <b>Not bold.</b>"_s);
    user.insert(u"pronouns"_s, u"she/her"_s);
    user.insert(u"status_text"_s, u"Sanding a new chessboard"_s);
    user.insert(u"accent_color"_s, u"#2B5CD6"_s);
    // The last part of the path must match the name the picture was added under above.
    user.insert(u"banner_url"_s, service.baseUrl() + u"/files/banner-demo.png"_s);
    user.insert(
        u"connections"_s,
        JsonList{JsonMap{{u"provider"_s, u"github"_s},
                         {u"account_name"_s, u"ana-makes"_s},
                         {u"url"_s, u"https://github.com/ana-makes"_s},
                         {u"visible"_s, true}},
                 JsonMap{{u"provider"_s, u"steam"_s}, {u"account_name"_s, u"ana_plays"_s}, {u"visible"_s, true}},
                 JsonMap{{u"provider"_s, u"spotify"_s}, {u"account_name"_s, u"hidden-mix"_s}, {u"visible"_s, false}}});

    setFakeEntitlements(service, account.userId, JsonMap{{u"pyrels"_s, JsonMap{{u"available"_s, 2}}}});

    // A friend at play and one away with a line of their own.
    const QString eva = QString::number(account.userId.toLongLong() + 4);
    // Eva exists only where an earlier seed added her under this same offset; without her no
    // presence is written for an unknown id.
    if (!records.user(eva).isEmpty())
        records.presences.insert(eva, JsonMap{{u"user_id"_s, eva},
                                              {u"status"_s, u"online"_s},
                                              {u"platform"_s, u"desktop"_s},
                                              {u"activity"_s, JsonMap{{u"name"_s, u"Chess Arena"_s}}}});
    records.presences.insert(
        account.friendId,
        JsonMap{{u"user_id"_s, account.friendId}, {u"status"_s, u"idle"_s}, {u"status_text"_s, u"Back after lunch"_s}});

    // A request out, and someone the user blocked. The open request in is
    // the seeded account's own.
    const QString dora = QString::number(account.userId.toLongLong() + 40);
    const QString gus = QString::number(account.userId.toLongLong() + 41);
    // Both people must exist before relate() runs, since it puts their user records into the
    // entries. For a user 1001 the ids are 1041 and 1042.
    records.addUser(dora, u"dora"_s);
    records.addUser(gus, u"gus"_s);
    relate(records, account.userId, dora, u"outgoing"_s);
    relate(records, dora, account.userId, u"incoming"_s);
    relate(records, account.userId, gus, u"blocked"_s);
}

} // namespace plimor::test
