// Link preview cards with a picture, with a blurred picture and without one,
// in both brightnesses, three languages and two text sizes; saves each as a
// PNG when PLIMOR_SNAPSHOT_DIR is set.
#include "support/fake_service/fake_link_preview_routes.h"
#include "support/gallery.h"
#include "support/state_fixture.h"
#include "support/ui_test.h"
#include "ui/chat/link_embed_image.h"
#include "ui/chat/link_previews.h"
#include "ui/kit/images/plimor_image.h"

#include <QDir>
#include <QVBoxLayout>

using namespace plimor;
using namespace Qt::StringLiterals;

// Draws three cards in one window for each row and checks their width on the way. The service and
// the signed-in account are shared by all rows and nothing in them changes, while context and
// window belong to one row.
class LinkPreviewGalleryTest : public QObject {
    Q_OBJECT

    test::StateFixture _fixture;

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(_fixture.start());
        _fixture.signIn(u"100"_s);
    }
    void cleanupTestCase() { _fixture.stop(); }

    void embeds_data() { addGalleryRows(); }
    void embeds()
    {
        QFETCH(bool, dark);
        QFETCH(QString, language);
        QFETCH(bool, large);
        const std::unique_ptr<PlimorContext> made = galleryContext(dark, language, large, _fixture.state.get());
        QVERIFY(made);
        PlimorContext &context = *made;
        // The picture is served by the double, so its load succeeds without a network.
        const QString picture = test::fakeLinkPreviewImageUrl(*_fixture.service, u"gallery"_s);
        const JsonMap withPicture{{u"url"_s, u"https://news.example/spring-tournament"_s},
                                  {u"domain"_s, u"news.example"_s},
                                  {u"site_name"_s, u"Example News"_s},
                                  {u"title"_s, u"Spring tournament: everything you need to know"_s},
                                  {u"description"_s, u"Teams, dates, prizes and where to watch the finals live."_s},
                                  {u"color"_s, u"#e74c3c"_s},
                                  {u"image_url"_s, picture}};
        // A copy, so the two inserts below leave the first card's record as it is.
        JsonMap sensitive = withPicture.copy();
        sensitive.insert(u"title"_s, u"Behind the scenes of the finals"_s);
        // Written without the hash, a form the cards accept as well.
        sensitive.insert(u"color"_s, u"9b59b6"_s);
        // With no title, domain or picture, this card has to fall back on the provider and the
        // link's host.
        const JsonMap plain{
            {u"url"_s, u"https://docs.example/guide"_s},
            {u"provider"_s, u"Example Docs"_s},
            {u"description"_s, u"A short guide without a picture; the card shows the host as its title."_s}};

        // Declared after the context, so the window and its cards are destroyed before it.
        QWidget window;
        window.setAutoFillBackground(true);
        QPalette palette = window.palette();
        palette.setColor(QPalette::Window, context.colors().surfaceContainerLow);
        window.setPalette(palette);
        auto *column = new QVBoxLayout(&window);
        column->setContentsMargins(16, 8, 16, 16);
        auto *shown = new LinkEmbed(context, withPicture, false);
        auto *blurred = new LinkEmbed(context, sensitive, true);
        column->addWidget(shown);
        column->addWidget(blurred);
        column->addWidget(new LinkEmbed(context, plain, false));
        // The cards wrap their text, so the height depends on the width; asking the layout for it
        // at 480 makes the window just tall enough for all three.
        window.resize(480, column->totalHeightForWidth(480));
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // The blurred card is ready only when its blurred copy exists, which is later than the
        // load of its picture.
        QVERIFY(test::spinUntil([&] {
            return shown->image()->picture()->phase() == PlimorImage::Phase::loaded &&
                   !blurred->image()->blurredCopy().isNull();
        }));
        // Handles what the last picture posted, such as repaints, before the width is read and the
        // shot is taken.
        QCoreApplication::processEvents();
        QCOMPARE(shown->card()->width(), LinkEmbed::maxWidth);
        QVERIFY(saveGalleryShot(&window, u"link-embeds-"_s + gallerySuffix(dark, language, large)));
    }
};

PLIMOR_UI_TEST_MAIN(LinkPreviewGalleryTest)
#include "tst_link_preview_gallery.moc"
