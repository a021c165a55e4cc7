#pragma once

// A signed-in state with servers made on the spot, a rail set as the
// service would have sent it, and a window holding the rail.

#include "core/json/json.h"
#include "core/rules/guild_rail.h"
#include "state/change_batcher.h"
#include "state/chat/unread_state.h"
#include "state/plimor_state.h"
#include "state/servers/guilds_state.h"
#include "state/settings/settings_state.h"
#include "support/async_test.h"
#include "support/state_context.h"
#include "support/state_fixture.h"
#include "ui/kit/theme/plimor_context.h"

#include <QTest>

namespace plimor::test {

using namespace Qt::StringLiterals;

struct RailFixture {
    StateFixture fixture;
    std::unique_ptr<PlimorContext> context;
    QWidget *window = nullptr;

    bool start(bool withService = true)
    {
        if (!fixture.start(withService))
            return false;
        fixture.signIn(u"100"_s);
        PlimorState *state = fixture.state.get();
        context = test::stateContext(state);
        window = new QWidget;
        window->resize(1000, 700);
        return true;
    }
    void stop()
    {
        delete window;
        window = nullptr;
        context.reset();
        fixture.stop();
    }
    PlimorState &state() { return *fixture.state; }

    // A server with one text channel "<id>0".
    static JsonMap guildRecord(const QString &id, const QString &name, qint64 mentions = 0, bool unread = false)
    {
        const JsonMap channel{{u"id"_s, id + u'0'},
                              {u"type"_s, u"text"_s},
                              {u"guild_id"_s, id},
                              {u"mention_count"_s, mentions},
                              {u"unread"_s, unread}};
        return JsonMap{{u"id"_s, id}, {u"name"_s, name}, {u"channels"_s, JsonList{channel}}};
    }
    // Servers "1".."n" named "S1".."Sn", known to the double too.
    void addGuilds(int n)
    {
        QList<Guild> guilds;
        for (int k = 1; k <= n; ++k)
            guilds << Guild(guildRecord(QString::number(k), u"S%1"_s.arg(k)));
        state().guilds().setGuilds(guilds);
    }
    void setGuilds(const QList<JsonMap> &records)
    {
        QList<Guild> guilds;
        for (const JsonMap &record : records)
            guilds << Guild(record);
        state().guilds().setGuilds(guilds);
    }
    // The rail as a JSON list: a text is a server id, a list is a folder
    // whose first element is its id and the rest its servers.
    void setRail(const JsonList &items, const QSet<QString> &open = {})
    {
        state().unread()._setRailItems(parseRail(items));
        for (const QString &id : open)
            state().unread()._setOpenRailFolder(id, true);
        state().unread()._railChanged();
        notify();
    }
    static JsonMap folder(const QString &id, const QList<QString> &guilds, const QString &name = {},
                          std::optional<int> color = {})
    {
        JsonList ids;
        for (const QString &guild : guilds)
            ids.append(guild);
        JsonMap record{{u"type"_s, u"folder"_s}, {u"id"_s, id}, {u"name"_s, name}, {u"guilds"_s, ids}};
        if (color)
            record.insert(u"color"_s, qint64(*color));
        return record;
    }
    static JsonMap loose(const QString &id) { return JsonMap{{u"type"_s, u"guild"_s}, {u"id"_s, id}}; }
    void setPins(const QList<QString> &pins)
    {
        JsonMap settings = state().settings().settings().copy();
        JsonList list;
        for (const QString &id : pins)
            list.append(id);
        settings.insert(u"pinned_guilds"_s, list);
        state().settings().setSettings(settings);
        notify();
    }
    // What every message elsewhere does: an unread change, published.
    void raiseUnread()
    {
        state().batcher().raise(ChangeBatcher::Signal::unread);
        notify();
    }
    void notify() { state().notifyListeners(); }
};

} // namespace plimor::test
