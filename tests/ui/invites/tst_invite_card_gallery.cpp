// The invite card with a server's banner and counts, while it loads, and with
// each reason an invite cannot be used, in both brightnesses, three languages
// and two text sizes; saves each as a PNG when PLIMOR_SNAPSHOT_DIR is set.
#include "core/json/readers.h"
#include "support/async_test.h"
#include "support/fake_service/fake_file_routes.h"
#include "support/gallery.h"
#include "support/state_fixture.h"
#include "support/ui_test.h"
#include "ui/invites/invite_card.h"
#include "ui/kit/images/plimor_image.h"
#include "ui/kit/layout/layouting.h"
#include "ui/kit/theme/plimor_surfaces.h"

#include <QBuffer>
#include <QImage>
#include <QPainter>
#include <QVBoxLayout>

using namespace plimor;
using namespace Qt::StringLiterals;

namespace {

// Draws the banner in memory, so the gallery needs no image file and gets the same picture on each
// run.
QByteArray wideBanner()
{
    QImage image(640, 360, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient wash(0, 0, 640, 360);
    wash.setColorAt(0, QColor(0x1b, 0x2a, 0x4a));
    wash.setColorAt(1, QColor(0x8a, 0x4d, 0x9c));
    painter.fillRect(image.rect(), wash);
    // The painter has to let go of the image before the image is encoded.
    painter.end();
    QByteArray bytes;
    QBuffer out(&bytes);
    out.open(QIODevice::WriteOnly);
    image.save(&out, "PNG");
    return bytes;
}

} // namespace

class InviteCardGalleryTest : public QObject {
    Q_OBJECT

    test::StateFixture _fixture;

private Q_SLOTS:
    // Runs once for the whole gallery, so the records, the banner file and the stalled route are
    // shared by all rows. A row must not change them.
    void initTestCase()
    {
        QVERIFY(_fixture.start());
        _fixture.signIn(u"100"_s);
        test::FakeRecords &records = _fixture.service->records();
        records.addUser(u"200"_s, u"owner"_s);
        // The returned map shares its contents with the service's record. The two inserts below
        // therefore change the server that cards() later reads back.
        JsonMap guild = records.addGuild(u"Night Owls"_s, u"200"_s);
        test::addFakeFile(*_fixture.service, u"banner.png"_s, wideBanner(), "image/png");
        // The address is put together at run time, because the double's base address is known only
        // once the fixture has started.
        guild.insert(u"banner_url"_s, _fixture.service->baseUrl() + u"/files/banner.png"_s);
        guild.insert(u"verified_official"_s, true);
        records.invites.insert(u"owls"_s, string(guild[u"id"]));
        // A fetch that never answers within a row: the card as it loads.
        _fixture.service->armFault("GET", u"/invites/{code}"_s, test::FakeFault::Stall);
    }
    void cleanupTestCase() { _fixture.stop(); }

    void cards_data() { addGalleryRows(); }
    void cards()
    {
        QFETCH(bool, dark);
        QFETCH(QString, language);
        QFETCH(bool, large);
        const std::unique_ptr<PlimorContext> made = galleryContext(dark, language, large, _fixture.state.get());
        QVERIFY(made);
        PlimorContext &context = *made;
        test::FakeRecords &records = _fixture.service->records();
        const JsonMap guild = records.guild(records.invites.value(u"owls"_s));
        // Counts are set on a copy, which keeps the shared record as it was for the rows that
        // follow.
        JsonMap shown = guild.copy();
        shown.insert(u"member_count"_s, 1280);
        shown.insert(u"online_count"_s, 312);
        // Declared after the context, so it is destroyed first, together with the cards that refer
        // to the context.
        std::unique_ptr<QWidget> window(galleryWindow(QSize(480, 1400), context.surfaces().base));
        // Has its server in the record and needs no fetch. The card after it has only a code, so
        // it asks the stalled route and stays in its loading state.
        auto *full = new InviteCard(context, JsonMap{{u"code"_s, u"owls"_s}, {u"guild"_s, shown}});
        auto *loading = new InviteCard(context, JsonMap{{u"code"_s, u"owls"_s}, {u"valid"_s, false}});
        auto *cards = new QVBoxLayout;
        cards->setSpacing(12);
        cards->addWidget(full);
        cards->addWidget(loading);
        for (const QString &reason :
             {u"invite_expired"_s, u"invite_revoked"_s, u"invite_maxed"_s, u"invite_not_found"_s, u"other"_s})
            cards->addWidget(
                new InviteCard(context, JsonMap{{u"code"_s, u"owls"_s}, {u"valid"_s, false}, {u"reason"_s, reason}}));
        cards->addStretch();
        auto *column = new QVBoxLayout(window.get());
        column->setContentsMargins(24, 24, 24, 24);
        column->addLayout(cards);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        // Runs the frame the cards wait for, which sends the loading card's request on its way.
        _fixture.clock->advance(Milliseconds(0));
        // The banner comes over HTTP from the double, so the picture must wait until it is loaded.
        // Otherwise the shot could show the card without it.
        QVERIFY(test::spinUntil([&] {
            auto *banner = full->findChild<PlimorImage *>();
            return banner && banner->phase() == PlimorImage::Phase::loaded;
        }));
        // The loading text is read through failureText() as well, so that method does not by
        // itself mean that something failed.
        QCOMPARE(loading->failureText(), context.t(u"loading"_s));
        // Fits the window to its cards, which take more or less room depending on language and
        // text size. The events are then processed so that the new layout is in place for the
        // shot.
        window->adjustSize();
        QCoreApplication::processEvents();
        // The suffix is made from the row's three settings, which gives each row a file name of
        // its own.
        QVERIFY(saveGalleryShot(window.get(), u"invite-cards-"_s + gallerySuffix(dark, language, large)));
    }
};

PLIMOR_UI_TEST_MAIN(InviteCardGalleryTest)
#include "tst_invite_card_gallery.moc"
