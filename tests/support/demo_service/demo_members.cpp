/*
 * Fills the account's second server with roles, a bot and enough generated people to reach a fixed
 * member count. Names, roles, nicknames and presences all follow from a person's index through
 * remainders, so every run gives the same crowd. The new ids are counted up from the user's own
 * id, which therefore has to be a decimal number. The account needs at least two servers, and the
 * owner and the user must already be members of the second for their roles to take hold.
 */
#include "support/demo_service/demo_members.h"

#include "core/json/json.h"
#include "core/json/readers.h"

namespace plimor::test {

using namespace Qt::StringLiterals;

namespace {

// The workshop ends up with this many members: its owner and the user, the
// bot and the people below.
constexpr int workshopMembers = 130;

} // namespace

void seedWorkshopMembers(FakeRecords &records, const FakeSeededAccount &account)
{
    const QString workshopId = account.guildIds.at(1);
    JsonMap guild = records.guild(workshopId);
    // Added to whatever roles the workshop has already.
    JsonList roles = guild[u"roles"].toList();
    // Role ids are the server's id with two digits added, which keeps them apart from those of
    // another server seeded the same way.
    const QString master = workshopId + u"01"_s;
    const QString turner = workshopId + u"02"_s;
    const QString apprentice = workshopId + u"03"_s;
    const QString lathe = workshopId + u"04"_s;
    // This colour is a number while the roles below give theirs as text, so whatever reads the
    // roles meets both forms.
    roles.append(JsonMap{{u"id"_s, master},
                         {u"name"_s, u"Master builders"_s},
                         {u"hoist"_s, true},
                         {u"position"_s, 4},
                         {u"color"_s, qint64(0xE67E22)}});
    roles.append(JsonMap{{u"id"_s, turner},
                         {u"name"_s, u"Woodturners"_s},
                         {u"hoist"_s, true},
                         {u"position"_s, 3},
                         {u"color"_s, u"#1ABC9C"_s}});
    roles.append(JsonMap{{u"id"_s, apprentice},
                         {u"name"_s, u"Apprentices"_s},
                         {u"hoist"_s, true},
                         {u"position"_s, 2},
                         {u"color"_s, u"#9B59B6"_s}});
    // Has no hoist field, unlike the three above.
    roles.append(
        JsonMap{{u"id"_s, lathe}, {u"name"_s, u"Lathe certified"_s}, {u"position"_s, 1}, {u"color"_s, u"#3498DB"_s}});
    guild.insert(u"roles"_s, roles);

    // Replaces the member's whole role list rather than adding to it, and does nothing when the
    // user is not in the workshop.
    const auto wear = [&records, &workshopId](const QString &userId, const JsonList &held) {
        for (JsonMap &member : records.members[workshopId])
            if (string(object(member[u"user"])[u"id"]) == userId)
                member.insert(u"roles"_s, held);
    };
    wear(account.friendId, JsonList{master, lathe});
    wear(account.userId, JsonList{apprentice});

    // With a user id of 5000 the bot is 7000 and the people start at 7001, so the two ranges do
    // not meet.
    const QString botId = QString::number(account.userId.toLongLong() + 2000);
    records.addUser(botId, u"clampbot"_s);
    records.users[botId].insert(u"display_name"_s, u"Clampbot"_s);
    records.users[botId].insert(u"bot"_s, true);
    // A bot of the workshop's own, not one of the product's.
    records.users[botId].insert(u"flags"_s, JsonMap{{u"official_bot"_s, false}});
    records.addMember(workshopId, botId);
    records.presences.insert(botId, JsonMap{{u"user_id"_s, botId},
                                            {u"status"_s, u"online"_s},
                                            {u"activity"_s, JsonMap{{u"name"_s, u"Counting clamps"_s}}}});

    const QStringList first{u"Alice"_s,  u"Benedito"_s, u"Chiara"_s, u"Diego"_s, u"Emi"_s,   u"Fabio"_s,
                            u"Greta"_s,  u"Hiro"_s,     u"Ines"_s,   u"Joana"_s, u"Kenji"_s, u"Lara"_s,
                            u"Mateus"_s, u"Nadia"_s,    u"Otavio"_s, u"Paula"_s, u"Quim"_s,  u"Rafaela"_s,
                            u"Sora"_s,   u"Tiago"_s,    u"Ursula"_s, u"Vitor"_s, u"Wanda"_s, u"Yuki"_s};
    const QStringList last{u"Almeida"_s, u"Barros"_s, u"Costa"_s, u"Duarte"_s, u"Endo"_s,
                           u"Farias"_s,  u"Goto"_s,   u"Horta"_s, u"Ito"_s,    u"Lima"_s};
    const QStringList statuses{u"online"_s, u"offline"_s, u"idle"_s, u"offline"_s, u"dnd"_s, u"online"_s, u"offline"_s};
    const QStringList activities{u"Sharpening chisels"_s, u"Sketching a stool"_s, u"Waiting for glue"_s};
    // Counted after the bot has joined: with three members by now, 127 people follow. If the
    // workshop is already full, the result is zero or less and the loop does not run.
    const int people = workshopMembers - int(records.members.value(workshopId).size());
    for (int index = 0; index < people; ++index) {
        const QString id = QString::number(account.userId.toLongLong() + 2001 + index);
        // The first name changes with each index and the last name after every 24: index 23 is
        // Yuki Almeida, 24 is Alice Barros. The index at the end of the username keeps it unique
        // whatever the names do.
        const QString given = first.at(index % first.size());
        const QString family = last.at((index / first.size()) % last.size());
        records.addUser(id, (given + u'.' + family).toLower() + QString::number(index));
        records.users[id].insert(u"display_name"_s, given + u' ' + family);
        records.addMember(workshopId, id);
        // The four tests are independent, so a person may hold several roles or none: index 11 is
        // a master and a turner, index 5 holds nothing.
        JsonList held;
        if (index % 11 == 0)
            held.append(master);
        if (index % 5 == 1)
            held.append(turner);
        if (index % 4 == 2)
            held.append(apprentice);
        if (index % 6 == 3)
            held.append(lathe);
        // last() has to be the member added just above, so no other member may be added in
        // between. Index 4 becomes "Emi the Calm" and index 13 "Nadia the Quick".
        if (index % 9 == 4)
            records.members[workshopId].last().insert(u"nick"_s,
                                                      given + u" the "_s + (index % 2 ? u"Quick"_s : u"Calm"_s));
        records.members[workshopId].last().insert(u"roles"_s, held);
        JsonMap presence{{u"user_id"_s, id}, {u"status"_s, statuses.at(index % statuses.size())}};
        // The activity moves on with every eighth person: index 8 sketches a stool, 16 waits for
        // glue, 24 sharpens chisels again. Index 96 fits both tests and gets the activity, not the
        // status text.
        if (index % 8 == 0)
            presence.insert(u"activity"_s, JsonMap{{u"name"_s, activities.at(index / 8 % activities.size())}});
        else if (index % 13 == 5)
            presence.insert(u"status_text"_s, u"Back after lunch"_s);
        records.presences.insert(id, presence);
    }
}

} // namespace plimor::test
