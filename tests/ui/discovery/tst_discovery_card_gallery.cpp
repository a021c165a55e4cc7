// A discovered server as cards (grid, list, placeholder), its preview as a
// popover and as a phone sheet, and the page of a server not joined
// (joinable, joined, private, failed), in both brightnesses, three
// languages and two text sizes; saves each as a PNG when
// PLIMOR_SNAPSHOT_DIR is set.
#include "core/json/readers.h"
#include "state/navigation/deep_links.h"
#include "support/async_test.h"
#include "support/fake_service/fake_file_routes.h"
#include "support/gallery.h"
#include "support/state_fixture.h"
#include "support/ui_test.h"
#include "ui/discovery/discovery_card.h"
#include "ui/discovery/guild_access_preview_page.h"
#include "ui/kit/images/plimor_image.h"
#include "ui/kit/menus/anchored_menu_route.h"
#include "ui/kit/phone/mobile_sheet.h"
#include "ui/kit/theme/plimor_surfaces.h"

#include <QBuffer>
#include <QGridLayout>
#include <QImage>
#include <QPainter>
#include <QVBoxLayout>

using namespace plimor;
using namespace Qt::StringLiterals;

namespace {

// Draws discovery cards, their preview and the access page into short-lived windows and saves a
// picture for each data row. One fixture, started in initTestCase and stopped at the end, serves
// the whole class: the artwork painted here is registered there as files, and the guild ids
// gathered there are picked up again by accessPage. A row builds its own context and window from
// its brightness, language and text size, waits until the window is exposed and its pictures have
// settled, and then takes the shot. Taken sooner, the shot could catch images still loading.
QByteArray cardGalleryArt(QColor from, QColor to, QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    QPainter painter(&image);
    // The gradient runs from the top left corner to the bottom right one, so the two colours land
    // exactly in those corners whatever the size.
    QLinearGradient wash(0, 0, size.width(), size.height());
    wash.setColorAt(0, from);
    wash.setColorAt(1, to);
    painter.fillRect(image.rect(), wash);
    painter.setBrush(QColor(255, 255, 255, 90));
    painter.setPen(Qt::NoPen);
    // Both radii come from the height, which keeps the shape a circle on a wide banner too: at 640
    // by 360 the centre is (448, 144) and the radius 108.
    painter.drawEllipse(QPointF(size.width() * 0.7, size.height() * 0.4), size.height() * 0.3, size.height() * 0.3);
    // Painting has to be finished before the image is encoded below, so the painter is ended by
    // hand instead of at the end of the scope.
    painter.end();
    QByteArray bytes;
    QBuffer out(&bytes);
    out.open(QIODevice::WriteOnly);
    image.save(&out, "PNG");
    return bytes;
}

} // namespace

// The tests share the signed-in viewer, the served files and the guild records, so a change one
// row makes to them is seen by the rows after it.
class DiscoveryCardGalleryTest : public QObject {
    Q_OBJECT

    test::StateFixture _fixture;
    // The four ids are read back from the records as initTestCase adds the guilds, and accessPage
    // chooses among them by the row's kind.
    QString _joinable;
    QString _joined;
    QString _private;
    QString _failing;

    // The address is built from the running service's base URL, so this may be called only once
    // the fixture has started.
    QString fileUrl(const QString &name) const { return _fixture.service->baseUrl() + u"/files/"_s + name; }
    // Holds just the texts and two fixed counts. Pictures and flags are left out, so a caller adds
    // the ones its card should show.
    JsonMap entry(const QString &id, const QString &name, const QString &description) const
    {
        return JsonMap{{u"id"_s, id},
                       {u"name"_s, name},
                       {u"description"_s, description},
                       {u"online_count"_s, 312},
                       {u"member_count"_s, 12840}};
    }
    // Looks the images up afresh on each pass, so one created while waiting is counted as well. A
    // picture that failed is settled too, since only the loading phase holds the wait, and a tree
    // with no images passes at once.
    bool picturesSettled(QWidget *root)
    {
        return test::spinUntil([&] {
            _fixture.clock->advance(Milliseconds(0));
            const auto images = root->findChildren<PlimorImage *>();
            return std::ranges::all_of(
                images, [](PlimorImage *image) { return image->phase() != PlimorImage::Phase::loading; });
        });
    }
    // The fullest entry: banner, icon and all the flags together. It is the first card of the
    // cards test and the server that previews opens.
    JsonMap previewed() const
    {
        JsonMap server =
            entry(u"77"_s, u"Aurora Sound Lab"_s, u"Producers trading stems, mixing tips and weekly beat battles."_s);
        server.insert(u"banner_url"_s, fileUrl(u"banner.png"_s));
        server.insert(u"icon_url"_s, fileUrl(u"icon.png"_s));
        server.insert(u"verified_official"_s, true);
        server.insert(u"fan_community"_s, true);
        server.insert(u"age_rating"_s, u"adult"_s);
        server.insert(u"public_page"_s, true);
        return server;
    }

private Q_SLOTS:
    // The service must be running before the files and guilds are added, because the banner
    // addresses stored in the guilds are made from its base URL.
    void initTestCase()
    {
        QVERIFY(_fixture.start());
        _fixture.signIn(u"100"_s);
        test::FakeRecords &records = _fixture.service->records();
        records.addUser(u"100"_s, u"viewer"_s);
        records.addUser(u"200"_s, u"owner"_s);
        test::addFakeFile(*_fixture.service, u"banner.png"_s,
                          cardGalleryArt(QColor(0x1b, 0x2a, 0x4a), QColor(0x8a, 0x4d, 0x9c), QSize(640, 360)),
                          "image/png");
        test::addFakeFile(*_fixture.service, u"icon.png"_s,
                          cardGalleryArt(QColor(0xf2, 0xa6, 0x3b), QColor(0xd9, 0x3b, 0x6a), QSize(128, 128)),
                          "image/png");
        // The guilds belong to user 200, so the viewer, user 100, owns none of them and is a
        // member only where a membership is added explicitly.
        const auto addGuild = [&](const QString &name, const QString &description) {
            JsonMap guild = records.addGuild(name, u"200"_s);
            guild.insert(u"description"_s, description);
            guild.insert(u"online_count"_s, 48);
            guild.insert(u"banner_url"_s, fileUrl(u"banner.png"_s));
            records.addChannel(string(guild[u"id"]), u"general"_s);
            return guild;
        };
        _joinable = string(addGuild(u"Trail Crew"_s, u"Weekend walks and the maps we drew on the way."_s)[u"id"]);
        JsonMap joined = addGuild(u"Night Owls"_s, u"Late talk for people who cannot sleep."_s);
        _joined = string(joined[u"id"]);
        // This membership is what sets the joined case apart from the joinable one; the two guilds
        // are otherwise built the same way.
        records.addMember(_joined, u"100"_s);
        JsonMap hidden = addGuild(u"Quiet Room"_s, u"Invitation only."_s);
        hidden.insert(u"private"_s, true);
        // Replaces the banner the helper has just set, so the private server is described without
        // one.
        hidden.insert(u"banner_url"_s, nullptr);
        _private = string(hidden[u"id"]);
        // The guild itself exists like the others. Its failure comes from the fault that
        // accessPage arms before asking for the preview.
        _failing = string(addGuild(u"Unreachable"_s, QString())[u"id"]);
    }
    void cleanupTestCase() { _fixture.stop(); }

    void cards_data() { addGalleryRows(); }
    void cards()
    {
        QFETCH(bool, dark);
        QFETCH(QString, language);
        QFETCH(bool, large);
        // Declared before the window, so it is destroyed after it: the widgets were built with
        // this context and must go first.
        const std::unique_ptr<PlimorContext> made = galleryContext(dark, language, large, _fixture.state.get());
        QVERIFY(made);
        PlimorContext &context = *made;
        std::unique_ptr<QWidget> window(galleryWindow(QSize(820, 900), context.surfaces().base));
        auto *grid = new QGridLayout;
        grid->setSpacing(12);
        JsonMap official = previewed();
        JsonMap plain =
            entry(u"1"_s, u"Trail Crew"_s,
                  u"Weekend walks and the maps we drew on the way, with a description far too long for one line."_s);
        JsonMap fan = entry(u"2"_s, u"Idol Club Fan Base"_s, u"Everything about the tour."_s);
        fan.insert(u"fan_community"_s, true);
        fan.insert(u"icon_url"_s, fileUrl(u"icon.png"_s));
        JsonMap hidden = entry(u"3"_s, u"Quiet Room"_s, u"Invitation only."_s);
        hidden.insert(u"private"_s, true);
        hidden.insert(u"fan_community"_s, true);
        // The order matters: the grid takes the first three, while the list takes all four, so the
        // private server appears only as a list row.
        const QList<JsonMap> servers{official, plain, fan, hidden};
        // Three cards fit the window: 3 * 240 plus two gaps of 12 and two margins of 16 make 776
        // of the 820 pixels.
        const int cardWidth = 240;
        for (int i = 0; i < 3; ++i) {
            auto *card = new DiscoveryGuildCard(context, servers[i], {}, false);
            card->setFixedSize(cardWidth, DiscoveryGuildCard::gridHeight(context, cardWidth));
            grid->addWidget(card, 0, i);
        }
        auto *skeleton = new DiscoverySkeleton(context);
        skeleton->setFixedSize(cardWidth, 200);
        grid->addWidget(skeleton, 1, 0);
        auto *list = new QVBoxLayout;
        list->setSpacing(8);
        for (const JsonMap &server : servers)
            list->addWidget(new DiscoveryGuildCard(context, server, {}, true));
        // The grid and the list have no parent until they are added to this column. Adding them
        // hands their widgets to the window, which then shows and deletes them.
        auto *column = new QVBoxLayout(window.get());
        column->setContentsMargins(16, 16, 16, 16);
        column->addLayout(grid);
        column->addSpacing(16);
        column->addLayout(list);
        // Takes up the height left over, so the rows above are not stretched to fill the window.
        column->addStretch(1);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        QVERIFY(picturesSettled(window.get()));
        QVERIFY(saveGalleryShot(window.get(), u"discovery-cards-"_s + gallerySuffix(dark, language, large)));
    }

    // Gives 2 * 2 * 3 * 2 = 24 rows. The tag begins with the shape, but the values must follow the
    // order of the columns, where phone comes last.
    void previews_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<QString>("language");
        QTest::addColumn<bool>("large");
        QTest::addColumn<bool>("phone");
        for (bool phone : {false, true})
            for (bool dark : {true, false})
                for (const char *language : {"en", "pt", "ja"})
                    for (bool large : {false, true})
                        QTest::addRow("%s-%s-%s-%s", phone ? "sheet" : "popover", dark ? "dark" : "light", language,
                                      large ? "large" : "normal")
                            << dark << QString::fromLatin1(language) << large << phone;
    }
    void previews()
    {
        QFETCH(bool, dark);
        QFETCH(QString, language);
        QFETCH(bool, large);
        QFETCH(bool, phone);
        const std::unique_ptr<PlimorContext> made = galleryContext(dark, language, large, _fixture.state.get());
        QVERIFY(made);
        PlimorContext &context = *made;
        // The size is what asks for one shape or the other: the 420 pixel window must give the
        // sheet and the 1000 pixel one the popover, which the comparison with phone below
        // confirms.
        std::unique_ptr<QWidget> window(
            galleryWindow(phone ? QSize(420, 860) : QSize(1000, 820), context.surfaces().base));
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        // The anchor is in screen coordinates, so it is worked out after the window has been shown
        // and has its place.
        const QRectF anchor(QPointF(window->mapToGlobal(QPoint(40, 40))), QSizeF(240, 40));
        // The task is kept but not awaited, so the test can go on to find the open preview,
        // picture it and close it.
        QCoro::Task<> preview = openDiscoveryGuild(window.get(), &context, previewed(), anchor);
        _fixture.clock->advance(Milliseconds(0));
        QTest::qWait(30);
        QWidget *content = window->findChild<QWidget *>(u"discovery-preview"_s);
        QVERIFY(content);
        QCOMPARE(bool(MobileSheetRoute::current(window.get())), phone);
        QVERIFY(picturesSettled(window.get()));
        QTest::qWait(phone ? 300 : 150);
        QVERIFY(saveGalleryShot(window.get(), u"discovery-preview-"_s + (phone ? u"sheet-"_s : u"popover-"_s) +
                                                  gallerySuffix(dark, language, large)));
        // Only the route of this row's shape should be open, so each is closed if present. The
        // menu's lookup takes no window, so a popover left open could be met by the next row.
        if (AnchoredMenuRoute *route = AnchoredMenuRoute::current())
            route->close();
        if (MobileSheetRoute *route = MobileSheetRoute::current(window.get()))
            route->close();
        // Gives the closing route time to finish while its window and context still exist.
        QTest::qWait(phone ? 300 : 120);
    }

    // Four kinds over the same twelve looks make 48 rows; the kind also goes into the picture's
    // name.
    void accessPage_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<QString>("language");
        QTest::addColumn<bool>("large");
        QTest::addColumn<QString>("kind");
        for (const char *kind : {"joinable", "joined", "private", "failed"})
            for (bool dark : {true, false})
                for (const char *language : {"en", "pt", "ja"})
                    for (bool large : {false, true})
                        QTest::addRow("%s-%s-%s-%s", kind, dark ? "dark" : "light", language,
                                      large ? "large" : "normal")
                            << dark << QString::fromLatin1(language) << large << QString::fromLatin1(kind);
    }
    void accessPage()
    {
        QFETCH(bool, dark);
        QFETCH(QString, language);
        QFETCH(bool, large);
        QFETCH(QString, kind);
        const std::unique_ptr<PlimorContext> made = galleryContext(dark, language, large, _fixture.state.get());
        QVERIFY(made);
        PlimorContext &context = *made;
        QString id = _joinable;
        if (kind == u"joined")
            id = _joined;
        else if (kind == u"private")
            id = _private;
        else if (kind == u"failed")
            id = _failing;
        // Armed before the preview is requested, as the request is made by the very next step.
        if (kind == u"failed")
            _fixture.service->armFault("GET", u"/guilds/{id}/preview"_s, test::FakeFault::Status503);
        // The page below is given only the context and no id, so the chosen server has to be in
        // the shared state before the page is built.
        test::await(_fixture.state->links().openGuildPreview(id));
        std::unique_ptr<QWidget> window(galleryWindow(QSize(720, 760), context.surfaces().base));
        auto *page = new GuildAccessPreviewPage(context);
        auto *column = new QVBoxLayout(window.get());
        column->setContentsMargins(0, 0, 0, 0);
        column->addWidget(page);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        QVERIFY(picturesSettled(window.get()));
        QVERIFY(saveGalleryShot(window.get(), u"guild-access-"_s + kind + u'-' + gallerySuffix(dark, language, large)));
    }
};

PLIMOR_UI_TEST_MAIN(DiscoveryCardGalleryTest)
#include "tst_discovery_card_gallery.moc"
