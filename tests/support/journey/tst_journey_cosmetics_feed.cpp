// Catalogue art beside a friend's typing line: in a conversation with
// Bruno, whose typing style carries the catalogue's star, typing brings his
// line with the star drawn after it, its picture read from the service's
// cosmetics feed.

#include "support/journey/journey.h"

#include "ui/cosmetics/cosmetico_visual.h"
#include "ui/typing_styles/linha_digitando.h"
#include "ui/typing_styles/typing_art.h"

#include <QMainWindow>

using namespace plimor;
using namespace plimor::test;
using namespace Qt::StringLiterals;

class CosmeticsFeedJourneys : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        PLIMOR_JOURNEY_START(_journey);
        QVERIFY(_journey.signIn());
    }

    void brunosTypingLineShowsHisArt()
    {
        QVERIFY(_journey.click(u"Direct messages"_s));
        QVERIFY(_journey.click(u"Bruno"_s));
        QVERIFY(_journey.find(u"Search Bruno"_s));
        QVERIFY(_journey.click(u"Write a message"_s));
        QVERIFY(_journey.type(u"Writing a song?"_s));
        // He types back with his style: his phrase, then his star.
        QVERIFY(_journey.find(u"Bruno compondo um samba…"_s));
        TypingArt *art = nullptr;
        QVERIFY(QTest::qWaitFor(
            [&] {
                for (TypingArt *shown : _journey.window().findChildren<TypingArt *>()) {
                    if (shown->isVisible() && shown->drawn() && shown->item().id() == u"estrela") {
                        art = shown;
                        return true;
                    }
                }
                return false;
            },
            Journey::scaled(10000)));
        QCOMPARE(art->size(), QSize(TypingArt::side, TypingArt::side));
        auto *visual = art->findChild<CosmeticoVisual *>();
        QVERIFY(visual);
        QVERIFY(QTest::qWaitFor([&] { return visual->imagem()->phase() != PlimorImage::Phase::loading; },
                                Journey::scaled(10000)));
        QCOMPARE(visual->imagem()->phase(), PlimorImage::Phase::loaded);
        QVERIFY(!visual->imagem()->image().isNull());
        _journey.picture(u"cosmetics-typing-art"_s);
    }

private:
    Journey _journey;
};

PLIMOR_JOURNEY_MAIN(CosmeticsFeedJourneys)
#include "tst_journey_cosmetics_feed.moc"
