/*
 * Writes the demo user's inbox, family, help and ticket data straight into the fake service's
 * records. The inbox and the teen's activity are built from messages, a friend and a server that
 * the seeded account already has, so those must be in the records first. Two pictures are painted
 * in memory, encoded as PNG and registered as served files, and the articles and the ticket answer
 * then point to them through the service's base URL. Fixed ids tie together records kept in
 * separate tables.
 */
#include "support/demo_service/demo_social_pages.h"

#include "core/json/readers.h"
#include "support/fake_service/fake_file_routes.h"
#include "support/fake_service/fake_service.h"

#include <QBuffer>
#include <QImage>
#include <QPainter>

using namespace Qt::StringLiterals;

namespace plimor::test {

// The inbox tabs hold the messages present at the time of the call. Most entries are overwritten
// by key, but the purchase request is appended, so a second call for the same account would list
// it twice.
void seedDemoSocialPages(FakeService &service, const FakeSeededAccount &account)
{
    FakeRecords &records = service.records();
    const QString me = account.userId;

    // The inbox: the unread channel's messages, its mention among them.
    QList<JsonMap> unread;
    QList<JsonMap> mentions;
    QList<JsonMap> everything;
    for (const JsonMap &message : records.messages.value(account.unreadChannelId)) {
        everything.append(message);
        // The closing bracket is part of the search, so that one id can't match the start of a
        // longer one: "<@19>" is not found in "<@1900>". A message goes to one list or the other,
        // so joining them below repeats nothing.
        if (string(message[u"content"]).contains(u"<@"_s + me + u'>'))
            mentions.append(message);
        else
            unread.append(message);
    }
    // Direct messages count as unread without the mention test, so one that names the user stays
    // out of the mentions tab.
    for (const JsonMap &message : records.messages.value(account.dmId))
        unread.append(message);
    const auto listOf = [](const QList<JsonMap> &messages) {
        JsonList list;
        for (const JsonMap &message : messages)
            list.append(message);
        return list;
    };
    // Taken by reference so that the inserts below land in the record itself; the lookup creates
    // the entry when the user has none.
    QHash<QString, JsonList> &tabs = records.inboxTabs[me];
    // Mentions come first, then the channel's other messages, then the direct ones; nothing sorts
    // them by time.
    tabs.insert(u"all"_s, listOf(mentions + unread));
    tabs.insert(u"mentions"_s, listOf(mentions));
    tabs.insert(u"unread"_s, listOf(unread));
    const QList<JsonMap> read = records.messages.value(account.readChannelId);
    // `mid` on an empty list gives an empty list, so a channel without messages leaves this tab
    // empty.
    tabs.insert(u"favorites"_s, listOf(read.mid(0, 1)));
    JsonList reminders;
    // With two messages the first is the favourite and the second the reminder. With only one, the
    // reminder is left out so that the same message doesn't fill both tabs.
    if (read.size() > 1)
        reminders.append(JsonMap{
            {u"id"_s, u"reminder-1"_s}, {u"remind_at"_s, u"2026-03-02T09:00:00Z"_s}, {u"message"_s, read.last()}});
    tabs.insert(u"reminders"_s, reminders);

    // What a search finds: the messages the user may read that hold the
    // typed words, those written since too.
    records.searchStored.insert(me);

    // A supervised teen.
    const QString teenId = u"1900"_s;
    JsonMap teen = records.addUser(teenId, u"lia"_s);
    teen.insert(u"display_name"_s, u"Lia"_s);
    teen.insert(u"age_group"_s, u"teen"_s);
    teen.insert(u"guardian_link"_s, u"linked"_s);
    // Starts from the stored family, or an empty one, so its other keys survive; `as_guardian`
    // itself is replaced whole.
    JsonMap family = records.families.value(me, JsonMap());
    JsonList guardianOf;
    guardianOf.append(JsonMap{{u"teen"_s, teen}});
    family.insert(u"as_guardian"_s, guardianOf);
    records.families.insert(me, family);
    const JsonMap friendUser = records.users.value(account.friendId);
    JsonList contacts;
    contacts.append(JsonMap{{u"user"_s, friendUser}});
    // The friend appears by id among the new friends and as a whole user among the contacts.
    // `value(0)` yields an empty id instead of failing when the account has no server.
    records.familyActivity.insert(teenId,
                                  JsonMap{{u"new_friends"_s, JsonList{JsonMap{{u"id"_s, account.friendId}}}},
                                          {u"guilds_joined"_s, JsonList{JsonMap{{u"id"_s, account.guildIds.value(0)}}}},
                                          {u"voice_minutes"_s, 95},
                                          {u"usage"_s, JsonMap{{u"today_min"_s, 42}, {u"week_min"_s, 310}}},
                                          {u"dm_contacts"_s, contacts}});
    // Keyed by the same teen id as the activity. Today's 42 minutes stay under the 120 allowed,
    // and purchases set to approval fit the pending request below.
    records.guardianControls.insert(teenId, JsonMap{{u"purchases"_s, u"approval"_s},
                                                    {u"friend_requests"_s, u"server_members"_s},
                                                    {u"daily_limit_min"_s, 120},
                                                    {u"live_allowed"_s, false},
                                                    {u"notifications_allowed"_s, true}});
    records.familyRequests[me].append(JsonMap{{u"id"_s, u"req-purchase-1"_s},
                                              {u"kind"_s, u"purchase"_s},
                                              {u"status"_s, u"pending"_s},
                                              {u"description"_s, u"Lia wants to buy the Aurora sticker pack"_s}});

    // The help centre's own articles, so a reader can rate them.
    const auto article = [](const QString &slug, const QString &title, const QString &summary, const QString &body) {
        return JsonMap{{u"slug"_s, slug},
                       {u"category"_s, u"voice"_s},
                       {u"title"_s, title},
                       {u"summary"_s, summary},
                       {u"body_md"_s, body}};
    };
    // A picture of the voice settings, between the article's two steps.
    QImage settings(480, 200, QImage::Format_RGB32);
    // A new QImage holds uninitialised pixels, so it is filled before anything is painted on it.
    settings.fill(QColor(0x2a, 0x33, 0x5c));
    {
        // The painter lives in its own block so that it has finished with the image before the
        // image is saved.
        QPainter painter(&settings);
        painter.fillRect(QRect(40, 90, 300, 20), QColor(0x5b, 0x6c, 0xf0));
        // Drawn second, over the same left edge, so the bar looks filled to 180 of its 300 pixels,
        // or 60%.
        painter.fillRect(QRect(40, 90, 180, 20), QColor(0xe6, 0xf5, 0x7a));
    }
    QByteArray settingsPng;
    QBuffer settingsBuffer(&settingsPng);
    settingsBuffer.open(QIODevice::WriteOnly);
    // The format is named because a buffer has no file extension to tell it from. The encoded
    // bytes land in `settingsPng`.
    settings.save(&settingsBuffer, "PNG");
    addFakeFile(service, u"help-voice-input.png"_s, settingsPng, "image/png");
    // The parentheses complete the Markdown image whose bracketed text ends just before this is
    // joined on. The file name must match the one registered above.
    const QString inputPicture = u"("_s + service.baseUrl() + u"/files/help-voice-input.png)"_s;
    // Each language has its own list under its code. The slug and the picture are shared by the
    // translations, and only the texts differ.
    records.helpArticles[u"en"_s] = {
        article(u"microphone-cuts-out"_s, u"My microphone cuts out"_s, u"What to try when others stop hearing you."_s,
                u"## Check the input\n\nOpen the voice settings and speak: the bar should move.\n\n"
                u"![The input bar in the voice settings]"_s +
                    inputPicture +
                    u"\n\n## Automatic gain\n\nTurn **automatic gain** off when your voice fades in and out."_s)};
    records.helpArticles[u"pt"_s] = {
        article(u"microphone-cuts-out"_s, u"Meu microfone corta"_s, u"O que tentar quando deixam de ouvir você."_s,
                u"## Confira a entrada\n\nAbra as configurações de voz e fale: a barra deve se mexer.\n\n"
                u"![A barra de entrada nas configurações de voz]"_s +
                    inputPicture +
                    u"\n\n## Ganho automático\n\nDesligue o **ganho automático** quando sua voz some e volta."_s)};
    records.helpArticles[u"ja"_s] = {
        article(u"microphone-cuts-out"_s, u"マイクの音が途切れる"_s, u"相手に声が届かなくなったときに試すこと。"_s,
                u"## 入力を確認する\n\n音声設定を開いて話してみてください。バーが動けば入力は届いています。\n\n"
                u"![音声設定の入力バー]"_s +
                    inputPicture + u"\n\n## 自動ゲイン\n\n声が途切れるときは**自動ゲイン**をオフにしてください。"_s)};

    // Two tickets: one waiting, one answered with a screenshot.
    records.helpTickets[me] = {JsonMap{{u"id"_s, u"ticket-demo-1"_s},
                                       {u"subject"_s, u"My microphone cuts out in voice rooms"_s},
                                       {u"status"_s, u"respondida"_s}},
                               JsonMap{{u"id"_s, u"ticket-demo-2"_s},
                                       {u"subject"_s, u"Change the e-mail of my account"_s},
                                       {u"status"_s, u""_s}}};
    QImage picture(320, 180, QImage::Format_RGB32);
    picture.fill(QColor(0x5b, 0x6c, 0xf0));
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    addFakeFile(service, u"ticket-demo-1-settings.png"_s, png, "image/png");
    JsonList attachments;
    // Built after the picture is saved, since the size is that of the encoded bytes. The width and
    // height repeat the 320 by 180 of the image, and the id is the name the file is served under.
    attachments.append(JsonMap{{u"id"_s, u"ticket-demo-1-settings.png"_s},
                               {u"filename"_s, u"settings.png"_s},
                               {u"size"_s, qint64(png.size())},
                               {u"content_type"_s, u"image/png"_s},
                               {u"width"_s, 320},
                               {u"height"_s, 180},
                               {u"url"_s, service.baseUrl() + u"/files/ticket-demo-1-settings.png"_s}});
    // The key must equal the ticket's id in the list above, as that is what joins a conversation
    // to its ticket.
    records.ticketMessages.insert(
        u"ticket-demo-1"_s,
        {JsonMap{{u"author"_s, me}, {u"body"_s, u"Every few minutes the others stop hearing me."_s}},
         JsonMap{{u"author"_s, u"support"_s},
                 {u"body"_s, u"Thanks! Turn off **automatic gain** in the voice settings, as in the picture."_s},
                 {u"attachments"_s, attachments}}});
    records.ticketMessages.insert(u"ticket-demo-2"_s,
                                  {JsonMap{{u"author"_s, me}, {u"body"_s, u"I no longer use my old address."_s}}});
}

} // namespace plimor::test
