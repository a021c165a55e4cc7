#include "core/models/user.h"
#include "services/decor_art_map.h"
#include "support/state_fixture.h"
#include "support/test_main/test_main.h"

#include <QTest>

using namespace Qt::StringLiterals;
using namespace plimor;
using namespace plimor::test;

// The state's decoration art map exists from construction, before any
// start-up step, and keeps what screens add for the life of the state.
class DecorArtTest : public QObject {
    Q_OBJECT

    StateFixture fixture;

private Q_SLOTS:
    void init() { QVERIFY(fixture.start(false)); }

    void builtInArtFromConstruction()
    {
        DecorArtMap &map = fixture.state->decorArt();
        QCOMPARE(map[u"frame_gold"_s], std::optional(u"decor:frame_gold"_s));
        QCOMPARE(map[u"theme_ocean"_s], std::optional(u"decor:theme_ocean"_s));
        QCOMPARE(map[u"no_such_item"_s], std::nullopt);
    }

    void keepsWhatScreensAdd()
    {
        const QString art = u"https://cdn.example/static/decor/frame_new.png"_s;
        fixture.state->decorArt().insert(u"frame_new"_s, art);
        QCOMPARE(std::as_const(*fixture.state).decorArt()[u"frame_new"_s], std::optional(art));
    }
};

PLIMOR_TEST_GUILESS_MAIN(DecorArtTest)
#include "tst_decor_art.moc"
