/*
 * Checks how avatars, presence marks, decoration frames and banners look and where they sit. Most
 * tests come in pairs: a slot ending in _data fills a table, and Qt Test runs the slot of the same
 * base name once for each row. Placement tests put the widget in a plain host, because marks and
 * cosmetics may be parented to an ancestor of the avatar instead of the avatar itself, and then
 * read parents, geometry and hits there. Drawing tests paint into a QImage and read its pixels.
 * Users come from small JSON records, so the decoration tests start from the same kind of data the
 * User model reads.
 */
#include "core/json/json.h"
#include "core/models/user.h"
#include "support/ui_test.h"
#include "ui/kit/decor/decor_art.h"
#include "ui/kit/images/avatar.h"
#include "ui/kit/images/avatar_frame.h"
#include "ui/kit/images/plimor_image.h"
#include "ui/kit/images/user_avatar.h"
#include "ui/kit/theme/colour_rules.h"
#include "ui/kit/theme/plimor_context.h"

#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

using namespace plimor;
using namespace Qt::StringLiterals;

namespace {

// Builds a user with a fixed id and name, varying only the decorations and the orvane flag. The id
// "7" is the one userCosmetics expects back from the live mark, so the two must change together.
User userWith(JsonMap decorations, bool orvane = false)
{
    // The orvane flag sits in the nested flags map, not at the top of the record.
    JsonMap record{
        {u"id"_s, u"7"_s}, {u"display_name"_s, u"Ana Souza"_s}, {u"flags"_s, JsonMap{{u"orvane"_s, orvane}}}};
    // An empty map leaves the key out altogether, so the rows without decorations test a record
    // that has no such key.
    if (!decorations.isEmpty())
        record.insert(u"decorations"_s, decorations);
    return User(record);
}

// Walks up the parent chain, starting with the widget itself, so a widget counts as within itself.
// A null widget, which is what childAt gives where it hits nothing, skips the loop and returns
// false.
bool within(QWidget *widget, QWidget *ancestor)
{
    for (; widget; widget = widget->parentWidget())
        if (widget == ancestor)
            return true;
    return false;
}

} // namespace

// The context member lives as long as the test object and is shared by its slots: dark theme,
// English, and a translator that puts "T:" before the key, so a label shows which key was looked
// up. Tests that need another theme or change the translator build their own context, which keeps
// the shared one the same whatever order the slots run in.
class AvatarTest : public QObject {
    Q_OBJECT

    PlimorContext context{nullptr, [](const QString &key) { return u"T:"_s + key; },
                          &plimorTheme(Brightness::dark, u"en"_s, false)};

private Q_SLOTS:
    // The rows fix the rule: the first user-perceived character of each of the first two words, in
    // upper case. Runs of blanks count as one gap, a third word is ignored, and a name with no
    // words gives an empty string.
    void initials_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("initials");
        QTest::newRow("two words") << u"ana souza"_s << u"AS"_s;
        QTest::newRow("three words, runs of blanks") << u"  ana   maria\t souza "_s << u"AM"_s;
        QTest::newRow("one word") << u"plimor"_s << u"P"_s;
        // One visible character may be several code points: this emoji is three joined by a
        // zero-width joiner, and the flag below is a pair of regional indicators. Taking the first
        // QChar would cut either of them in half.
        QTest::newRow("emoji with joiners") << u"👩‍💻 dev"_s << u"👩‍💻D"_s;
        QTest::newRow("flag") << u"🇧🇷 time"_s << u"🇧🇷T"_s;
        // The accent is a separate code point after the e. It must stay with its letter and is not
        // composed into a single character, so the expected text keeps the two apart.
        QTest::newRow("combining mark") << u"e\u0301lia zo"_s << u"E\u0301Z"_s;
        QTest::newRow("cjk") << u"山田 太郎"_s << u"山太"_s;
        QTest::newRow("empty") << QString() << QString();
        QTest::newRow("blanks only") << u" \t \n "_s << QString();
    }
    // Asks both the free function and the widget, so that the two cannot drift apart.
    void initials()
    {
        QFETCH(QString, name);
        QFETCH(QString, initials);
        QCOMPARE(avatarInitials(name), initials);
        QCOMPARE(Avatar(context, {.name = name}).initials(), initials);
    }

    // The rows fit four colours chosen by remainder: 5 falls on 1, and 1027 = 4 * 256 + 3 falls on
    // 3. The colours are written as 0xAARRGGBB, the layout of the QRgb that rgba() returns.
    void hueColours_data()
    {
        QTest::addColumn<int>("hue");
        QTest::addColumn<uint>("colour");
        QTest::newRow("lime") << 0 << 0xFFEFFF91u;
        QTest::newRow("5 is aqua") << 5 << 0xFF8CE9E0u;
        QTest::newRow("mint") << 2 << 0xFF91E3ACu;
        QTest::newRow("large sum") << 1027 << 0xFFFFADA5u;
    }
    void hueColours()
    {
        QFETCH(int, hue);
        QFETCH(uint, colour);
        QCOMPARE(avatarHueColour(hue).rgba(), colour);
    }

    // The middle row gives 16 / 50 = 0.32. The same ratio would make 6.4 of 20 and 32 of 100, so
    // the outer rows show the limits, 12 and 26.
    void presenceSizes_data()
    {
        QTest::addColumn<qreal>("size");
        QTest::addColumn<qreal>("mark");
        QTest::newRow("small clamps up") << 20.0 << 12.0;
        QTest::newRow("middle") << 50.0 << 16.0;
        QTest::newRow("large clamps down") << 100.0 << 26.0;
    }
    void presenceSizes()
    {
        QFETCH(qreal, size);
        QFETCH(qreal, mark);
        QCOMPARE(presenceSymbolSize(size), mark);
        QWidget host;
        // The avatar is made with the host as its parent, and the checks below expect the mark to
        // be the host's child too, so the mark's geometry is in host coordinates.
        auto *avatar = new Avatar(context, {.name = u"a"_s, .size = size, .presence = u"online"_s}, &host);
        avatar->move(10, 10);
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        // The mark's right and bottom edges lie one pixel past the box.
        QCOMPARE(avatar->presence()->parentWidget(), &host);
        QCOMPARE(avatar->presence()->geometry().size(), QSizeF(mark, mark).toSize());
        // QRect::right() is the last column inside the rectangle, hence the + 1 on the left. For
        // size 50 the avatar's box runs from 10 to 10 + 52 = 62, and the mark must end at 63.
        QCOMPARE(avatar->presence()->geometry().right() + 1, 10 + qRound(size + 2) + 1);
    }

    // The colour column holds either a word that the test turns into a theme colour or, for idle,
    // the literal colour. Two labels are worth noting: offline uses the key offlineStatus, and an
    // unknown status is itself used as the key while taking the muted colour.
    void presenceLabelsAndColours_data()
    {
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("label");
        QTest::addColumn<bool>("dark");
        QTest::addColumn<QString>("colour");
        for (bool dark : {true, false}) {
            const char *theme = dark ? "dark" : "light";
            QTest::addRow("online %s", theme) << u"online"_s << u"T:online"_s << dark << u"success"_s;
            QTest::addRow("idle %s", theme) << u"idle"_s << u"T:idle"_s << dark << (dark ? u"#f3c969"_s : u"#785600"_s);
            QTest::addRow("dnd %s", theme) << u"dnd"_s << u"T:dnd"_s << dark << u"error"_s;
            QTest::addRow("offline %s", theme) << u"offline"_s << u"T:offlineStatus"_s << dark << u"muted"_s;
            QTest::addRow("invisible %s", theme) << u"invisible"_s << u"T:invisible"_s << dark << u"muted"_s;
            QTest::addRow("unknown %s", theme) << u"away"_s << u"T:away"_s << dark << u"muted"_s;
        }
    }
    void presenceLabelsAndColours()
    {
        QFETCH(QString, status);
        QFETCH(QString, label);
        QFETCH(bool, dark);
        QFETCH(QString, colour);
        // Takes over the shared translator, so the "T:" labels hold while only the theme changes
        // with the row.
        PlimorContext themed(nullptr, context.translator(),
                             &plimorTheme(dark ? Brightness::dark : Brightness::light, u"en"_s, false));
        PresenceSymbol symbol(themed, status, 16);
        QCOMPARE(symbol.accessibleName(), label);
        // The words success, error and muted are no colour names to Qt, so for them this starts
        // out invalid and a branch below replaces it. Only idle's hex value is used as parsed
        // here.
        QColor expected(colour);
        if (colour == u"success")
            expected = themed.surfaces().success;
        else if (colour == u"error")
            expected = themed.colors().error;
        else if (colour == u"muted")
            expected = themed.colors().onSurfaceVariant;
        QCOMPARE(symbol.markColour(), expected);
    }

    // The symbol exists before the translator changes, so it has to look its label up again and
    // not keep the first text. The context is local because the test alters it.
    void presenceLabelFollowsTheLanguage()
    {
        PlimorContext local(
            nullptr, [](const QString &key) { return u"en:"_s + key; }, &plimorTheme(Brightness::dark, u"en"_s, false));
        PresenceSymbol symbol(local, u"offline"_s, 16);
        local.setTranslator([](const QString &key) { return u"ja:"_s + key; });
        QCOMPARE(symbol.accessibleName(), u"ja:offlineStatus"_s);
    }

    // Points are offsets from the centre in units of the mark radius.
    void presenceShapes_data()
    {
        QTest::addColumn<QString>("status");
        QTest::addColumn<QPointF>("at");
        QTest::addColumn<bool>("filled");
        // Y grows downwards, as in Qt's painting, so (0.4, -0.4) is the upper right. The two dnd
        // rows at 0.45 settle the direction of the slot: clear below the centre, filled beside it.
        QTest::newRow("online centre") << u"online"_s << QPointF(0, 0) << true;
        QTest::newRow("idle bitten at the upper right") << u"idle"_s << QPointF(0.4, -0.4) << false;
        QTest::newRow("idle lower left kept") << u"idle"_s << QPointF(-0.6, 0.5) << true;
        QTest::newRow("dnd slot at the centre") << u"dnd"_s << QPointF(0, 0) << false;
        QTest::newRow("dnd slot is upright") << u"dnd"_s << QPointF(0, 0.45) << false;
        QTest::newRow("dnd beside the slot") << u"dnd"_s << QPointF(0.45, 0) << true;
        QTest::newRow("offline hollow") << u"offline"_s << QPointF(0, 0) << false;
        QTest::newRow("offline ring") << u"offline"_s << QPointF(0.78, 0) << true;
        QTest::newRow("unknown is a ring") << u"away"_s << QPointF(0, 0.78) << true;
    }
    void presenceShapes()
    {
        QFETCH(QString, status);
        QFETCH(QPointF, at);
        QFETCH(bool, filled);
        // Starts fully transparent, so the alpha of a pixel tells whether the mark covered it,
        // whatever its colour.
        QImage image(100, 100, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        paintPresence(painter, QRectF(0, 0, 100, 100), status, Qt::red, std::nullopt);
        painter.end();
        // The mark's radius is 0.84 of half the box, here 42 pixels. The point (0.4, -0.4) becomes
        // (66.8, 33.2) and is read at pixel (67, 33).
        const qreal a = 0.84 * 50;
        const QPoint point = (QPointF(50, 50) + at * a).toPoint();
        // A threshold instead of full opacity leaves room for a little edge smoothing.
        QCOMPARE(qAlpha(image.pixel(point)) > 200, filled);
    }

    // Two sizes, so that the cosmetics' extent is shown to scale with the avatar while the
    // one-pixel margin stays fixed.
    void frameLayoutSizes_data()
    {
        QTest::addColumn<qreal>("size");
        QTest::newRow("40") << 40.0;
        QTest::newRow("80") << 80.0;
    }
    void frameLayoutSizes()
    {
        QFETCH(qreal, size);
        QWidget host;
        host.resize(300, 300);
        auto *layout =
            new AvatarFrameLayout(context, size, {.name = u"a b"_s}, {.frameArt = u"decor:frame_gold"_s}, &host);
        layout->move(100, 100);
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        // The layout adds one pixel on each side of the avatar: 40 gives a 42-pixel box with the
        // avatar at (1, 1).
        QCOMPARE(layout->sizeHint(), QSizeF(size + 2, size + 2).toSize());
        QCOMPARE(layout->avatar()->geometry().topLeft(), QPoint(1, 1));
        // The cosmetics reach an eighth past the avatar on every side, drawn
        // in the host so that the layout's own box does not cut them.
        QCOMPARE(layout->cosmetics()->parentWidget(), &host);
        // cosmeticsBox is relative to the layout, so it is shifted by the layout's position in the
        // host. For 40 the box is 50 wide and centred on 21, so it starts at -4, which is 96 in
        // the host.
        const QRectF expected = AvatarFrameLayout::cosmeticsBox(size).translated(100, 100);
        QCOMPARE(layout->cosmetics()->geometry(), expected.toAlignedRect());
        QCOMPARE(expected.width(), 1.25 * size);
        QCOMPARE(expected.center(), QPointF(100 + 1 + size / 2, 100 + 1 + size / 2));
        // The cosmetics are a sibling of the layout, not a child, so Qt does not carry them along.
        // Moving only the layout shows that they follow it.
        layout->move(20, 30);
        QCOMPARE(layout->cosmetics()->geometry().topLeft(),
                 AvatarFrameLayout::cosmeticsBox(size).translated(20, 30).toAlignedRect().topLeft());
    }

    // Only built-in animated art with hover motion needs the pointer. The other rows change one
    // thing at a time: a still frame, motion that always runs, no art, and a picture from an
    // address.
    void pointerPassesThroughUnlessHoverArt_data()
    {
        QTest::addColumn<QString>("art");
        QTest::addColumn<DecorMotion>("motion");
        QTest::addColumn<bool>("artTakesPointer");
        QTest::newRow("still frame") << u"decor:frame_gold"_s << DecorMotion::always << false;
        QTest::newRow("animated, always") << u"decor:frame_anim_halo"_s << DecorMotion::always << false;
        QTest::newRow("animated, hover") << u"decor:frame_anim_halo"_s << DecorMotion::hover << true;
        QTest::newRow("painted frame") << QString() << DecorMotion::hover << false;
        QTest::newRow("picture") << u"https://cdn.example/static/decor/x.png"_s << DecorMotion::hover << false;
    }
    void pointerPassesThroughUnlessHoverArt()
    {
        QFETCH(QString, art);
        QFETCH(DecorMotion, motion);
        QFETCH(bool, artTakesPointer);
        QWidget host;
        host.resize(200, 200);
        auto *layout =
            new AvatarFrameLayout(context, 80, {.name = u"a b"_s}, {.frameArt = art, .motion = motion}, &host);
        // With size 80 the avatar starts at 61 and the cosmetics span 51 to 151. So (100, 100)
        // lies on both, while (54, 100) lies on the cosmetics but left of the layout, which starts
        // at 60.
        layout->move(60, 60);
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        // childAt passes over widgets that are transparent for mouse events, so it finds what a
        // real pointer would reach.
        QWidget *hit = host.childAt(100, 100);
        QCOMPARE(within(hit, layout->cosmetics()), artTakesPointer);
        QCOMPARE(within(hit, layout->avatar()), !artTakesPointer);
        // Past the avatar's edge, only hover art is there to hit.
        QCOMPARE(host.childAt(54, 100) != nullptr, artTakesPointer);
    }

    // Hover motion has to start when the pointer enters the art and stop when it leaves.
    void hoverArtMovesOnlyUnderThePointer()
    {
        QWidget host;
        host.resize(200, 200);
        auto *layout =
            new AvatarFrameLayout(context, 80, {.name = u"a b"_s},
                                  {.frameArt = u"decor:frame_anim_halo"_s, .motion = DecorMotion::hover}, &host);
        layout->move(60, 60);
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        // The frame is the only layer here, as no effect is given. The pointer is checked before
        // use because a layer need not have built-in art.
        DecorArt *art = layout->cosmetics()->layers().first()->decorArt();
        QVERIFY(art);
        QVERIFY(!art->animation().isAnimating());
        // Mouse moves reach the art through the event loop, so the checks after them retry. The
        // second point, (5, 5), is well outside the cosmetics, which begin at 51.
        QTest::mouseMove(&host, QPoint(100, 100));
        QTRY_VERIFY(art->animation().isAnimating());
        QTest::mouseMove(&host, QPoint(5, 5));
        QTRY_VERIFY(!art->animation().isAnimating());
    }

    // The forms column lists the expected layers in order, each AvatarFrame::Form as an int.
    void userCosmetics_data()
    {
        QTest::addColumn<JsonMap>("decorations");
        QTest::addColumn<bool>("orvane");
        QTest::addColumn<bool>("framed");
        QTest::addColumn<bool>("ring");
        QTest::addColumn<QList<int>>("forms");
        using F = AvatarFrame::Form;
        QTest::newRow("frame and another effect")
            << JsonMap{{u"frame"_s, u"frame_gold"_s}, {u"effect"_s, u"effect_hearts"_s}} << false << true << false
            << QList<int>{int(F::builtIn), int(F::builtIn)};
        // An effect with the same id as the frame must not be drawn a second time, so one layer is
        // expected.
        QTest::newRow("frame and the same effect")
            << JsonMap{{u"frame"_s, u"frame_gold"_s}, {u"effect"_s, u"frame_gold"_s}} << false << true << false
            << QList<int>{int(F::builtIn)};
        QTest::newRow("effect alone") << JsonMap{{u"effect"_s, u"effect_hearts"_s}} << false << true << false
                                      << QList<int>{int(F::builtIn)};
        QTest::newRow("unknown frame id is painted")
            << JsonMap{{u"frame"_s, u"mystery_frame"_s}} << false << true << false << QList<int>{int(F::painted)};
        // The plan's ring stands in for a missing decoration. The next row adds a frame, and the
        // ring gives way to it.
        QTest::newRow("paid plan, no decoration") << JsonMap() << true << false << true << QList<int>{};
        QTest::newRow("paid plan with a decoration")
            << JsonMap{{u"frame"_s, u"frame_gold"_s}} << true << true << false << QList<int>{int(F::builtIn)};
        QTest::newRow("nothing") << JsonMap() << false << false << false << QList<int>{};
    }
    void userCosmetics()
    {
        QFETCH(JsonMap, decorations);
        QFETCH(bool, orvane);
        QFETCH(bool, framed);
        QFETCH(bool, ring);
        QFETCH(QList<int>, forms);
        QWidget host;
        auto *avatar = new UserAvatar(context, userWith(decorations, orvane), 48, u"idle"_s, std::nullopt, &host);
        // 48 plus the one-pixel margin on each side. The size is the same with and without a
        // frame, since cosmetics reach past the box without enlarging it.
        QCOMPARE(avatar->sizeHint(), QSize(50, 50));
        QCOMPARE(avatar->frameLayout() != nullptr, framed);
        QCOMPARE(avatar->avatar()->options().ring, ring);
        QCOMPARE(avatar->liveMark()->userId(), u"7"_s);
        QCOMPARE(avatar->presence()->status(), u"idle"_s);
        // Without a frame layout the list stays empty, which is what the unframed rows expect, so
        // both cases share one comparison.
        QList<int> shown;
        if (avatar->frameLayout())
            for (AvatarFrame *layer : avatar->frameLayout()->cosmetics()->layers())
                shown << int(layer->form());
        QCOMPARE(shown, forms);
        if (framed) // drawn in the host, past the wrappers' edges
            QCOMPARE(avatar->frameLayout()->cosmetics()->parentWidget(), &host);
    }

    // The frame's layer re-raises itself whenever the avatar moves; the
    // presence mark must still end up on top of it.
    void presenceStaysOverTheFrame()
    {
        QWidget host;
        host.resize(200, 200);
        auto *avatar = new UserAvatar(context, userWith(JsonMap{{u"frame"_s, u"frame_gold"_s}}, false), 48, u"dnd"_s,
                                      std::nullopt, &host);
        host.show();
        // Both points differ from the starting position (0, 0) and from each other, so each pass
        // is a real move and makes the frame's layer raise itself again.
        for (const QPoint at : {QPoint(10, 10), QPoint(40, 30)}) {
            avatar->move(at);
            QWidget *frame = avatar->frameLayout()->cosmetics();
            QWidget *mark = avatar->presence();
            // Order in a child list says something about stacking only between siblings, so the
            // common parent is checked first.
            QCOMPARE(frame->parentWidget(), mark->parentWidget());
            // Qt paints sibling widgets in the order of this list, the last on top, and raise()
            // moves a widget to the end. The list is fetched again after each move for that
            // reason.
            const QObjectList order = host.children();
            QVERIFY2(order.indexOf(mark) > order.indexOf(frame), "the frame covers the presence mark");
        }
    }

    // A frame reaching past a wrapper that has no room for it goes up to the
    // first laid-out ancestor that holds it whole, its presence mark with
    // it; where none does (the next ancestor places its children itself),
    // it stays in the wrapper.
    void frameGoesWhereItIsWhole_data()
    {
        // For size 48 the frame is 60 wide and runs from -5 to 55 around the avatar's corner. With
        // the wrapper at (20, 20) that is 15 to 75 in the host, which fits; at (0, 0) it would
        // begin at -5, outside the host.
        QTest::addColumn<bool>("laidOut");
        QTest::addColumn<QPoint>("wrapperAt");
        QTest::addColumn<bool>("inHost");
        QTest::newRow("room in the host") << true << QPoint(20, 20) << true;
        QTest::newRow("host places by hand") << false << QPoint(20, 20) << false;
        QTest::newRow("no room in the host either") << true << QPoint(0, 0) << false;
    }
    void frameGoesWhereItIsWhole()
    {
        QFETCH(bool, laidOut);
        QFETCH(QPoint, wrapperAt);
        QFETCH(bool, inHost);
        QWidget host;
        host.resize(200, 200);
        // The layout stays empty and serves only to make the host a laid-out ancestor. The wrapper
        // is never added to it, so it keeps the position set below.
        if (laidOut)
            new QVBoxLayout(&host);
        auto *wrapper = new QWidget(&host);
        new QVBoxLayout(wrapper);
        // 50 by 50 is exactly the avatar's own size, so the wrapper never has room for the
        // 60-pixel frame.
        wrapper->setGeometry(QRect(wrapperAt, QSize(50, 50)));
        auto *avatar = new UserAvatar(context, userWith(JsonMap{{u"frame"_s, u"frame_gold"_s}}, false), 48, u"dnd"_s,
                                      std::nullopt, wrapper);
        avatar->move(0, 0);
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        QWidget *frame = avatar->frameLayout()->cosmetics();
        QCOMPARE(frame->parentWidget(), inHost ? &host : wrapper);
        QCOMPARE(avatar->presence()->parentWidget(), frame->parentWidget());
        if (inHost) {
            QVERIFY(host.rect().contains(frame->geometry()));
            // Shifting by the wrapper's position alone is enough because the avatar sits at (0, 0)
            // in it.
            QCOMPARE(frame->geometry(), AvatarFrameLayout::cosmeticsBox(48).translated(wrapperAt).toAlignedRect());
        }
    }

    void paintedVariantFollowsTheId()
    {
        // The hue of an id is the sum of its character codes, here 195, and the next line takes it
        // modulo 3.
        QCOMPARE(UserAvatar::decorationHue(u"ab"_s), 97 + 98);
        QCOMPARE(OrvaneAvatarFrame(UserAvatar::decorationHue(u"ab"_s), Qt::red, Qt::blue).variant(), 195 % 3);
        // In C++ -4 % 3 is -1, so a negative hue has to be wrapped into 0 to 2: -1 + 3 = 2.
        QCOMPARE(OrvaneAvatarFrame(-4, Qt::red, Qt::blue).variant(), 2);
        QCOMPARE(OrvaneAvatarFrame(3, Qt::red, Qt::blue).mainColour(), QColor(Qt::blue));
        QCOMPARE(OrvaneAvatarFrame(4, Qt::red, Qt::blue).mainColour(), QColor(Qt::red));
    }

    // The banner flag decides only for pictures. Built-in frames and empty art stay rings even
    // when a banner is asked for, and theme art becomes a banner without the flag. An address
    // whose file name is a built-in frame gives the built-in art, while an unknown built-in id is
    // treated as a picture.
    void decorationAvatarChoosesItsArt_data()
    {
        QTest::addColumn<QString>("art");
        QTest::addColumn<bool>("banner");
        QTest::addColumn<QString>("shown");
        QTest::newRow("built-in frame") << u"decor:frame_gold"_s << false << u"ring builtIn"_s;
        QTest::newRow("built-in frame asked as banner") << u"decor:frame_gold"_s << true << u"ring builtIn"_s;
        QTest::newRow("built-in frame by address")
            << u"https://cdn.example/static/decor/frame_gold.png"_s << false << u"ring builtIn"_s;
        QTest::newRow("built-in theme") << u"decor:theme_ocean"_s << false << u"banner builtIn"_s;
        QTest::newRow("theme picture") << u"https://cdn.example/static/decor/theme_lagoon-2.png"_s << false
                                       << u"banner picture"_s;
        QTest::newRow("frame picture") << u"https://cdn.example/static/decor/frame_new.png"_s << false
                                       << u"ring picture"_s;
        QTest::newRow("picture asked as banner") << u"https://cdn.example/art/x.png"_s << true << u"banner picture"_s;
        QTest::newRow("unknown built-in id") << u"decor:no_such_frame"_s << false << u"ring picture"_s;
        QTest::newRow("none") << QString() << false << u"ring painted"_s;
        QTest::newRow("none asked as banner") << QString() << true << u"ring painted"_s;
    }
    void decorationAvatarChoosesItsArt()
    {
        QFETCH(QString, art);
        QFETCH(bool, banner);
        QFETCH(QString, shown);
        DecorationAvatar avatar(context, {.name = u"ana"_s, .art = art, .size = 80, .banner = banner});
        QString found;
        if (avatar.isBanner()) {
            // A banner with neither kind of art gives "banner ?", which no row expects, so it
            // fails the comparison instead of passing unnoticed.
            found = avatar.bannerArt()       ? u"banner builtIn"_s
                    : avatar.bannerPicture() ? u"banner picture"_s
                                             : u"banner ?"_s;
        } else {
            const QList<AvatarFrame *> layers = avatar.cosmetics()->layers();
            // No effect is set, so one layer is expected. The check also stops the slot before
            // first() could be called on an empty list.
            QCOMPARE(layers.size(), 1);
            // Indexed by the value of AvatarFrame::Form, so the strings must stand in the order of
            // that enum and change with it.
            static const char *forms[] = {"builtIn", "picture", "painted"};
            found = u"ring "_s + QLatin1String(forms[int(layers.first()->form())]);
        }
        QCOMPARE(found, shown);
    }

    // Banner and ring both take a square of 1.25 * 80 = 100, so they line up when shown side by
    // side.
    void decorationAvatarGeometry()
    {
        DecorationAvatar banner(context, {.name = u"ana"_s, .art = u"decor:theme_ocean"_s, .size = 80});
        QCOMPARE(banner.sizeHint(), QSize(100, 100));
        QCOMPARE(banner.bannerBox(), QRectF(0, 8, 100, 56));
        // The avatar shrinks to 49.6 and starts at 40, within the banner's span of 8 to 64, so it
        // overlaps the banner's lower part.
        QCOMPARE(banner.avatar()->options().size, 0.62 * 80);
        QCOMPARE(banner.avatar()->y(), 40);

        DecorationAvatar ring(
            context, {.name = u"ana"_s, .art = u"decor:frame_gold"_s, .effect = u"decor:effect_hearts"_s, .size = 80});
        QCOMPARE(ring.sizeHint(), QSize(100, 100));
        // The ring keeps the avatar at its full 80, centred in the 100-pixel square: (100 - 80) /
        // 2 = 10. The effect adds a second layer in the same box.
        QCOMPARE(ring.avatar()->pos(), QPoint(10, 10));
        QCOMPARE(ring.cosmetics()->geometry(), QRect(0, 0, 100, 100));
        QCOMPARE(ring.cosmetics()->layers().size(), 2);
    }

    void profileArt()
    {
        const User user = userWith(JsonMap{{u"frame"_s, u"frame_gold"_s}, {u"effect"_s, u"effect_hearts"_s}});
        // The last argument is an id the effect is compared with: the effect's art comes back only
        // when its own id differs. An effect id that is not built in gives an empty string as
        // well.
        QCOMPARE(profileExtraEffectArt(context, user, u"frame_gold"_s), u"decor:effect_hearts"_s);
        QCOMPARE(profileExtraEffectArt(context, user, u"effect_hearts"_s), QString());
        const User unknown = userWith(JsonMap{{u"effect"_s, u"mystery"_s}});
        QCOMPARE(profileExtraEffectArt(context, unknown, QString()), QString());

        // Holds the banner for the length of the slot and deletes it at the end.
        std::unique_ptr<QWidget> theme(profileThemeBanner(context, Json(JsonMap{{u"theme"_s, u"theme_ocean"_s}})));
        QVERIFY(qobject_cast<DecorArt *>(theme.get()));
        QCOMPARE(qobject_cast<DecorArt *>(theme.get())->motion(), DecorMotion::always);
        // An unknown theme, a value that is not a map and an empty value each give no widget, so
        // callers must be ready for null.
        QVERIFY(!profileThemeBanner(context, Json(JsonMap{{u"theme"_s, u"mystery"_s}})));
        QVERIFY(!profileThemeBanner(context, Json(u"not a map"_s)));
        QVERIFY(!profileThemeBanner(context, Json()));
    }

    // The paid plan's ring sits on the disc's edge: it must stand out from
    // the ground outside it and from whatever lies just inside it, on every
    // disc colour and in both themes.
    void theRingStandsOutOnDiscAndGround_data()
    {
        // Hues 0 to 3 reach each disc colour once, as larger ones wrap round to these.
        QTest::addColumn<bool>("dark");
        QTest::addColumn<int>("hue");
        for (bool dark : {true, false})
            for (int hue = 0; hue < 4; ++hue)
                QTest::addRow("%s, hue %d", dark ? "dark" : "light", hue) << dark << hue;
    }
    void theRingStandsOutOnDiscAndGround()
    {
        QFETCH(bool, dark);
        QFETCH(int, hue);
        const PlimorTheme &theme = plimorTheme(dark ? Brightness::dark : Brightness::light, u"en"_s, false);
        PlimorContext themed(nullptr, {}, &theme);
        Avatar avatar(themed, Avatar::Options{.name = u"Ana Lima"_s, .size = 40, .hue = hue, .ring = true});
        // The avatar is never shown, so nothing else would give it its size before it is rendered.
        avatar.resize(avatar.sizeHint());
        QImage drawn(avatar.size(), QImage::Format_ARGB32_Premultiplied);
        // The ground is painted first, and render is asked for children only, without the window
        // background, so the theme's colour stays visible around the disc.
        drawn.fill(theme.scaffoldBackground);
        avatar.render(&drawn, QPoint(), QRegion(), QWidget::DrawChildren);
        // Along the middle row: the ring's stroke, then what lies inside it.
        const int y = drawn.height() / 2;
        const QColor ring = drawn.pixelColor(1, y);
        const QColor inside = drawn.pixelColor(3, y);
        QVERIFY2(contrastRatio(ring, theme.scaffoldBackground) >= 3,
                 qPrintable(ring.name() + u" on "_s + theme.scaffoldBackground.name()));
        QVERIFY2(contrastRatio(ring, inside) >= 3, qPrintable(ring.name() + u" beside "_s + inside.name()));
    }

    // The avatar's circle, with a picture (clear in parts, so that the disc
    // shows through) or initials only: smooth-edged and over its hue, with
    // nothing outside, and drawn without any effect that would render the
    // avatar again whenever something over it repaints.
    void roundAvatarOverItsDisc_data()
    {
        QTest::addColumn<QString>("picture");
        QTest::newRow("picture") << u"asset:assets/brand/orvane-mascot.svg"_s;
        QTest::newRow("initials") << QString();
    }
    void roundAvatarOverItsDisc()
    {
        QFETCH(QString, picture);
        const qreal size = 64;
        const int hue = 2;
        Avatar avatar(context, Avatar::Options{.name = u"Ana Lima"_s, .imageUrl = picture, .size = size, .hue = hue});
        avatar.resize(avatar.sizeHint());
        // The picture may finish loading after the constructor returns. Rendering earlier would
        // compare a disc without its picture.
        if (!picture.isEmpty())
            QTRY_COMPARE(avatar.image()->phase(), PlimorImage::Phase::loaded);
        for (QWidget *part : avatar.findChildren<QWidget *>())
            QVERIFY(!part->graphicsEffect());
        // A colour far from the disc's, so anything drawn outside the circle, or left undrawn
        // inside it, shows up in the comparison.
        const QColor backdrop(Qt::magenta);
        QImage drawn(avatar.size(), QImage::Format_ARGB32_Premultiplied);
        drawn.fill(backdrop);
        avatar.render(&drawn, QPoint(), QRegion(), QWidget::DrawChildren);

        // What the avatar should look like: the disc, then the picture
        // filling it, inside the circle.
        QImage expected(avatar.size(), QImage::Format_ARGB32_Premultiplied);
        expected.fill(backdrop);
        {
            // The inner block ends the painter before the reference's pixels are read.
            QPainter painter(&expected);
            QPainterPath circle;
            circle.addEllipse(QRectF(0, 0, size, size));
            painter.setClipPath(circle);
            // The disc comes first because the picture is clear in parts and lets it through.
            painter.fillRect(QRectF(0, 0, size, size), avatarHueColour(hue));
            if (!picture.isEmpty()) {
                const QImage shown = avatar.image()->image();
                // Scaled until the shorter side fills the circle's box, with the rest cut off by
                // the clip. A 100 by 200 picture would become 64 by 128 and, once centred, start
                // at y = -32.
                QSizeF fitted = QSizeF(shown.size()).scaled(QSizeF(size, size), Qt::KeepAspectRatioByExpanding);
                QRectF target(QPointF(), fitted);
                target.moveCenter(QPointF(size / 2, size / 2));
                painter.setRenderHint(QPainter::SmoothPixmapTransform);
                painter.drawImage(target, shown);
            }
        }
        if (picture.isEmpty()) {
            // The initials, which the reference leaves out, stand in the
            // middle: only the disc's ring is compared.
            const QPointF centre(size / 2, size / 2);
            // Pixels within 64 / 2 - 12 = 20 of the centre are overwritten with the reference, so
            // they cannot count as different. Half a pixel is added to measure from pixel centres.
            for (int y = 0; y < drawn.height(); ++y)
                for (int x = 0; x < drawn.width(); ++x)
                    if (QLineF(centre, QPointF(x + 0.5, y + 0.5)).length() < size / 2 - 12)
                        drawn.setPixel(x, y, expected.pixel(x, y));
        }
        // Differing pixels are counted, not stopped at, so a failure reports how many there are.
        int apart = 0;
        const QPointF centre(size / 2, size / 2);
        for (int y = 0; y < drawn.height(); ++y)
            for (int x = 0; x < drawn.width(); ++x) {
                // The circle's edge is smoothed here and cut hard in the
                // reference.
                if (std::abs(QLineF(centre, QPointF(x + 0.5, y + 0.5)).length() - size / 2) < 1.5)
                    continue;
                const QColor a = drawn.pixelColor(x, y);
                const QColor b = expected.pixelColor(x, y);
                // A difference of up to 3 in a channel is let through, which allows for rounding
                // in scaling and blending.
                if (std::max({std::abs(a.red() - b.red()), std::abs(a.green() - b.green()),
                              std::abs(a.blue() - b.blue())}) > 3)
                    ++apart;
            }
        QCOMPARE(apart, 0);
        // Smooth edges: a pixel the rim crosses at an angle is neither the
        // disc nor the backdrop.
        const QColor rim = drawn.pixelColor(54, 9);
        // The centre of pixel (54, 9) is 22.5 right of and 22.5 above the circle's centre, a
        // distance of about 31.8, so the rim of radius 32 runs through it. A hard-cut circle would
        // leave one of the two plain colours there.
        QVERIFY2(rim != backdrop && rim != avatarHueColour(hue), qPrintable(rim.name()));
    }
};

// The moc include has to follow because a class with Q_OBJECT is defined in this .cpp. It supplies
// the meta-object through which QTest::qExec finds the private slots.
PLIMOR_UI_TEST_MAIN(AvatarTest)
#include "tst_avatar.moc"
