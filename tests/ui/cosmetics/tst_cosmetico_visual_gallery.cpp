// Catalogue items as people see them: an effect at the typing line's 22 and
// at 300, a frame at 300 over a round avatar, a picture that cannot be had
// showing its fallback, and a typing line carrying its art, read from the
// double's feed. Both brightnesses, three languages and two text sizes;
// saves each as a PNG when PLIMOR_SNAPSHOT_DIR is set.

#include "cosmetics/cosmetico_catalogo.h"
#include "support/test_main/test_main.h"

#include "core/json/readers.h"
#include "support/async_test.h"
#include "support/fake_service/fake_cosmetics_feed.h"
#include "support/fake_service/fake_service.h"
#include "support/gallery.h"
#include "support/state_fixture.h"
#include "support/ui_test.h"
#include "ui/cosmetics/cosmetico_visual.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/typing_styles/linha_digitando.h"
#include "ui/typing_styles/typing_art.h"
#include "ui/typing_styles/typing_language.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QTest>
#include <QVBoxLayout>

using namespace plimor;
using namespace plimor::test;
using namespace Qt::StringLiterals;

namespace {

// The media address, the edition published on the double and the typing line's item all use this
// one name. They have to agree, or the typing line would name an edition the double was never
// given.
const QString galleryEdition = u"2026.01.15.1"_s;

// A round avatar in the theme's colours, for the frame to sit on.
class RoundAvatar : public QWidget {
public:
    // The fixed, equal sides keep rect() square, so the ellipse drawn in it stays a circle
    // whatever layout holds the widget.
    RoundAvatar(PlimorContext &context, int side) : _context(context) { setFixedSize(side, side); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(_context.colors().primary);
        painter.drawEllipse(rect());
    }

private:
    PlimorContext &_context;
};

} // namespace

class CosmeticoVisualGalleryTest : public QObject {
    Q_OBJECT

    StateFixture _fixture;
    // Filled once in initTestCase() and read by position: 0 is the effect, 1 the frame, 2 the
    // effect whose pictures are not served.
    JsonList _items;

    // Dereferences the fixture's service, so it can be called only after start(). The closing
    // slash matters to QUrl::resolved(): without it a relative name would replace "midia" instead
    // of going below it.
    QUrl mediaBase() { return QUrl(fakeCosmeticsRoot(*_fixture.service) + galleryEdition + u"/midia/"_s); }
    CosmeticoItem item(int index) { return CosmeticoItem::deJson(object(_items.at(index)), mediaBase()); }

    // Searches the whole tree under the window, which works because a layout makes the widgets
    // added to it children of the window. A picture counts as soon as it has left loading,
    // whatever phase follows, so the one that cannot be had does not hold up the wait. all_of is
    // true for an empty list, so a window with no pictures and no art counts as settled too.
    static bool settled(QWidget *window)
    {
        const QList<PlimorImage *> pictures = window->findChildren<PlimorImage *>();
        const QList<TypingArt *> arts = window->findChildren<TypingArt *>();
        return std::all_of(pictures.begin(), pictures.end(),
                           [](PlimorImage *picture) { return picture->phase() != PlimorImage::Phase::loading; }) &&
               std::all_of(arts.begin(), arts.end(), [](TypingArt *art) { return art->drawn(); });
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(_fixture.start());
        _fixture.service->setStrict(false);
        // Has to follow start(), since the address and the clock both come from the fixture, and
        // to precede the rows, whose contexts are made from this same state.
        _fixture.state->services().cosmeticsCatalog =
            std::make_shared<CosmeticoCatalogo>(fakeCosmeticsRoot(*_fixture.service), *_fixture.clock);
        _items = JsonList{fakeCosmeticItem(u"estrela"_s, u"efeito"_s, u"rara"_s, u"rotacao"_s, u"Star"_s),
                          fakeCosmeticItem(u"anel"_s, u"moldura"_s, u"epica"_s, u"pulso"_s, u"Ring"_s),
                          fakeCosmeticItem(u"sumido"_s, u"efeito"_s, u"comum"_s, u"pulso"_s, u"Gone"_s)};
        // The last is named by its card but its pictures are served by no one.
        addFakeCosmeticsEdition(*_fixture.service, galleryEdition, JsonList{_items.at(0), _items.at(1)}, false);
        resetTypingArtLookup();
    }

    void cleanupTestCase() { _fixture.stop(); }

    void items_data() { addGalleryRows(); }
    void items()
    {
        QFETCH(bool, dark);
        QFETCH(QString, language);
        QFETCH(bool, large);
        const std::unique_ptr<PlimorContext> made = galleryContext(dark, language, large, _fixture.state.get());
        QVERIFY(made);
        PlimorContext &context = *made;
        // Declared after the context, so it is destroyed first and takes its widgets with it while
        // the context they refer to still exists.
        std::unique_ptr<QWidget> window(galleryWindow(QSize(980, 420), context.colors().surface));
        auto *column = new QVBoxLayout(window.get());
        column->setContentsMargins(16, 16, 16, 16);
        auto *pictures = new QHBoxLayout;
        pictures->setSpacing(16);
        // The same item is shown here and in the next widget, so one shot holds both sizes of one
        // effect side by side.
        pictures->addWidget(
            new CosmeticoVisual(context, item(0), TypingArt::side, false, nullptr, {}, nullptr, *_fixture.clock), 0,
            Qt::AlignTop);
        pictures->addWidget(new CosmeticoVisual(context, item(0), 300, false, nullptr, {}, nullptr, *_fixture.clock), 0,
                            Qt::AlignTop);
        pictures->addWidget(new CosmeticoVisual(context, item(1), 300, false, new RoundAvatar(context, 200), {},
                                                nullptr, *_fixture.clock),
                            0, Qt::AlignTop);
        pictures->addWidget(new CosmeticoVisual(context, item(2), 300, false, nullptr, {}, nullptr, *_fixture.clock), 0,
                            Qt::AlignTop);
        pictures->addStretch();
        column->addLayout(pictures);
        // A language other than "ja" or "pt" falls through to the English phrase.
        const QString phrase = language == u"ja" ? u"おやすみ"_s : language == u"pt" ? u"boa noite"_s : u"good night"_s;
        // Refers to the art by id and edition only; "estrela" is one of the two items published in
        // initTestCase(), so the feed can answer for it.
        const EstiloDigitando style(u"s"_s, phrase, {ItemDigitando(u"estrela"_s, galleryEdition)});
        column->addWidget(
            new LinhaDigitando(context, u"Bruno"_s, typingLanguage(language), style, typingArtBuilder(context), false),
            0, Qt::AlignLeft);
        column->addStretch();
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        // Exposure alone does not mean the pictures have arrived. Waiting here keeps the shot from
        // catching a picture still loading or a typing line without its art.
        QVERIFY(spinUntil([&] { return settled(window.get()); }));
        // The suffix is built from the row's three values, so the rows can be told apart by file
        // name.
        QVERIFY(saveGalleryShot(window.get(), u"cosmetico-visual-"_s + gallerySuffix(dark, language, large)));
    }
};

PLIMOR_UI_TEST_MAIN(CosmeticoVisualGalleryTest)
#include "tst_cosmetico_visual_gallery.moc"
