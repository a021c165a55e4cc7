#pragma once

// A conversation's list over the service double: a seeded account with a
// channel of its own, opened, and a window to show the list in. The list's
// tests hold messages in the channel's cache and look at the rows.

#include "core/json/readers.h"
#include "state/chat/chat_state.h"
#include "state/navigation/navigation_state.h"
#include "state/plimor_state.h"
#include "state/servers/guilds_state.h"
#include "support/async_test.h"
#include "support/state_context.h"
#include "support/state_fixture.h"
#include "ui/chat/chat_history.h"
#include "ui/kit/page/lazy_rows.h"
#include "ui/kit/theme/plimor_context.h"

#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

namespace plimor::test {

struct HistoryFixture {
    StateFixture fixture;
    std::unique_ptr<PlimorContext> context;
    std::unique_ptr<QWidget> window;
    FakeSeededAccount account;
    QString channelId;
    QDateTime start = QDateTime(QDate(2026, 5, 2), QTime(12, 0), Qt::UTC);

    FakeService &service() { return *fixture.service; }
    FakeRecords &records() { return service().records(); }
    PlimorState &state() { return *fixture.state; }

    // Signs the seeded account in with the channel `name` of its first
    // server open; false when the window does not come up.
    bool open(const QString &name)
    {
        if (!fixture.start())
            return false;
        context = stateContext(fixture.state.get());
        context->setAnimationsDisabled(true);
        account = service().seedAccount();
        const QString guildId = account.guildIds.first();
        channelId = string(records().addChannel(guildId, name)[QStringLiteral("id")]);
        fixture.signIn(account.userId);
        fixture.loadGuildsOf(account.userId);
        state().navigation().setGuild(state().guilds().guild(guildId));
        await(state().chat().selectChannel(channel()));
        window = std::make_unique<QWidget>();
        window->resize(600, 500);
        window->show();
        return QTest::qWaitForWindowExposed(window.get());
    }

    void close()
    {
        window.reset();
        context.reset();
        fixture.stop();
    }

    Channel channel() { return Channel(records().channelFor(account.userId, records().channel(channelId))); }

    // A message of the channel `minute` minutes after the start, by the
    // friend unless told.
    Message message(int id, int minute, const QString &content, const QString &author = {})
    {
        const QString authorId = author.isEmpty() ? account.friendId : author;
        return Message(
            JsonMap{{QStringLiteral("id"), QString::number(id)},
                    {QStringLiteral("channel_id"), channelId},
                    {QStringLiteral("content"), content},
                    {QStringLiteral("created_at"), start.addSecs(60LL * minute).toString(Qt::ISODate)},
                    {QStringLiteral("author"), JsonMap{{QStringLiteral("id"), authorId},
                                                       {QStringLiteral("username"), QStringLiteral("friend")}}}});
    }

    // Puts messages in the channel's cache as an older page would.
    void hold(const QList<Message> &list)
    {
        state().chat().mergeOlderPage(channelId, list);
        state().notifyListeners();
        QCoreApplication::processEvents();
    }

    ChatHistory *show()
    {
        auto *history = new ChatHistory(*context, false, window.get());
        history->setGeometry(0, 0, 600, 500);
        history->show();
        QCoreApplication::processEvents();
        return history;
    }

    static QScrollBar *bar(ChatHistory *history) { return history->rows()->scrollArea()->verticalScrollBar(); }
};

} // namespace plimor::test
