// The create and join card over the page's veil (the first step, customising,
// a code's valid and expired previews) and the narrow pages, in both
// brightnesses, three languages and two text sizes; saves each as a PNG when
// PLIMOR_SNAPSHOT_DIR is set.
#include "core/json/readers.h"
#include "state/navigation/navigation_state.h"
#include "support/async_test.h"
#include "support/gallery.h"
#include "support/state_fixture.h"
#include "support/ui_test.h"
#include "ui/invites/invite_card.h"
#include "ui/kit/controls/p_button.h"
#include "ui/kit/controls/p_field.h"
#include "ui/kit/theme/plimor_surfaces.h"
#include "ui/servers/guild_create_page.h"

#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

using namespace plimor;
using namespace Qt::StringLiterals;

// All rows share one fixture, started once and stopped after the last row, and only read the
// server and invites recorded there. Each row gets its own context, window and page, is brought to
// the state its variant names, and is then checked and grabbed.
class GuildCreateGalleryTest : public QObject {
    Q_OBJECT

    test::StateFixture _fixture;

    // The page in a window of `size`, behind it the overlay's veil on the
    // desktop.
    std::unique_ptr<QWidget> host(PlimorContext &context, GuildCreatePage *&page, bool join, bool wide)
    {
        QColor behind = context.surfaces().base;
        // Multiplying each channel by 0.35 gives what black at 65 percent over the colour would: a
        // channel of 200 becomes 70.
        if (wide)
            behind = QColor::fromRgbF(behind.redF() * 0.35, behind.greenF() * 0.35, behind.blueF() * 0.35);
        std::unique_ptr<QWidget> window(galleryWindow(wide ? QSize(1100, 860) : QSize(760, 900), behind));
        // The page is handed out through the reference, but the window owns it once it is in the
        // layout, so the pointer is good only while the returned window lives.
        page = new GuildCreatePage(context, join, [] {});
        auto *column = new QVBoxLayout(window.get());
        // Centred, the page keeps the size it asks for and the veil shows around it; without an
        // alignment it fills the narrow window.
        column->addWidget(page, 0, wide ? Qt::AlignCenter : Qt::Alignment());
        window->show();
        return window;
    }
    void preview(GuildCreatePage *page, const QString &code)
    {
        auto *editor = qobject_cast<QLineEdit *>(page->findChild<PField *>(u"guild-create-invite"_s)->editor());
        QTest::keyClicks(editor, code);
        QTest::mouseClick(page->findChild<PButton *>(u"guild-create-preview"_s), Qt::LeftButton);
        // Both conditions are needed, as having a preview and being done with the request are
        // separate facts on the page. An expired code has to give a preview too, or this wait
        // would run out.
        QVERIFY(test::spinUntil([&] { return page->currentPreview().has_value() && !page->previewBusy(); }));
        _fixture.clock->advance(Milliseconds(0));
        QTest::qWait(50);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(_fixture.start());
        _fixture.signIn(u"100"_s);
        test::FakeRecords &records = _fixture.service->records();
        records.addUser(u"200"_s, u"owner"_s);
        const QString guildId = string(records.addGuild(u"Board Game Club"_s, u"200"_s)[u"id"]);
        records.addMember(guildId, u"300"_s);
        records.invites.insert(u"board-games"_s, guildId);
        // Both codes lead to the same server, and only this one gets details with an expiry long
        // past, so the two previews differ by the expiry alone.
        records.invites.insert(u"old"_s, guildId);
        records.inviteDetails.insert(u"old"_s,
                                     JsonMap{{u"code"_s, u"old"_s}, {u"expires_at"_s, u"2020-01-01T00:00:00.000Z"_s}});
        _fixture.state->navigation().open(u"joinServer"_s);
    }
    void cleanupTestCase() { _fixture.stop(); }

    void pages_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<QString>("language");
        QTest::addColumn<bool>("large");
        QTest::addColumn<QString>("variant");
        // Six variants, two brightnesses, three languages and two text sizes make 6 * 2 * 3 * 2 =
        // 72 rows, named like join-valid-dark-pt-large.
        for (const char *variant :
             {"first-step", "customising", "join-valid", "join-expired", "narrow-create", "narrow-join"})
            for (bool dark : {true, false})
                for (const char *language : {"en", "pt", "ja"})
                    for (bool large : {false, true})
                        QTest::addRow("%s-%s-%s-%s", variant, dark ? "dark" : "light", language,
                                      large ? "large" : "normal")
                            << dark << QString::fromLatin1(language) << large << QString::fromLatin1(variant);
    }
    void pages()
    {
        QFETCH(bool, dark);
        QFETCH(QString, language);
        QFETCH(bool, large);
        QFETCH(QString, variant);
        // Declared before the window, so the window and its page are destroyed first, while their
        // context still exists.
        const std::unique_ptr<PlimorContext> made = galleryContext(dark, language, large, _fixture.state.get());
        QVERIFY(made);
        // The variant's name decides the setup: narrow-join is a join page in the narrow window,
        // customising is neither. A new variant has to follow the same naming.
        const bool join = variant.contains(u"join");
        const bool wide = !variant.startsWith(u"narrow");
        GuildCreatePage *page = nullptr;
        const std::unique_ptr<QWidget> window = host(*made, page, join, wide);
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        // first-step matches none of these branches and is pictured just as the page opens.
        if (variant == u"customising") {
            // In the wide card the template is clicked before the name is typed; the narrow page
            // has its name field from the start, so its branch types at once.
            QTest::mouseClick(page->findChild<QWidget *>(u"guild-create-template-friends"_s), Qt::LeftButton);
            QTest::keyClicks(qobject_cast<QLineEdit *>(page->findChild<PField *>(u"guild-create-name"_s)->editor()),
                             u"Saturday crew"_s);
        } else if (variant == u"join-valid" || variant == u"narrow-join") {
            preview(page, u"board-games"_s);
            QVERIFY(page->findChild<InviteCard *>());
        } else if (variant == u"join-expired") {
            preview(page, u"old"_s);
        } else if (variant == u"narrow-create") {
            QTest::keyClicks(qobject_cast<QLineEdit *>(page->findChild<PField *>(u"guild-create-name"_s)->editor()),
                             u"Saturday crew"_s);
        }
        QCoreApplication::processEvents();
        if (wide) {
            // With the window's room to spare the card shows all of itself:
            // nothing waits below or above a scroll, "Create my own" least.
            auto *scroll = page->findChild<QScrollArea *>();
            QVERIFY(scroll);
            // The scroll range settles only as layouts are worked through, so it may be above zero
            // for a few turns after the page has changed.
            QVERIFY(test::spinUntil([&] { return scroll->verticalScrollBar()->maximum() == 0; }));
            QCOMPARE(scroll->verticalScrollBar()->maximum(), 0);
            // This button is not there in every variant, so it is checked only where it is found.
            // Its rectangle is moved into the viewport's coordinates and must lie wholly inside,
            // which covers the sides as well as top and bottom.
            if (QWidget *own = page->findChild<QWidget *>(u"guild-create-own"_s)) {
                const QRect shown(own->mapTo(scroll->viewport(), QPoint(0, 0)), own->size());
                QVERIFY(scroll->viewport()->rect().contains(shown));
            }
        }
        // The variant is part of the name next to the row's other three values, so the 72 pictures
        // do not overwrite each other.
        QVERIFY(
            saveGalleryShot(window.get(), u"server-create-"_s + variant + u'-' + gallerySuffix(dark, language, large)));
    }
};

PLIMOR_UI_TEST_MAIN(GuildCreateGalleryTest)
#include "tst_guild_create_gallery.moc"
