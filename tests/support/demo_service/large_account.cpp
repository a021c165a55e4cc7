/*
 * Fills the records with an account of the requested size: people first, then servers with their
 * members, channels and history, then one conversation per person. The people are shared, so the
 * same ones write in the servers and in the conversations. All messages go through one helper that
 * moves a common clock forward, so the order of the loops is also the order of the message times.
 * Authors and texts come from the loop counters and not from chance, which keeps the result
 * repeatable.
 */
#include "support/demo_service/large_account.h"

#include "core/json/readers.h"

using namespace Qt::StringLiterals;

namespace plimor::test {

namespace {

// Texts of everyday lengths, from a word to a few lines, so that the stored
// history weighs what a real one does.
const QStringList phrases{
    u"ok"_s,
    u"Anyone up for a round tonight?"_s,
    u"I pushed the new map to the shared folder, tell me if the spawn points feel better now"_s,
    u"lol"_s,
    u"Welcome aboard! Read the pinned rules and pick your roles in the first channel."_s,
    u"The stream starts at nine, same link as last week. I'll post the clip afterwards."_s,
    u"Does anybody know why the patch notes say the event ends on Sunday? I thought we had until Monday "
    u"evening to finish the last chapter, and half of the squad hasn't even started it."_s,
    u"brb"_s,
    u"Thanks, that fixed it"_s,
    u"Here is the plan: we meet at the bridge, split into two groups, and whoever gets to the tower first "
    u"holds it until the others arrive. Bring potions, the boss hits hard in the second phase."_s,
    u"gg everyone"_s,
    u"Can someone pin this?"_s,
};

// The names repeat after ten servers; the number added to them keeps them apart, as in "Night Owls
// 1" and "Night Owls 11".
const QStringList serverWords{u"Night Owls"_s,    u"Pixel Forge"_s, u"Blue Harbour"_s, u"Quiet Library"_s,
                              u"Speedrun Club"_s, u"Garden Crew"_s, u"Retro Arcade"_s, u"Study Hall"_s,
                              u"Map Makers"_s,    u"Late Shift"_s};

const QStringList channelNames{u"general"_s, u"clips"_s, u"off-topic"_s, u"announcements"_s, u"media"_s};

} // namespace

FakeSeededAccount seedLargeAccount(FakeRecords &records, const QString &userId, const LargeAccountSize &size)
{
    FakeSeededAccount seeded;
    seeded.userId = userId;
    records.addUser(userId, u"ana"_s);

    // The people: each has a conversation with the user, and they fill the
    // servers.
    QStringList people;
    // People take the ids right after the user's, so `userId` should be a decimal number; other
    // text converts to 0 and the people would start at 1.
    const qint64 firstPerson = userId.toLongLong() + 1;
    for (int index = 0; index < size.conversations; ++index) {
        const QString id = QString::number(firstPerson + index);
        records.addUser(id, u"player%1"_s.arg(index + 1));
        people.append(id);
    }
    if (!people.isEmpty()) {
        seeded.friendId = people.first();
        // value() gives an empty id when there is only one person, where an index would be out of
        // range.
        seeded.memberId = people.value(1);
    }

    // Every message gets its own minute, oldest first, so that times rise
    // with ids as the service's do.
    const int total = size.servers * size.historyChannelsPerServer * size.messagesPerChannel + size.conversations;
    // The defaults make 100 * 2 * 50 + 1000 = 11000 messages, so the clock starts 11001 minutes
    // ago and the last message falls one minute before now.
    const QDateTime start = records.now().addSecs(-60 * qint64(total + 1));
    int minute = 0;
    const auto say = [&](const QString &channelId, const QString &author, const QString &content) {
        return records.addMessage(channelId, author, content, start.addSecs(60 * qint64(++minute)));
    };

    for (int server = 0; server < size.servers; ++server) {
        const QString name = serverWords[server % serverWords.size()] + u' ' + QString::number(server + 1);
        const QString guildId = string(records.addGuild(name, userId)[u"id"]);
        seeded.guildIds.append(guildId);
        QStringList members;
        // Each server takes the next stretch of people and wraps at the end: with 20 members and
        // 1000 people, server 0 has people 0 to 19, server 49 has 980 to 999 and server 50 starts
        // again at 0.
        for (int member = 0; member < size.membersPerServer && !people.isEmpty(); ++member) {
            const QString &person = people[(server * size.membersPerServer + member) % people.size()];
            records.addMember(guildId, person);
            members.append(person);
        }
        QStringList channels;
        for (int channel = 0; channel < size.textChannelsPerServer; ++channel) {
            const QString channelName = channelNames[channel % channelNames.size()];
            channels.append(string(records.addChannel(guildId, channelName)[u"id"]));
        }
        // Added after the text channels, so that the indexes below `textChannelsPerServer` are
        // text channels.
        channels.append(string(records.addChannel(guildId, u"Lounge"_s, u"voice"_s)[u"id"]));
        seeded.channelIds.insert(guildId, channels);

        for (int channel = 0; channel < size.historyChannelsPerServer && channel < size.textChannelsPerServer;
             ++channel) {
            const QString &channelId = channels[channel];
            QList<JsonMap> said;
            for (int message = 0; message < size.messagesPerChannel; ++message) {
                // Shifts author and text from channel to channel, so that they don't all open
                // alike. The user writes each fifth turn: turn 5 is the user's, turn 6 belongs to
                // members[6] when there are 20.
                const int turn = server * 7 + channel * 3 + message;
                const QString author = members.isEmpty() || turn % 5 == 0 ? userId : members[turn % members.size()];
                QString content = phrases[turn % phrases.size()];
                // One mention near the end of every tenth channel, still
                // unread.
                if (message == size.messagesPerChannel - 2 && (server + channel) % 10 == 0 && author != userId)
                    content = u"<@%1> %2"_s.arg(userId, content);
                said.append(say(channelId, author, content));
            }
            // Read up to a few messages before the end.
            const qsizetype lastRead = std::max<qsizetype>(0, said.size() - 4);
            // Must match the condition that put the mention in above, or the count would disagree
            // with the messages. Of 50 messages, index 46 is the last one read and the mention
            // sits at 48, so it is among the three unread; with four messages or fewer only the
            // first is read.
            const bool mentioned = (server + channel) % 10 == 0 && said.size() >= 2 &&
                                   string(object(said[said.size() - 2][u"author"])[u"id"]) != userId;
            if (!said.isEmpty())
                records.setReadState(userId, channelId, string(said[lastRead][u"id"]), mentioned ? 1 : 0);
        }
    }

    // Conversations come after the servers, so their messages are the newest. Every fourth one,
    // from index 0 on, gets no read state: 250 of 1000.
    for (int index = 0; index < people.size(); ++index) {
        const QString dmId = string(records.addConversation({userId, people[index]})[u"id"]);
        if (seeded.dmId.isEmpty())
            seeded.dmId = dmId;
        const JsonMap message = say(dmId, people[index], phrases[index % phrases.size()]);
        // Most conversations are read to their end.
        if (index % 4 != 0)
            records.setReadState(userId, dmId, string(message[u"id"]));
        if (index < size.friends)
            records.addFriendship(userId, people[index]);
    }

    if (!seeded.guildIds.isEmpty()) {
        // The first channel has the unread history. Index 2 by default, "off-topic", is the first
        // channel without messages, so nothing in it is unread.
        const QStringList &first = seeded.channelIds.value(seeded.guildIds.first());
        seeded.unreadChannelId = first.value(0);
        seeded.readChannelId = first.value(size.historyChannelsPerServer);
    }
    // Called for its effect alone, the settings record that the account should have; the result is
    // not needed.
    records.settingsOf(userId);
    return seeded;
}

} // namespace plimor::test
