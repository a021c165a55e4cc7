// Formatted message texts (mentions, channels, code, spoilers hidden and
// shown, custom emoji, links, a quote, lists and a table) in both
// brightnesses, three languages and two text sizes; saves each as a PNG
// when PLIMOR_SNAPSHOT_DIR is set.
#include "core/models/guild.h"
#include "state/navigation/navigation_state.h"
#include "state/servers/guild_entry_state.h"
#include "support/gallery.h"
#include "support/state_fixture.h"
#include "support/ui_test.h"
#include "ui/chat/markdown/markdown_pictures.h"
#include "ui/chat/plimor_markdown.h"

#include <QDir>
#include <QVBoxLayout>

using namespace plimor;
using namespace Qt::StringLiterals;

// The account, guild, member and emoji are set up once in initTestCase() and shared by every row,
// while each row builds its own context, window and views. Within a row the order matters: reveal,
// size, show, wait for pictures, size again, check heights, and only then save.
class MarkdownGalleryTest : public QObject {
    Q_OBJECT

    test::StateFixture _fixture;

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(_fixture.start());
        _fixture.signIn(u"100"_s);
        PlimorState &state = *_fixture.state;
        // These ids tie in with the samples: <@1> names this member, <#9> the guild's channel and
        // <:mark:70> the stored emoji. Ids 404 and 71 are set up nowhere, so the samples also draw
        // a channel and an emoji that cannot be found.
        state.guilds().setMembers(JsonList{
            JsonMap{{u"user"_s, JsonMap{{u"id"_s, u"1"_s}, {u"username"_s, u"ana"_s}, {u"display_name"_s, u"Ana"_s}}}},
        });
        state.navigation().setGuild(Guild(JsonMap{
            {u"id"_s, u"g1"_s},
            {u"name"_s, u"Studio"_s},
            {u"channels"_s, JsonList{JsonMap{{u"id"_s, u"9"_s}, {u"name"_s, u"general"_s}, {u"guild_id"_s, u"g1"_s}}}},
        }));
        state.guildEntry().storeEmojis(
            JsonList{JsonMap{{u"id"_s, u"70"_s}, {u"name"_s, u"mark"_s}, {u"url"_s, markdownAssetPictures().first()}}},
            false);
    }
    void cleanupTestCase() { _fixture.stop(); }

    void formattedTexts_data() { addGalleryRows(); }
    void formattedTexts()
    {
        QFETCH(bool, dark);
        QFETCH(QString, language);
        QFETCH(bool, large);
        // Declared before the window so that it is destroyed after it: the views are built with
        // this context.
        const std::unique_ptr<PlimorContext> made = galleryContext(dark, language, large, _fixture.state.get());
        QVERIFY(made);
        PlimorContext &context = *made;

        QWidget window;
        window.setAutoFillBackground(true);
        QPalette palette = window.palette();
        palette.setColor(QPalette::Window, context.colors().surface);
        window.setPalette(palette);
        window.setFixedWidth(560);
        auto *column = new QVBoxLayout(&window);
        column->setContentsMargins(16, 16, 16, 16);
        column->setSpacing(14);
        // Positions count: views[3] is the spoiler text that gets revealed and views[4] the one
        // with the custom emoji, so a sample inserted earlier shifts both.
        const QStringList samples{
            u"Hi <@1>, the notes are in <#9> and <#404>. **Bold**, _italic_, ~~struck~~ and `inline code`."_s,
            u"```cpp\nint main()\n{\n    return 0;\n}\n```"_s,
            u"The ending: ||the butler did it|| and ||twice||"_s,
            u"The ending: ||the butler did it|| and ||twice||"_s,
            u"Nice <:mark:70> work <:party:71> see https://plimor.app/news and [the guide](https://plimor.app/help)"_s,
            u"> Quoted from the rules\n> second line\n\nAfter the quote."_s,
            u"- first\n- second\n  - nested\n\n1. one\n2. two\n\n| Name | Score |\n|:--|--:|\n| Ana | 12 |"_s,
        };
        QList<PlimorMarkdown *> views;
        for (qsizetype i = 0; i < samples.size(); ++i) {
            // The string g0 to g6 differs for each view, even for the two samples with equal text.
            auto *view = new PlimorMarkdown(context, samples[i], u"g"_s + QString::number(i), QString());
            column->addWidget(view);
            views.append(view);
        }
        column->addStretch(1);
        // The same spoilers once shown.
        views[3]->revealSpoilers();
        window.resize(560, column->totalHeightForWidth(560));
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // Only the sample with the stored emoji is polled for pictures.
        QTRY_VERIFY(!views[4]->document().pictures().isEmpty());
        QTest::qWait(30);
        // Measured again, because the height needed may have changed since the window was shown
        // and the pictures arrived.
        window.resize(560, column->totalHeightForWidth(560));
        QCoreApplication::processEvents();
        // bottom() is the last pixel row inside the view, so 17 is one to get past it plus the 16
        // margin: a bottom of 599 gives a height of 616.
        window.resize(560, views.last()->geometry().bottom() + 17);
        QCoreApplication::processEvents();
        // Nothing is cut: every text has the height it asks for.
        for (PlimorMarkdown *view : views)
            QVERIFY(view->height() >= view->heightForWidth(view->width()));
        QVERIFY(saveGalleryShot(&window, u"markdown-"_s + gallerySuffix(dark, language, large)));
    }
};

PLIMOR_UI_TEST_MAIN(MarkdownGalleryTest)
#include "tst_markdown_gallery.moc"
