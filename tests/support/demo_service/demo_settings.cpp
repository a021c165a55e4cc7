#include "support/demo_service/demo_settings.h"

#include "core/json/readers.h"
#include "support/fake_service/fake_service.h"
#include "support/fake_service/fake_settings_routes.h"

namespace plimor::test {

using namespace Qt::StringLiterals;

void seedDemoSettings(FakeService &service, const FakeSeededAccount &account)
{
    FakeRecords &records = service.records();
    const QDateTime now = records.now();
    QHash<QString, JsonMap> &sessions = settingsRecords(service).sessions[account.userId];
    sessions.insert(u"demo-phone"_s, JsonMap{{u"device_name"_s, u"Pixel 8"_s},
                                             {u"platform"_s, u"android"_s},
                                             {u"last_active_at"_s, now.addSecs(-3 * 3600).toString(Qt::ISODate)}});
    sessions.insert(u"demo-browser"_s, JsonMap{{u"device_name"_s, u"Firefox on a laptop"_s},
                                               {u"platform"_s, u"web"_s},
                                               {u"last_active_at"_s, now.addDays(-2).toString(Qt::ISODate)}});
    // The account's two-factor authentication is on (one of the missions it
    // has done), so it has a secret: this fixed one, which a person trying
    // the demo can type into an authenticator app to turn it off.
    settingsRecords(service).totpSecrets.insert(account.userId, u"JBSWY3DPEHPK3PXP"_s);
    // A verified adult, so the safety section offers the withdrawal.
    settingsRecords(service).ageVerifications.insert(
        account.userId, JsonMap{{u"verified"_s, true},
                                {u"method"_s, u"document_selfie"_s},
                                {u"verified_at"_s, now.addDays(-20).toString(Qt::ISODate)}});
    JsonMap settings = records.settings.value(account.userId).copy();
    JsonMap notifications = object(settings[u"notifications"]).copy();
    notifications.insert(u"friend_request"_s, false);
    settings.insert(u"notifications"_s, notifications);
    // A break reminder after an hour, already close today.
    settings.insert(u"daily_limit_min"_s, 60);
    // The gate threshold the noise engine starts from, as a new account's
    // voice settings hold it.
    JsonMap voice = object(settings[u"voice"]).copy();
    voice.insert(u"sensitivity"_s, -50);
    settings.insert(u"voice"_s, voice);
    settingsRecords(service).usageMinutes.insert(account.userId, {47, 312});
    // Two games added by hand on another device, which a new device takes
    // from the record until it keeps its own list.
    settings.insert(u"manual_games"_s,
                    JsonList{JsonMap{{u"id"_s, u"manual:1700000000000000"_s}, {u"name"_s, u"Orbit Drift"_s}},
                             JsonMap{{u"id"_s, u"manual:1700000000000001"_s}, {u"name"_s, u"Night City Runner"_s}}});
    records.settings.insert(account.userId, settings);
    // The friend's server is muted for eight hours.
    if (account.guildIds.size() > 1)
        records.applyNotificationSettings(account.userId, account.guildIds.at(1),
                                          JsonMap{{u"level"_s, u"all"_s}, {u"mute_for"_s, u"8h"_s}});
}

} // namespace plimor::test
