// The settings record the service sends (and the copy kept on disk) as the
// alerts read it: the quiet hours, the go-live switch, the per-server and
// per-channel scopes, the notification catalogue and the sound switches.
// Quiet hours silence everything; do-not-disturb lets only the kinds that
// must always come through; security notices pass every catalogue; the
// sounds are split between the service and the device without loss.

#include "fuzz_support.h"

#include "core/json/readers.h"
#include "core/rules/notification_policy.h"
#include "state/settings/settings_state.h"

#include <QSet>

using namespace plimor;
using namespace plimor::fuzz;
using namespace Qt::StringLiterals;

namespace {

const QString kinds[] = {u"message"_s, u"mention"_s,  u"reply"_s,    u"dm"_s,          u"golive"_s,      u"invite"_s,
                         u"call"_s,    u"reminder"_s, u"security"_s, u"missed_call"_s, u"event_start"_s, u"odd"_s};

void checkPolicy(const JsonMap &record, std::uint64_t seed)
{
    NotificationPolicy policy;
    policy.goLive = !record[u"notify_golive"].isFalse();
    policy.quietHours = object(record[u"quiet_hours"]);
    policy.scopes = object(record[u"scopes"]);
    const QDateTime now = QDateTime::fromMSecsSinceEpoch(std::int64_t(seed % 4102444800000ULL), Qt::UTC);
    const bool quiet = policy.quiet(now);
    // The scope ids the record names, and one it does not.
    QList<QString> ids{QString(), u"none"_s};
    for (const JsonEntry &entry : policy.scopes)
        if (ids.size() < 6)
            ids.append(entry.key);
    for (const QString &kind : kinds)
        for (const QString &channel : ids)
            for (const QString &guild : ids)
                for (const int mentions : {0, 1, 2, 3}) {
                    const NotificationPolicy::Context context{guild, (mentions & 1) != 0, (mentions & 2) != 0};
                    const bool open = policy.allows(channel, false, kind, context, now);
                    const bool busy = policy.allows(channel, true, kind, context, now);
                    if (quiet)
                        check(!open && !busy, "quiet hours silence everything", kind);
                    check(!busy || open, "do not disturb never lets more through", kind);
                    if (busy)
                        check(kind == u"reminder" || kind == u"security" || kind == u"missed_call",
                              "do not disturb lets only what must come through", kind);
                }
}

void checkCatalogue(const JsonMap &record)
{
    // As the settings apply it: every entry that is not false allows.
    QHash<QString, bool> catalogue;
    for (const JsonEntry &entry : object(record[u"notifications"]))
        catalogue.insert(entry.key, !entry.value.isFalse());
    for (const QString &kind : kinds)
        for (const bool messageBound : {false, true}) {
            const bool allowed = notificationCatalogAllows(catalogue, kind, messageBound);
            if (kind == u"security")
                check(allowed, "security notices pass every catalogue");
            else if (!catalogue.value(u"all"_s, true))
                check(!allowed, "a catalogue that turns everything off lets nothing else through", kind);
        }
}

void checkSounds(const JsonMap &record)
{
    const JsonMap sounds = object(record[u"sounds"]);
    const auto [server, device] = SettingsState::splitSounds(sounds);
    QSet<QString> switches;
    for (const JsonEntry &entry : sounds)
        if (entry.value.isBool())
            switches.insert(entry.key);
    QSet<QString> split;
    for (const JsonEntry &entry : server) {
        check(SettingsState::serverSoundKeys().contains(entry.key), "only the service's sounds go to it", entry.key);
        split.insert(entry.key);
    }
    for (const JsonEntry &entry : device) {
        check(!server.contains(entry.key), "a sound goes one way only", entry.key);
        split.insert(entry.key);
    }
    check(split == switches, "every sound switch goes somewhere");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    FuzzInput input(data, size);
    const std::uint8_t wrapped = input.byte();
    const std::uint64_t seed = input.bits64();
    const Json value = decodedOrAbsent(input.rest());
    const JsonMap *record = value.asMap();
    if (!record)
        return 0;
    // The gateway may send the record inside its event's "settings".
    const JsonMap settings = (wrapped & 1) && (*record)[u"settings"].isMap() ? object((*record)[u"settings"]) : *record;
    checkPolicy(settings, seed);
    checkCatalogue(settings);
    checkSounds(settings);
    return 0;
}
