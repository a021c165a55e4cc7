// Pictures of the thread chip: both themes, three languages, two text sizes.
#include "state/chat/threads_state.h"
#include "state/navigation/navigation_state.h"
#include "support/gallery.h"
#include "support/state_fixture.h"
#include "support/ui_test.h"
#include "ui/community/thread_chip.h"

#include <QVBoxLayout>

using namespace plimor;
using namespace plimor::test;
using namespace Qt::StringLiterals;

class ThreadsGalleryTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void chip_data() { addGalleryRows(); }
    void chip()
    {
        QFETCH(bool, dark);
        QFETCH(QString, language);
        QFETCH(bool, large);
        StateFixture fixture;
        QVERIFY(fixture.start());
        const FakeSeededAccount account = fixture.service->seedAccount();
        fixture.signIn(account.userId);
        fixture.loadGuildsOf(account.userId);
        PlimorState &state = *fixture.state;
        const QString guildId = account.guildIds.first();
        state.navigation().setGuild(state.guilds().guild(guildId));
        const QString channelId = account.channelIds.value(guildId).first();
        FakeRecords &records = fixture.service->records();
        state.navigation().setChannel(Channel(records.channelFor(account.userId, records.channel(channelId))));
        state.threads().addThreadChannel(channelId);
        std::unique_ptr<PlimorContext> context = galleryContext(dark, language, large, &state);
        QVERIFY(context);
        JsonMap record = records.addMessage(channelId, account.friendId, u"Plans"_s);
        record.insert(u"thread"_s, JsonMap{{u"count"_s, 12},
                                           {u"last_authors"_s,
                                            JsonList{Json(account.friendId), Json(account.userId), Json(u"7"_s)}}});
        QWidget page;
        page.setAutoFillBackground(true);
        QPalette palette = page.palette();
        palette.setColor(QPalette::Window, context->colors().surface);
        page.setPalette(palette);
        auto *column = new QVBoxLayout(&page);
        column->addWidget(new ThreadChip(*context, Message(record)), 0, Qt::AlignLeft);
        page.resize(360, 60);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        QVERIFY(saveGalleryShot(&page, u"thread-chip-"_s + gallerySuffix(dark, language, large)));
        context.reset();
        fixture.stop();
    }
};

PLIMOR_UI_TEST_MAIN(ThreadsGalleryTest)
#include "tst_threads_gallery.moc"
