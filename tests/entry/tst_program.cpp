#include "core/json/readers.h"
#include "core/models/decor_spec.h"
#include "data/preferences/preference_store.h"
#include "engine/host_engine.h"
#include "entry/entry_options.h"
#include "entry/production_services.h"
#include "remote_content/fonte_novidades.h"
#include "remote_content/i18n_central.h"
#include "state/chat/chat_state.h"
#include "state/chat/direct_messages_state.h"
#include "state/navigation/navigation_state.h"
#include "state/plimor_state.h"
#include "state/servers/guilds_state.h"
#include "state/servers/server_rail.h"
#include "state/session/session_state.h"
#include "state/session/sign_in_steps.h"
#include "state/settings/settings_state.h"
#include "state/state_services.h"
#include "state/state_texts.h"
#include "support/async_test.h"
#include "support/demo_service/demo_seed.h"
#include "support/test_main/test_main.h"
#include "ui/chat/attachments/file_preview.h"
#include "ui/chat/chat_history.h"
#include "ui/chat/composer.h"
#include "ui/chat/composer_attachments.h"
#include "ui/chat/composer_field.h"
#include "ui/chat/message_tile.h"
#include "ui/chat/plimor_markdown.h"
#include "ui/chat/polls/poll_card.h"
#include "ui/chat/threads/thread_chip.h"
#include "ui/chat/threads/thread_pane.h"
#include "ui/community/channel_info_page.h"
#include "ui/community/forum_page.h"
#include "ui/community/forum_post_editor.h"
#include "ui/kit/controls/p_field.h"
#include "ui/kit/controls/p_icon.h"
#include "ui/kit/images/plimor_image.h"
#include "ui/kit/images/user_avatar.h"
#include "ui/kit/page/lazy_rows.h"
#include "ui/kit/theme/fonts.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/onboarding/welcome_wizard.h"
#include "ui/root/plimor_app.h"
#include "ui/root/plimor_root.h"
#include "ui/shell/rail/rail_drag.h"
#include "ui/shell/rail/rail_guild_entry.h"
#include "ui/shell/rail/rail_item.h"
#include "ui/shell/rail/server_rail.h"
#include "ui/shell/user_footer.h"
#include "ui/typing_styles/linha_digitando.h"

#include <QAbstractButton>
#include <QBuffer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPdfWriter>
#include <QProcess>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

using namespace plimor;
using namespace plimor::test;
using namespace Qt::StringLiterals;

namespace {

// Requests the demo does not answer come from areas that are not built yet;
// this test is about the program around them.
void collectUnrouted(FakeService &service)
{
    service.setUnroutedReporter([](const QString &message) { qInfo("%s", qPrintable(message)); });
}

QStringList demoArguments(const FakeService &service, const DemoSeed &seed)
{
    return {u"--service-origin="_s + service.origin(), u"--i18n-public-key="_s + seed.languagePackKey};
}

// The program offscreen, with its own folders and no session bus (no
// keyring, no tray, no desktop portal).
QProcessEnvironment programEnvironment(const QString &home, const QString &logging)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
    environment.insert(u"QT_LOGGING_RULES"_s, logging);
    environment.insert(u"HOME"_s, home);
    environment.insert(u"XDG_RUNTIME_DIR"_s, home);
    environment.insert(u"XDG_DATA_HOME"_s, home + u"/data"_s);
    environment.insert(u"XDG_CONFIG_HOME"_s, home + u"/config"_s);
    environment.insert(u"DBUS_SESSION_BUS_ADDRESS"_s, u"unix:path=/nonexistent/plimor-test-bus"_s);
    environment.remove(u"PLIMOR_QA_PROFILE"_s);
    environment.remove(u"PLIMOR_SERVICE_ORIGIN"_s);
    return environment;
}

// The demo service with its person signed in, and the client's window over
// it, as `scripts/run` starts them.
struct DemoWindow {
    FakeService service;
    DemoSeed seed;
    HostEngine engine;
    std::unique_ptr<PlimorState> state;
    std::unique_ptr<PlimorApp> app;

    ~DemoWindow()
    {
        if (state)
            state->dispose();
        app.reset();
    }

    bool start()
    {
        collectUnrouted(service);
        if (!service.start())
            return false;
        seed = seedDemo(service, u"demo-password-1"_s);
        state = std::make_unique<PlimorState>(
            productionServices(EntryOptions::from(demoArguments(service, seed), {}), engine.libraryMessenger(), false));
        await(state->initialize());
        // What a person who saw this build's notes before has on disk: the
        // what's-new dialog stays away from the clicks below.
        {
            PreferenceStore &preferences = *state->services().preferences;
            const FonteNovidades source = plimorNewsSource(state->services().publicOrigin);
            await(ServicoNovidades::marcarVista(await(source.carregar(preferences)), preferences));
        }
        await(state->signIn().auth(u"login"_s, JsonMap{{u"email"_s, seed.email}, {u"password"_s, seed.password}}));
        if (!spinUntil([&] { return state->session().signedIn() && state->guilds().guilds().size() >= 2; }, 10000))
            return false;
        registerPlimorFonts();
        app = std::make_unique<PlimorApp>(*state, nullptr, false);
        app->resize(1200, 800);
        app->show();
        return QTest::qWaitForWindowExposed(app.get());
    }

    // Finds a channel with the quick switcher, as a person does; the caller
    // checks `QTest::currentTestFailed()`.
    // Signs in, waits for the main shell and opens the named channel.
    void startIn(const QString &channelName)
    {
        QVERIFY(start());
        QTRY_COMPARE(app->root().screen(), PlimorRoot::Screen::mainShell);
        switchTo(channelName);
    }

    void switchTo(const QString &channelName)
    {
        app->activateWindow();
        QTest::keyClick(app->windowHandle(), Qt::Key_K, Qt::ControlModifier);
        QLineEdit *search = nullptr;
        QTRY_VERIFY((search = app->findChild<QLineEdit *>(u"quick-switch-search"_s)) != nullptr);
        QTest::keyClicks(search, channelName);
        QTest::keyClick(search, Qt::Key_Return);
        QTRY_VERIFY(state->navigation().channel() && state->navigation().channel()->name() == channelName);
        // A server that asks its questions on first open (the demo's
        // workshop) brings them up over the channel; a person who only came
        // to read closes them.
        const auto questions = [this]() -> WelcomeWizard * {
            for (WelcomeWizard *wizard : app->findChildren<WelcomeWizard *>())
                if (wizard->isVisible())
                    return wizard;
            return nullptr;
        };
        if (WelcomeWizard *wizard = nullptr; QTest::qWaitFor([&] { return (wizard = questions()) != nullptr; }, 1500)) {
            QTest::keyClick(wizard->window()->windowHandle(), Qt::Key_Escape);
            QTRY_VERIFY(questions() == nullptr);
        }
    }
};

// A row holds its tile under its day divider or unread line.
MessageTile *tileOf(ChatHistory *history, const QString &id)
{
    QWidget *row = history->rows()->liveRowFor(id);
    if (auto *tile = qobject_cast<MessageTile *>(row))
        return tile;
    return row ? row->findChild<MessageTile *>() : nullptr;
}

// A one-page PDF made here, so that the preview has something real to show.
QByteArray onePagePdf()
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QPdfWriter writer(&buffer);
    QPainter painter(&writer);
    painter.drawText(QPointF(100, 100), u"Clamp list"_s);
    painter.end();
    return bytes;
}

} // namespace

class ProgramTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        QVERIFY(_home.isValid());
        // The preferences go to a throwaway folder.
        qputenv("XDG_DATA_HOME", (_home.path() + u"/data"_s).toUtf8());
    }

    // The production services over real sockets: the signed language list
    // of the demo's own key, the sign-in, and the bootstrap over REST and
    // the gateway.
    void stateSignsInToTheDemoService()
    {
        FakeService service;
        collectUnrouted(service);
        QVERIFY(service.start());
        const DemoSeed seed = seedDemo(service, u"demo-password-1"_s);
        QVERIFY(!seed.languagePackKey.isEmpty());

        HostEngine engine;
        const EntryOptions options = EntryOptions::from(demoArguments(service, seed), {});
        QVERIFY(options.otherService);
        PlimorState state(productionServices(options, engine.libraryMessenger(), false));
        await(state.initialize());
        QVERIFY(state.initialized());
        QVERIFY(!state.session().signedIn());
        const I18nCentral *packs = state.texts().languagePacks();
        QVERIFY(packs);
        // The list is refreshed once start-up is done.
        QVERIFY(spinUntil([packs] {
            return std::ranges::any_of(packs->disponiveis(),
                                       [](const IdiomaOferecido &item) { return item.codigo == u"es"; });
        }));

        await(state.signIn().auth(u"login"_s, JsonMap{{u"email"_s, seed.email}, {u"password"_s, seed.password}}));
        QVERIFY(spinUntil([&] { return state.session().signedIn() && !state.guilds().guilds().isEmpty(); }, 10000));
        QCOMPARE(state.session().user()->id(), seed.account.userId);
        QCOMPARE(service.count("POST", u"/auth/login"_s), 1);
        state.dispose();
    }

    // The demo's people have faces: pictures from its file store, a mix of
    // presences and decorations. The footer's stand-in shows the user's own
    // and follows the status they pick.
    void demoAccountShowsFaces()
    {
        FakeService service;
        collectUnrouted(service);
        QVERIFY(service.start());
        const DemoSeed seed = seedDemo(service, u"demo-password-1"_s);
        HostEngine engine;
        PlimorState state(
            productionServices(EntryOptions::from(demoArguments(service, seed), {}), engine.libraryMessenger(), false));
        await(state.initialize());
        await(state.signIn().auth(u"login"_s, JsonMap{{u"email"_s, seed.email}, {u"password"_s, seed.password}}));
        // The presences come with READY, after the bootstrap.
        QVERIFY(spinUntil(
            [&] { return state.session().signedIn() && state.session().presences().contains(seed.account.friendId); },
            10000));

        const JsonMap &presences = state.session().presences();
        const auto statusOf = [&](const QString &userId) { return string(object(presences[userId])[u"status"]); };
        QCOMPARE(statusOf(seed.account.friendId), u"idle"_s);
        QCOMPARE(statusOf(seed.account.memberId), u"dnd"_s);
        QCOMPARE(statusOf(seed.account.requesterId), u"offline"_s);
        QVERIFY(!presences.contains(seed.account.userId));
        const User &user = *state.session().user();
        QVERIFY(user.avatar().startsWith(service.baseUrl() + u"/files/"_s));
        QCOMPARE(equippedDecoration(user.record(), u"frame"_s), u"frame_anim_aurora"_s);
        // The friend as the conversation list carries them.
        JsonMap partner;
        for (const Channel &dm : state.directMessages().dms())
            if (const std::optional<JsonMap> other = dm.recipient();
                other && string((*other)[u"id"]) == seed.account.friendId)
                partner = *other;
        QVERIFY(string(partner[u"avatar_url"]).endsWith(u".jpg"_s));
        QCOMPARE(equippedDecoration(partner, u"effect"_s), u"effect_hearts"_s);

        PlimorContext context(&state, [&state](const QString &key) { return state.t(key); });
        context.setAnimationsDisabled(true);
        UserFooter card(context);
        card.resize(300, 68);
        card.show();
        QVERIFY(QTest::qWaitForWindowExposed(&card));
        FooterIdentity &footer = *card.identity();
        QCOMPARE(footer.person().displayName, u"Ana"_s);
        QVERIFY(footer.avatar()->frameLayout());
        QCOMPARE(footer.avatar()->presence()->status(), u"online"_s);
        PlimorImage *picture = footer.avatar()->avatar()->image();
        QVERIFY(picture);
        QTRY_COMPARE_WITH_TIMEOUT(picture->phase(), PlimorImage::Phase::loaded, 10000);
        QCOMPARE(picture->image().isNull(), false);

        await(state.settings().setStatus(u"idle"_s));
        QTRY_COMPARE(footer.avatar()->presence()->status(), u"idle"_s);
        state.dispose();
    }

    // The window as a person first meets it on the demo account: its
    // servers in the rail, a folder made by dragging one onto another, a
    // channel opened from the sidebar and the own card from the footer.
    void demoShellIsUsable()
    {
        DemoWindow demo;
        QVERIFY(demo.start());
        PlimorState &state = *demo.state;
        PlimorApp &app = *demo.app;
        QTRY_COMPARE(app.root().screen(), PlimorRoot::Screen::mainShell);
        QWindow *window = app.windowHandle();
        const auto at = [&app](QWidget *widget, QPoint local) { return widget->mapTo(&app, local); };

        // Every server of the account stands in the rail.
        ServerRailView *rail = nullptr;
        QTRY_VERIFY((rail = app.findChild<ServerRailView *>()) != nullptr);
        const QList<Guild> guilds = state.guilds().guilds();
        for (const Guild &guild : guilds)
            QTRY_VERIFY(rail->guildEntry(guild.id()));

        const auto tileCentre = [&](const QString &id) {
            RailGuildEntry *entry = rail->guildEntry(id);
            return at(entry->item(), entry->item()->tileRect().center());
        };
        // A server opened from the rail lists its channels; one of them
        // opened from the sidebar becomes the open channel.
        const Guild &first = guilds.at(0);
        QTest::mouseClick(window, Qt::LeftButton, {}, tileCentre(first.id()));
        QTRY_VERIFY(state.navigation().guild() && state.navigation().guild()->id() == first.id());
        const QList<Channel> channels = first.channels();
        const auto firstText =
            std::ranges::find_if(channels, [](const Channel &channel) { return channel.type() == u"text"; });
        QVERIFY(firstText != channels.end());
        const Channel text = *firstText;
        QWidget *row = nullptr;
        QTRY_VERIFY((row = app.findChild<QWidget *>(u"channel-row-"_s + text.id())) && row->isVisible());
        QTest::mouseClick(window, Qt::LeftButton, {}, at(row, row->rect().center()));
        QTRY_VERIFY(state.navigation().channel() && state.navigation().channel()->id() == text.id());

        // The second server dropped on the middle of the first makes a folder.
        const QPoint from = tileCentre(guilds.at(1).id());
        const QPoint to = tileCentre(guilds.at(0).id());
        QTest::mousePress(window, Qt::LeftButton, {}, from);
        for (int step = 1; step <= 4; ++step)
            QTest::mouseMove(window, from + (to - from) * step / 4);
        QTest::mouseRelease(window, Qt::LeftButton, {}, to);
        QTRY_VERIFY(!state.rail().guildRail().isEmpty() && state.rail().guildRail().at(0)->isFolder());
        if (const QByteArray folder = qgetenv("PLIMOR_SNAPSHOT_DIR"); !folder.isEmpty())
            app.grab().save(QString::fromLocal8Bit(folder) + u"/demo-shell-folder.png"_s);

        // The footer's identity opens the own card.
        FooterIdentity *identity = app.findChild<UserFooter *>()->identity();
        QTest::mouseClick(window, Qt::LeftButton, {}, at(identity, identity->rect().center()));
        // A sanitized build under load takes longer than QtTest's five
        // seconds to open it.
        QTRY_VERIFY_WITH_TIMEOUT(app.findChild<QWidget *>(u"own-profile-card"_s), 5000 * PLIMOR_TEST_TIMEOUT_SCALE);
        if (const QByteArray folder = qgetenv("PLIMOR_SNAPSHOT_DIR"); !folder.isEmpty())
            app.grab().save(QString::fromLocal8Bit(folder) + u"/demo-shell-own-card.png"_s);
    }

    // What a person does in a channel of the demo: find it with the quick
    // switcher, read, follow a link back to an old message and return,
    // scroll into older pages, reply and send.
    void demoConversationIsUsable()
    {
        DemoWindow demo;
        QVERIFY(demo.start());
        PlimorState &state = *demo.state;
        PlimorApp &app = *demo.app;
        QTRY_COMPARE(app.root().screen(), PlimorRoot::Screen::mainShell);
        QWindow *window = app.windowHandle();
        const auto at = [&app](QWidget *widget, QPoint local) { return widget->mapTo(&app, local); };
        const auto snapshot = [&app](const QString &name) {
            if (const QByteArray folder = qgetenv("PLIMOR_SNAPSHOT_DIR"); !folder.isEmpty())
                app.grab().save(QString::fromLocal8Bit(folder) + u"/demo-chat-"_s + name + u".png"_s);
        };

        // The quick switcher finds the workshop's bench channel.
        demo.switchTo(u"benchwork"_s);
        if (QTest::currentTestFailed())
            return;
        const QString channelId = state.navigation().channel()->id();

        // The newest messages stand at the bottom of the list.
        ChatHistory *history = nullptr;
        QTRY_VERIFY((history = app.findChild<ChatHistory *>()) != nullptr && history->isVisible());
        QTRY_VERIFY(history->keys().size() > 40);
        const QString newestId = history->keys().constLast();
        QTRY_VERIFY(history->rows()->liveRowFor(newestId) && history->rows()->atBottom());
        snapshot(u"read"_s);

        // Its link leads back to the first sketch, days up; "historyLatest"
        // returns.
        // Rows come and go with the list: each step looks its row up again.
        MessageTile *newest = nullptr;
        QWidget *link = nullptr;
        QTRY_VERIFY((newest = tileOf(history, newestId)) &&
                    !newest->findChild<PlimorMarkdown *>()->linkViews().isEmpty() &&
                    (link = newest->findChild<PlimorMarkdown *>()->linkViews().constFirst())->isVisible());
        // Read before the click: the jump rebuilds the list without this row.
        const QString firstId =
            QRegularExpression(u"message/\\d+/(\\d+)"_s).match(newest->message().content()).captured(1);
        QVERIFY(!firstId.isEmpty());
        QTest::mouseClick(window, Qt::LeftButton, {}, at(link, link->rect().center()));
        QTRY_VERIFY(state.chat().jumpMessageId() == firstId || history->keys().contains(firstId));
        QTRY_VERIFY(history->rows()->liveRowFor(firstId) &&
                    history->rows()->liveRowFor(firstId)->visibleRegion().boundingRect().height() > 0);
        snapshot(u"jumped"_s);
        // The newest end of the window offers the way back.
        history->rows()->scrollToBottom();
        QWidget *latest = nullptr;
        QTRY_VERIFY((latest = history->findChild<QWidget *>(u"history-latest"_s)) != nullptr && latest->isVisible());
        QTest::mouseClick(window, Qt::LeftButton, {}, at(latest, latest->rect().center()));
        QTRY_VERIFY(history->keys().contains(newestId) && history->rows()->liveRowFor(newestId));

        // Scrolling up to the oldest end brings the page before it.
        const int loaded = int(state.chat().messages(channelId).size());
        for (int step = 0; step < 40 && state.chat().messages(channelId).size() == loaded; ++step) {
            QScrollBar *bar = history->rows()->scrollArea()->verticalScrollBar();
            bar->setValue(bar->minimum());
            QTest::qWait(20);
        }
        QTRY_VERIFY(state.chat().messages(channelId).size() > loaded);

        // A reply from a row's toolbar, sent with Enter, lands at the bottom.
        history->showNewest();
        QTRY_VERIFY(history->rows()->atBottom() && history->rows()->liveRowFor(newestId));
        QTRY_VERIFY((newest = tileOf(history, newestId)) != nullptr);
        QTest::mouseMove(window, at(newest, newest->rect().center()));
        QWidget *reply = nullptr;
        QTRY_VERIFY((newest = tileOf(history, newestId)) &&
                    (reply = newest->findChild<PIcon *>(u"message-tile-reply"_s)) != nullptr && reply->isVisible());
        QTest::mouseClick(window, Qt::LeftButton, {}, at(reply, reply->rect().center()));
        Composer *composer = app.findChild<Composer *>();
        QTRY_VERIFY(composer->replyTo() && composer->replyTo()->id() == newestId);
        QTest::keyClicks(composer->field(), u"Bringing the clamps back today"_s);
        QTest::keyClick(composer->field(), Qt::Key_Return);
        QTRY_VERIFY(history->keys().size() > 0 && history->keys().constLast() != newestId);
        const QString sentId = history->keys().constLast();
        QTRY_VERIFY(history->rows()->liveRowFor(sentId) && history->rows()->atBottom());
        const QList<Message> now = state.chat().messages(channelId);
        const auto sent = std::ranges::find_if(now, [&](const Message &message) { return message.id() == sentId; });
        QVERIFY(sent != now.end());
        QCOMPARE(sent->content(), u"Bringing the clamps back today"_s);
        QVERIFY(composer->text().isEmpty());
        snapshot(u"sent"_s);
    }

    // A file leaves from the composer, comes back in the message and opens
    // in its preview: both ways against the demo service.
    void demoFilesTravelBothWays()
    {
        DemoWindow demo;
        demo.startIn(u"benchwork"_s);
        if (QTest::currentTestFailed())
            return;
        PlimorApp &app = *demo.app;
        ChatHistory *history = nullptr;
        QTRY_VERIFY((history = app.findChild<ChatHistory *>()) != nullptr && history->isVisible());
        QTRY_VERIFY(history->keys().size() > 40);
        const QString newestId = history->keys().constLast();

        Composer *composer = app.findChild<Composer *>();
        QVERIFY(composer);
        const QByteArray pdf = onePagePdf();
        const AttachmentSource picked = [pdf]() -> QCoro::Task<QList<AttachmentFile>> {
            co_return QList<AttachmentFile>{AttachmentFile::fromBytes(pdf, u"clamps.pdf"_s)};
        };
        await(composer->attachments().receiveAttachments(picked));
        QCOMPARE(composer->pendingAttachments().size(), 1);
        QTest::keyClick(composer->field(), Qt::Key_Return);
        QTRY_VERIFY(!history->keys().isEmpty() && history->keys().constLast() != newestId);
        QTRY_VERIFY(composer->pendingAttachments().isEmpty());

        const QString sentId = history->keys().constLast();
        MessageTile *sent = nullptr;
        QWidget *open = nullptr;
        QTRY_VERIFY((sent = tileOf(history, sentId)) != nullptr &&
                    (open = sent->findChild<QWidget *>(u"attachment-open"_s)) != nullptr && open->isEnabled());
        QCOMPARE(sent->findChild<QLabel *>(u"attachment-name"_s)->text(), u"clamps.pdf"_s);
        QTest::mouseClick(open, Qt::LeftButton, {}, open->rect().center());
        FilePreviewPage *preview = nullptr;
        QTRY_VERIFY((preview = app.findChild<FilePreviewPage *>()) != nullptr &&
                    preview->phase() == FilePreviewPage::Phase::shown);
        QCOMPARE(preview->pdfPages(), 1);
    }

    // The demo's people type back in their own typing styles: the state
    // turns the feature on from READY, resolves their styles through the
    // service and the typing line shows their phrases.
    void demoShowsTypingStyles()
    {
        DemoWindow demo;
        demo.startIn(u"benchwork"_s);
        if (QTest::currentTestFailed())
            return;
        PlimorApp &app = *demo.app;
        Composer *composer = app.findChild<Composer *>();
        QVERIFY(composer);
        composer->field()->setFocus();
        QTest::keyClicks(composer->field(), u"on my way"_s);
        const auto phrases = [&app] {
            QStringList shown;
            for (LinhaDigitando *line : app.findChildren<LinhaDigitando *>())
                if (line->isVisible())
                    shown.append(line->textView()->text());
            return shown.join(u'|');
        };
        QTRY_VERIFY2(phrases().contains(u"compondo um samba…"_s), qPrintable(phrases()));
    }

    // The demo's forum lists its posts, and a post written in the editor
    // joins the list once the panel closes.
    // The demo's own server holds an open poll and a discussed question: the
    // poll shows its card, the question's chip opens the thread beside the
    // conversation with the replies, and the channel's information page opens
    // on its route.
    void demoShowsPollThreadAndChannelInfo()
    {
        DemoWindow demo;
        demo.startIn(u"general"_s);
        if (QTest::currentTestFailed())
            return;
        PlimorApp &app = *demo.app;
        const auto shownPoll = [&app] {
            for (MessagePollCard *card : app.findChildren<MessagePollCard *>())
                if (card->isVisible())
                    return true;
            return false;
        };
        QTRY_VERIFY(shownPoll());
        const auto shownChip = [&app]() -> ThreadChip * {
            for (ThreadChip *chip : app.findChildren<ThreadChip *>())
                if (chip->isVisible() && !chip->label().isEmpty())
                    return chip;
            return nullptr;
        };
        // The question is the channel's oldest message: after midnight a
        // second day divider can push it above the view, where no row is
        // built.
        auto *history = app.findChild<ChatHistory *>();
        QVERIFY(history);
        QScrollBar *bar = history->rows()->scrollArea()->verticalScrollBar();
        bar->setValue(bar->minimum());
        QTRY_VERIFY(shownChip());
        QTest::mouseClick(shownChip(), Qt::LeftButton);
        ThreadPane *pane = nullptr;
        QTRY_VERIFY((pane = app.findChild<ThreadPane *>()) != nullptr && pane->isVisible());
        QTRY_VERIFY(pane->showsThread());
        // The replies come from the demo service over the loopback; a machine
        // running the whole suite at once can take longer than the default
        // wait to answer.
        QTRY_VERIFY2_WITH_TIMEOUT(pane->keys().size() >= 5, qPrintable(pane->keys().join(u',')), 20000);

        demo.state->navigation().open(u"channelInfo"_s);
        ChannelInfoPage *info = nullptr;
        QTRY_VERIFY((info = app.findChild<ChannelInfoPage *>()) != nullptr && info->isVisible());
    }

    void demoForumTakesAPost()
    {
        DemoWindow demo;
        demo.startIn(u"questions"_s);
        if (QTest::currentTestFailed())
            return;
        PlimorApp &app = *demo.app;
        ForumPage *page = nullptr;
        QTRY_VERIFY((page = app.findChild<ForumPage *>()) != nullptr);
        QTRY_COMPARE(page->posts().size(), 4);
        QTRY_VERIFY(!page->loading());
        auto *create = page->findChild<QAbstractButton *>(u"forum-create"_s);
        QVERIFY(create && create->isEnabled());
        create->click();
        ForumPostEditor *editor = nullptr;
        QTRY_VERIFY((editor = app.findChild<ForumPostEditor *>()) != nullptr);
        editor->titleField()->setText(u"Dust extraction on a budget"_s);
        editor->contentField()->setText(u"What do you use with a small shop vac?"_s);
        editor->tagsField()->setText(u"tools, dust"_s);
        editor->findChild<QAbstractButton *>(u"forum-editor-submit"_s)->click();
        QTRY_VERIFY(!app.findChild<ForumPostEditor *>());
        QTRY_COMPARE(page->posts().size(), 5);
        QCOMPARE(string(object(page->posts().first().record()[u"forum"])[u"title"]), u"Dust extraction on a budget"_s);
    }

    void wrongPasswordStaysSignedOut()
    {
        FakeService service;
        collectUnrouted(service);
        QVERIFY(service.start());
        const DemoSeed seed = seedDemo(service, u"demo-password-1"_s);
        HostEngine engine;
        PlimorState state(
            productionServices(EntryOptions::from(demoArguments(service, seed), {}), engine.libraryMessenger(), false));
        await(state.initialize());
        await(state.signIn().auth(u"login"_s, JsonMap{{u"email"_s, seed.email}, {u"password"_s, u"wrong"_s}}));
        QVERIFY(!state.session().signedIn());
        state.dispose();
    }

    // The program as a person starts it: offscreen, against the demo service
    // in this process. After the opening it shows the sign-in screen,
    // loads its media plugin, and a termination signal takes the tray's exit path (there is no tray
    // offscreen) to a clean end.
    void programStartsAndQuitsCleanly()
    {
        FakeService service;
        collectUnrouted(service);
        QVERIFY(service.start());
        const DemoSeed seed = seedDemo(service);

        QProcess program;
        program.setProcessEnvironment(
            programEnvironment(_home.path(), u"plimor.root.info=true;plimor.plugins.info=true"_s));
        program.start(QStringLiteral(PLIMOR_EXECUTABLE), demoArguments(service, seed));
        QVERIFY(program.waitForStarted(10000));

        QString log;
        const auto logged = [&](const QString &line) {
            log += QString::fromUtf8(program.readAllStandardError());
            return log.contains(line);
        };
        QTRY_VERIFY_WITH_TIMEOUT(logged(u"screen: signIn"_s), 30000);
        // The opening plays first and the start-up may finish under it: the
        // start-up view shows only when it is still running, and then first.
        QVERIFY2(log.indexOf(u"screen: startup"_s) < log.indexOf(u"screen: signIn"_s), qPrintable(log));
        QVERIFY(service.count("POST", u"/auth/refresh"_s) == 0);
        // The media plugin comes with its first use, which the sign-in
        // screen never makes.
        QTest::qWait(1500);
        QVERIFY2(!logged(u"registered: media"_s), qPrintable(log));
        // Nor are the libraries of later screens mapped: they come with the
        // first use too, TLS with the first secure connection (this service
        // speaks plain HTTP on the loopback).
        QFile maps(u"/proc/%1/maps"_s.arg(program.processId()));
        QVERIFY(maps.open(QIODevice::ReadOnly));
        const QByteArray mapped = maps.readAll();
        for (const char *library : {"/libarchive.so", "/libjpeg.so", "/libssl.so", "/libcrypto.so"})
            QVERIFY2(!mapped.contains(library), library);

        ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
        QTRY_VERIFY_WITH_TIMEOUT(program.state() == QProcess::NotRunning, 20000);
        log += QString::fromUtf8(program.readAllStandardError());
        QVERIFY2(program.exitStatus() == QProcess::NormalExit, qPrintable(log));
        QVERIFY2(program.exitCode() == 0, qPrintable(log));
    }

    // A QA run hands the program a session in a private file: the program
    // signs in by renewing it, never shows the sign-in screen, applies READY
    // and shows the channel its command line links to, with its history.
    void handedSessionSignsInWithoutAPerson()
    {
        FakeService service;
        collectUnrouted(service);
        QVERIFY(service.start());
        const DemoSeed seed = seedDemo(service);
        const FakeSession session = service.signIn(seed.account.userId);
        const QString handed = _home.filePath(u"handed-session"_s);
        QFile file(handed);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFile::ReadOwner | QFile::WriteOwner));
        file.write(session.refresh.toUtf8());
        file.close();

        QProcessEnvironment environment =
            programEnvironment(_home.path(), u"plimor.root.info=true;plimor.startup.info=true"_s);
        environment.insert(u"PLIMOR_QA_PROFILE"_s, u"1"_s);
        environment.insert(u"PLIMOR_QA_SESSION_FILE"_s, handed);
        QProcess program;
        program.setProcessEnvironment(environment);
        program.start(QStringLiteral(PLIMOR_EXECUTABLE), demoArguments(service, seed)
                                                             << u"plimor://channel/"_s + seed.account.unreadChannelId);
        QVERIFY(program.waitForStarted(10000));
        QString log;
        const QRegularExpression shown(u"channel shown: [1-9]\\d* messages"_s);
        const auto arrived = [&] {
            log += QString::fromUtf8(program.readAllStandardError());
            return log.contains(u"READY applied: 2 servers, 4 conversations"_s) && log.contains(shown);
        };
        QTRY_VERIFY_WITH_TIMEOUT(arrived(), 30000);
        QVERIFY2(log.contains(u"screen: mainShell"_s) && !log.contains(u"screen: signIn"_s), qPrintable(log));
        QCOMPARE(service.count("POST", u"/auth/refresh"_s), 1);
        QVERIFY(!QFile::exists(handed));

        ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
        QTRY_VERIFY_WITH_TIMEOUT(program.state() == QProcess::NotRunning, 20000);
        log += QString::fromUtf8(program.readAllStandardError());
        QCOMPARE(program.exitCode(), 0);
        QVERIFY2(!log.contains(session.refresh), "the session never reaches the log");
    }

    // A link on the command line and one handed over by a later start each
    // reach the client once, through the program's queue.
    void commandLineLinksOpenOnce()
    {
        FakeService service;
        collectUnrouted(service);
        QVERIFY(service.start());
        const DemoSeed seed = seedDemo(service);
        const QProcessEnvironment environment =
            programEnvironment(_home.path(), u"plimor.root.info=true;plimor.entry.info=true"_s);

        QProcess program;
        program.setProcessEnvironment(environment);
        program.start(QStringLiteral(PLIMOR_EXECUTABLE), demoArguments(service, seed) << u"plimor://invite/abc"_s);
        QVERIFY(program.waitForStarted(10000));
        QString log;
        const auto logged = [&](const QString &line, qsizetype times) {
            log += QString::fromUtf8(program.readAllStandardError());
            return log.count(line) >= times;
        };
        const QString opened = u"link: plimor://invite"_s;
        QTRY_VERIFY_WITH_TIMEOUT(logged(u"screen: signIn"_s, 1) && logged(opened, 1), 30000);

        QProcess second;
        second.setProcessEnvironment(environment);
        second.start(QStringLiteral(PLIMOR_EXECUTABLE), demoArguments(service, seed) << u"plimor://invite/def"_s);
        QVERIFY(second.waitForFinished(20000));
        QCOMPARE(second.exitCode(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(logged(opened, 2), 10000);

        ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
        QTRY_VERIFY_WITH_TIMEOUT(program.state() == QProcess::NotRunning, 20000);
        log += QString::fromUtf8(program.readAllStandardError());
        QVERIFY2(log.count(opened) == 2, qPrintable(log));
    }

private:
    QTemporaryDir _home;
};

PLIMOR_TEST_MAIN(ProgramTest)
#include "tst_program.moc"
