/*
 * Checks how a DecorArtMap combines entries of its own with art learned from User records. A
 * lookup takes the map's own entry first and falls back to User::knownArt(), which is filled here
 * directly or by building a User from JSON. That table is shared by the whole process, so it is
 * emptied before and after each test to keep one test's art out of the next.
 */
#include "core/models/user.h"
#include "services/decor_art_map.h"
#include "support/test_main/test_main.h"

#include <QTest>

using namespace plimor;
using namespace Qt::StringLiterals;

class DecorArtMapTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init() { User::knownArt().clear(); }
    void cleanup() { User::knownArt().clear(); }

    void readsOwnEntriesThenLearnedArt()
    {
        DecorArtMap map;
        User::knownArt().insert(u"acervo:1"_s, u"https://cdn.test/a.png"_s);
        QCOMPARE(map[u"frame_gold"_s], u"decor:frame_gold"_s);
        QCOMPARE(map[u"acervo:1"_s], u"https://cdn.test/a.png"_s);
        QCOMPARE(map[u"unknown"_s], std::nullopt);
    }

    void learnedFromUserRecords()
    {
        const DecorArtMap map;
        // Building the record is enough to teach its art: the map, made earlier and const, sees it
        // at the next lookup. The plain http address is not taken over.
        User user(JsonMap{{u"id"_s, u"1"_s},
                          {u"decoration_art"_s, JsonMap{{u"acervo:7"_s, u"https://cdn.test/seven.png"_s},
                                                        {u"acervo:8"_s, u"http://cdn.test/eight.png"_s}}}});
        QCOMPARE(map[u"acervo:7"_s], u"https://cdn.test/seven.png"_s);
        QCOMPARE(map[u"acervo:8"_s], std::nullopt);
    }

    void keysListOwnFirstThenLearnedNotPresent()
    {
        DecorArtMap map;
        map.insert(u"acervo:2"_s, u"https://cdn.test/two.png"_s);
        map.insert(u"frame_anim_halo"_s, u"https://cdn.test/halo.png"_s);
        User::knownArt().insert(u"acervo:2"_s, u"https://cdn.test/old.png"_s);
        User::knownArt().insert(u"acervo:9"_s, u"https://cdn.test/nine.png"_s);
        const QStringList keys = map.keys();
        // The 42 entries a new map starts with, plus acervo:2 and acervo:9. Overwriting
        // frame_anim_halo adds no key, and acervo:2, both own and learned, counts once.
        QCOMPARE(keys.size(), 44);
        QCOMPARE(keys.first(), u"frame_anim_halo"_s);
        QCOMPARE(keys.at(41), u"theme_ocean"_s);
        QCOMPARE(keys.at(42), u"acervo:2"_s);
        QCOMPARE(keys.at(43), u"acervo:9"_s);
        QCOMPARE(map[u"acervo:2"_s], u"https://cdn.test/two.png"_s);
        QCOMPARE(map[u"frame_anim_halo"_s], u"https://cdn.test/halo.png"_s);
    }

    void removeLeavesTheLearnedArt()
    {
        DecorArtMap map;
        User::knownArt().insert(u"frame_gold"_s, u"https://cdn.test/gold.png"_s);
        QCOMPARE(map.remove(u"frame_gold"_s), u"decor:frame_gold"_s);
        QCOMPARE(map.remove(u"frame_gold"_s), std::nullopt);
        QCOMPARE(map[u"frame_gold"_s], u"https://cdn.test/gold.png"_s);
        // 41 own entries remain, and the learned frame_gold now follows them as the last key.
        QCOMPARE(map.keys().size(), 42);
        QCOMPARE(map.keys().last(), u"frame_gold"_s);
        QCOMPARE(User::knownArt().size(), 1);
    }
};

PLIMOR_TEST_GUILESS_MAIN(DecorArtMapTest)
#include "tst_decor_art_map.moc"
