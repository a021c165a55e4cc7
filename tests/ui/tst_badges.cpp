// The marks of trust and the branded panel: who gets the verified-age mark
// and at what size, the seal's drawing and where it sits on a server icon,
// name and banner, and the brand surface's colours and wings.
#include "support/ui_test.h"
#include "ui/decor/recording_paint_device.h"
#include "ui/kit/brand/brand_surface.h"
#include "ui/kit/controls/official_badge.h"
#include "ui/kit/controls/verified_adult_badge.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/kit/theme/plimor_surfaces.h"
#include "ui/kit/tips/p_tip.h"

#include <QAccessible>
#include <QLayout>
#include <QPainter>

using namespace plimor;
using namespace Qt::StringLiterals;

namespace {

// QColor reads the number as a QRgb, 0xAARRGGBB, which gives red 16, green 21 and blue 43. This
// constructor ignores the alpha byte and makes the colour opaque.
const QColor sealInk(0xFF10152B);

// The record needs both the age group and the flag, since the mark is not shown for one without
// the other.
User verifiedAdult()
{
    JsonMap record;
    record.insert(u"id"_s, u"7"_s);
    record.insert(u"age_group"_s, u"adult"_s);
    JsonMap flags;
    flags.insert(u"verified_adult"_s, true);
    record.insert(u"flags"_s, flags);
    return User(record);
}

// Puts the key in angle brackets, so a test can tell text that went through the translator, such
// as "<ageVerifiedBadge>", from text that was used as passed.
TranslateFunction labels()
{
    return [](const QString &key) { return u"<"_s + key + u">"_s; };
}

// The distance allowed is absolute. qFuzzyCompare() works relative to the values and is of no use
// when one of them is zero, as the gradient's start may be.
bool near(QPointF a, QPointF b)
{
    return std::abs(a.x() - b.x()) < 1e-6 && std::abs(a.y() - b.y()) < 1e-6;
}

// Indexes count path elements and not curves: a move or a line is one element and a cubic curve is
// three, so after a move the first curve ends at index 3.
QPointF at(const QPainterPath &path, int index)
{
    const QPainterPath::Element element = path.elementAt(index);
    return {element.x, element.y};
}

// A painter left with another transform gives an empty list, so the caller's check for three calls
// fails. The device of 100 by 100 has room for the largest seal tested, 48.
QList<PaintCall> recordSeal(qreal size)
{
    RecordingPaintDevice device(QSize(100, 100));
    QPainter painter(&device);
    const QTransform before = painter.transform();
    detail::SealPainter::paint(painter, QSizeF(size, size));
    // The canvas is left as it was found.
    if (painter.transform() != before)
        return {};
    painter.end();
    return device.calls();
}

// The device takes the panel's size in whole pixels, while the wings are still given the exact
// size, from which their corner and span are worked out.
QList<PaintCall> recordWings(const detail::OrvaneWings &wings, QSizeF panel)
{
    RecordingPaintDevice device(panel.toSize());
    QPainter painter(&device);
    wings.paint(painter, panel);
    painter.end();
    return device.calls();
}

} // namespace

// Where a test needs a context it declares it before the widgets that are given it, so at the end
// of the function the widgets are destroyed first. Keep that order in new tests.
class BadgesTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void verifiedBadgeShowsOnlyForVerifiedAdults_data()
    {
        QTest::addColumn<QString>("ageGroup"); // empty: the record has none
        QTest::addColumn<bool>("verified");
        QTest::addColumn<bool>("shows");
        QTest::newRow("verified adult") << u"adult"_s << true << true;
        QTest::newRow("unverified adult") << u"adult"_s << false << false;
        QTest::newRow("teen with the flag") << u"teen"_s << true << false;
        QTest::newRow("no age group with the flag") << QString() << true << false;
    }

    void verifiedBadgeShowsOnlyForVerifiedAdults()
    {
        QFETCH(QString, ageGroup);
        QFETCH(bool, verified);
        QFETCH(bool, shows);
        JsonMap record;
        record.insert(u"id"_s, u"7"_s);
        if (!ageGroup.isEmpty())
            record.insert(u"age_group"_s, ageGroup);
        JsonMap flags;
        flags.insert(u"verified_adult"_s, verified);
        record.insert(u"flags"_s, flags);
        const User user(record);
        PlimorContext context(nullptr, labels());
        VerifiedAdultBadge badge(context, user, 14);
        QCOMPARE(badge.showing(), shows);
        QCOMPARE(badge.sizeHint().isEmpty(), !shows);
        // Without the mark the badge takes no place in its name's row.
        QWidget row;
        // The row is never shown, so isVisible() would be false either way. isVisibleTo() tells
        // whether the badge would show along with its row, which is what decides whether the row's
        // layout leaves room for it.
        QCOMPARE((new VerifiedAdultBadge(context, user, 14, &row))->isVisibleTo(&row), shows);
        QCOMPARE(badge.accessibleName(), shows ? u"<ageVerifiedBadge>"_s : QString());
        QCOMPARE(badge.findChild<PTip *>() != nullptr, shows);
        if (shows)
            QCOMPARE(badge.findChild<PTip *>()->message(), u"<ageVerifiedBadge>"_s);
    }

    void verifiedBadgeGrowsWithTheText_data()
    {
        QTest::addColumn<qreal>("size");
        QTest::addColumn<qreal>("textFactor");
        QTest::addColumn<qreal>("glyph");
        QTest::addColumn<int>("width");
        // 14 * 1.2 is 16.8, and the width takes it as 17 whole pixels plus the 8 that stand beside
        // the glyph at each text size.
        QTest::newRow("14 at 1.2") << 14.0 << 1.2 << 16.8 << 17 + 8;
        QTest::newRow("14 at 1.0") << 14.0 << 1.0 << 14.0 << 14 + 8;
        QTest::newRow("20 at 0.9") << 20.0 << 0.9 << 18.0 << 18 + 8;
    }

    void verifiedBadgeGrowsWithTheText()
    {
        QFETCH(qreal, size);
        QFETCH(qreal, textFactor);
        QFETCH(qreal, glyph);
        QFETCH(int, width);
        PlimorContext context(nullptr, labels());
        VerifiedAdultBadge badge(context, verifiedAdult(), size);
        // The scaler changes after the badge was made, so a badge that read it once in its
        // constructor would keep its old size here.
        context.setTextScaler(PTextScaler(1.0, textFactor));
        QVERIFY(qFuzzyCompare(badge.glyphSize(), glyph));
        QCOMPARE(badge.sizeHint().width(), width);
    }

    void verifiedBadgeFollowsTheLanguage()
    {
        PlimorContext context(nullptr, labels());
        VerifiedAdultBadge badge(context, verifiedAdult(), 14);
        // The translator is replaced after the badge was made. Its accessible name and its tip
        // both hold translated text, and both have to be renewed.
        context.setTranslator([](const QString &key) { return u"pt:"_s + key; });
        QCOMPARE(badge.accessibleName(), u"pt:ageVerifiedBadge"_s);
        QCOMPARE(badge.findChild<PTip *>()->message(), u"pt:ageVerifiedBadge"_s);
    }

    void sealIsDrawnOnItsGrid_data()
    {
        QTest::addColumn<qreal>("size");
        QTest::newRow("18") << 18.0;
        QTest::newRow("22") << 22.0;
        QTest::newRow("48") << 48.0;
    }

    // The seal is three calls in a fixed order: the filled outline, its edge and the check mark.
    // Another order would let the fill cover the lines drawn before it.
    void sealIsDrawnOnItsGrid()
    {
        QFETCH(qreal, size);
        const QList<QPointF> outline{
            {12, 1.5},   {15.2, 3.1},  {18.8, 3.5},  {20.3, 6.8}, {22.5, 9.6}, {21.7, 13.1}, {22, 16.7},
            {19, 18.7},  {16.8, 21.5}, {13.2, 21.5}, {9.8, 22.5}, {6.9, 20.3}, {3.5, 19},    {3, 15.4},
            {1.5, 12.2}, {3, 8.9},     {3.5, 5.3},   {6.9, 4},    {9.8, 1.8},
        };
        // The points are given on a grid of 24 units, and k turns them into pixels: at size 48 it
        // is 2, so the top point (12, 1.5) lands at (24, 3). At 22 it is no whole number, hence
        // the comparisons with a tolerance.
        const qreal k = size / 24;
        const QList<PaintCall> calls = recordSeal(size);
        QCOMPARE(calls.size(), 3);

        const PaintCall &fill = calls[0];
        QVERIFY(fill.filled() && !fill.stroked());
        for (int i = 0; i < outline.size(); ++i)
            QVERIFY2(near(at(fill.shape, i), outline[i] * k), qPrintable(u"outline point %1"_s.arg(i)));
        const QGradient *gradient = fill.brush.gradient();
        QVERIFY(gradient && gradient->type() == QGradient::LinearGradient);
        // The type was checked on the line before, which is what allows this cast down from
        // QGradient.
        const auto *linear = static_cast<const QLinearGradient *>(gradient);
        // The gradient spans the whole grid, in the grid's own units.
        QCOMPARE(fill.transform.map(linear->start()), QPointF(0, 0));
        QVERIFY(near(fill.transform.map(linear->finalStop()), QPointF(size, size)));
        QCOMPARE(linear->spread(), QGradient::PadSpread);
        QCOMPARE(linear->stops(), (QGradientStops{{0, QColor(0xFF8CE9E0)}, {1, QColor(0xFFEFFF91)}}));

        const PaintCall &edge = calls[1];
        QVERIFY(edge.stroked() && !edge.filled());
        QCOMPARE(edge.pen.color(), sealInk);
        // The shapes are compared in pixels directly, while a pen's width is in the painter's own
        // units and has to be multiplied by the scale in m11(). At size 48 the edge is 2.4 pixels
        // wide and the check mark 5.
        QVERIFY(qFuzzyCompare(edge.pen.widthF() * edge.transform.m11(), 1.2 * k));
        QVERIFY(near(at(edge.shape, 0), outline[0] * k));

        const PaintCall &check = calls[2];
        QVERIFY(check.stroked() && !check.filled());
        QCOMPARE(check.shape.elementCount(), 3);
        QVERIFY(near(at(check.shape, 0), QPointF(7.5, 12) * k));
        QVERIFY(near(at(check.shape, 1), QPointF(10.7, 15.2) * k));
        QVERIFY(near(at(check.shape, 2), QPointF(16.7, 8.9) * k));
        QCOMPARE(check.pen.color(), sealInk);
        QVERIFY(qFuzzyCompare(check.pen.widthF() * check.transform.m11(), 2.5 * k));
        QCOMPARE(check.pen.capStyle(), Qt::RoundCap);
        QCOMPARE(check.pen.joinStyle(), Qt::RoundJoin);
    }

    void officialBadgeIsALabelledPicture()
    {
        PlimorContext context(nullptr, labels());
        // The label comes back without the brackets that labels() adds, so the badge uses it as
        // passed and does not translate it again.
        OfficialBadge badge(context, u"Official community"_s, 22);
        QCOMPARE(badge.size(), QSize(22, 22));
        QCOMPARE(badge.accessibleName(), u"Official community"_s);
        // Qt keeps this interface in its own cache, so the test must not delete it.
        QAccessibleInterface *node = QAccessible::queryAccessibleInterface(&badge);
        QVERIFY(node);
        QCOMPARE(node->role(), QAccessible::Graphic);
        QCOMPARE(node->text(QAccessible::Name), u"Official community"_s);
        QCOMPARE(badge.findChild<PTip *>()->message(), u"Official community"_s);
    }

    void avatarBadgeSitsOverTheCorner_data()
    {
        QTest::addColumn<bool>("official");
        QTest::addColumn<QSize>("box");
        // The seal reaches 2 pixels past the icon at the right and at the bottom, so a box of 40
        // grows to 42. Without a seal the box is the icon's own.
        QTest::newRow("official") << true << QSize(42, 42);
        QTest::newRow("not official") << false << QSize(40, 40);
    }

    void avatarBadgeSitsOverTheCorner()
    {
        QFETCH(bool, official);
        QFETCH(QSize, box);
        PlimorContext context(nullptr, labels());
        auto *icon = new QWidget;
        icon->setFixedSize(40, 40);
        OfficialAvatarBadge badge(context, official, u"Official"_s, icon);
        QCOMPARE(badge.sizeHint(), box);
        badge.resize(badge.sizeHint());
        badge.show();
        QVERIFY(QTest::qWaitForWindowExposed(&badge));
        QCOMPARE(icon->geometry(), QRect(0, 0, 40, 40));
        QCOMPARE(badge.badge() != nullptr, official);
        if (official) {
            // Its right and bottom edges lie 2 pixels past the icon's.
            const QRect seal = badge.badge()->geometry();
            QCOMPARE(seal.size(), QSize(18, 18));
            QCOMPARE(seal.right() - icon->geometry().right(), 2);
            QCOMPARE(seal.bottom() - icon->geometry().bottom(), 2);
        }
    }

    void guildNameKeepsTheSealWhenCut()
    {
        PlimorContext context(nullptr, labels());
        const QString name = u"The very long name of a community that never ends"_s;
        OfficialGuildName row(context, name, u"Official"_s, true, context.theme().text.titleMedium, 1);
        // heightForWidth() can give zero or less for a widget without such a height, and then 24
        // is used so that the row has a height at all. At 140 pixels the name cannot fit on its
        // one line.
        row.resize(140, row.heightForWidth(140) > 0 ? row.heightForWidth(140) : 24);
        row.show();
        QVERIFY(QTest::qWaitForWindowExposed(&row));
        QVERIFY(row.badge()->isVisible());
        QCOMPARE(row.badge()->width(), 18);
        QVERIFY(row.rect().contains(row.badge()->geometry()));
        const QStringList lines = row.shownLines();
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines.first().endsWith(u'…'), qPrintable(lines.first()));
        QVERIFY(lines.first() != name);
    }

    void guildNameWrapsUpToItsLines_data()
    {
        QTest::addColumn<int>("maxLines");
        QTest::addColumn<bool>("official");
        QTest::newRow("two lines, official") << 2 << true;
        QTest::newRow("two lines") << 2 << false;
    }

    // The name is too long for two lines of 160 pixels with or without the seal, so both rows end
    // in an ellipsis, and a null badge() goes with the unofficial one.
    void guildNameWrapsUpToItsLines()
    {
        QFETCH(int, maxLines);
        QFETCH(bool, official);
        PlimorContext context(nullptr, labels());
        OfficialGuildName row(context, u"<b>Name</b> of a community that goes on and on and on"_s, u"Official"_s,
                              official, context.theme().text.bodyMedium, maxLines);
        row.resize(160, 60);
        row.show();
        QVERIFY(QTest::qWaitForWindowExposed(&row));
        QCOMPARE(row.badge() != nullptr, official);
        const QStringList lines = row.shownLines();
        QCOMPARE(lines.size(), maxLines);
        // Shown as it is: markup stays text.
        QVERIFY(lines.first().startsWith(u"<b>"_s));
        QVERIFY(lines.last().endsWith(u'…'));
    }

    void bannerBadgeSitsInAPill_data()
    {
        QTest::addColumn<bool>("official");
        QTest::newRow("official") << true;
        QTest::newRow("not official") << false;
    }

    void bannerBadgeSitsInAPill()
    {
        QFETCH(bool, official);
        PlimorContext context(nullptr, labels());
        auto *banner = new QWidget;
        OfficialBannerBadge badge(context, u"Official"_s, banner, official);
        badge.resize(300, 100);
        badge.show();
        QVERIFY(QTest::qWaitForWindowExposed(&badge));
        QCOMPARE(banner->geometry(), QRect(0, 0, 300, 100));
        QCOMPARE(badge.pill() != nullptr, official);
        if (official) {
            // The pill is 32 wide, the seal's 22 and 5 on each side, and keeps 10 from the right
            // and bottom edges. In a banner of 300 by 100 it starts at (258, 58).
            QCOMPARE(badge.pill()->geometry(), QRect(300 - 10 - 32, 100 - 10 - 32, 32, 32));
            QCOMPARE(badge.badge()->geometry(), QRect(5, 5, 22, 22));
        }
    }

    void brandTintFollowsTheTheme_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<QColor>("tint");
        QTest::newRow("dark") << true << QColor(0xFFF3C969);
        QTest::newRow("light") << false << QColor(0xFF785600);
    }

    void brandTintFollowsTheTheme()
    {
        QFETCH(bool, dark);
        QFETCH(QColor, tint);
        const PlimorTheme &theme = plimorTheme(dark ? Brightness::dark : Brightness::light, u"en"_s, false);
        QCOMPARE(PBrandSurface::tint(theme), tint);
        const QColor card = PlimorSurfaces::ofTheme(theme).card;
        const QList<QColor> colours = PBrandSurface::colors(theme);
        QCOMPARE(colours.size(), 1);
        // Lays 4 % of the tint over 96 % of the card, one channel at a time. A tint of 120 over a
        // ground of 255 gives 4.8 + 244.8 = 249.6, which rounds to 250.
        const auto blend = [](int top, int ground) { return int(std::lround(top * 0.04 + ground * 0.96)); };
        QCOMPARE(colours.first(), QColor(blend(tint.red(), card.red()), blend(tint.green(), card.green()),
                                         blend(tint.blue(), card.blue())));
        PlimorContext context(nullptr, labels(), &theme);
        PBrandSurface surface(context, nullptr);
        QCOMPARE(surface.wings().colour.rgb(), tint.rgb());
        // rgb() leaves the alpha out of the comparison above, so it is checked here. The tolerance
        // allows for alpha kept in whole steps: the nearest to 0.08 in 255ths is 20, or 0.078.
        QVERIFY(qAbs(surface.wings().colour.alphaF() - 0.08) < 0.01);
    }

    void wingsStayInTheTopRightCorner_data()
    {
        QTest::addColumn<QSizeF>("panel");
        QTest::addColumn<qreal>("span");
        // The three rows fit the smallest of the panel's height, its width and 200: here the
        // height decides, then the 200, then the width.
        QTest::newRow("600 by 120") << QSizeF(600, 120) << 120.0;
        QTest::newRow("600 by 400") << QSizeF(600, 400) << 200.0;
        QTest::newRow("150 by 300") << QSizeF(150, 300) << 150.0;
    }

    void wingsStayInTheTopRightCorner()
    {
        QFETCH(QSizeF, panel);
        QFETCH(qreal, span);
        QCOMPARE(detail::OrvaneWings::span(panel), span);
        // Four different parts, the alpha below full, so that a swapped channel or a lost
        // transparency would show in the brush.
        const QColor colour(10, 20, 30, 40);
        const QList<PaintCall> calls = recordWings({colour}, panel);
        QCOMPARE(calls.size(), 2);
        const qreal v = span;
        // In the panel of 600 by 120, v is 120 and the origin is (516, -42), above the top edge.
        // The large wing's tip then lies at (588, 66) and its second curve ends at (516, -12).
        const QPointF origin(panel.width() - 0.7 * v, -0.35 * v);
        // The large wing: from the origin, its tip 0.6 v right and 0.9 v down.
        QVERIFY(near(at(calls[0].shape, 0), origin));
        QVERIFY(near(at(calls[0].shape, 3), origin + QPointF(0.6 * v, 0.9 * v)));
        QVERIFY(near(at(calls[0].shape, 6), origin + QPointF(0, 0.25 * v)));
        // The small one, mirrored and at 70 %, from a point just left and below.
        const QPointF second = origin + QPointF(-0.08 * v, 0.12 * v);
        QVERIFY(near(at(calls[1].shape, 0), second));
        // 0.42 and 0.63 are 70 % of the large wing's 0.6 and 0.9, and the minus sign mirrors the
        // wing. With v at 120 it runs from (506.4, -27.6) to (456, 48).
        QVERIFY(near(at(calls[1].shape, 3), second + QPointF(-0.42 * v, 0.63 * v)));
        for (const PaintCall &call : calls) {
            QVERIFY(call.filled() && !call.stroked());
            QCOMPARE(call.brush.color(), colour);
        }
    }

    void brandSurfacePaintsItsWingsAndInsetsTheChild_data()
    {
        QTest::addColumn<int>("padding");
        QTest::newRow("0") << 0;
        QTest::newRow("16") << 16;
        QTest::newRow("27") << 27;
    }

    void brandSurfacePaintsItsWingsAndInsetsTheChild()
    {
        QFETCH(int, padding);
        const PlimorTheme &theme = plimorTheme(Brightness::dark, u"en"_s, false);
        PlimorContext context(nullptr, labels(), &theme);
        auto *child = new QWidget;
        PBrandSurface surface(context, child, padding, 12);
        surface.resize(600, 120);
        // The child is hidden so that the picture shows the surface's own painting and nothing of
        // what lies on it.
        child->hide();
        const QImage picture = surface.grab().toImage();
        // This also rules out a scaled picture, so the coordinates read below are the widget's own
        // pixels.
        QCOMPARE(picture.size(), QSize(600, 120));
        const QColor ground = PBrandSurface::colors(theme).first();
        QCOMPARE(picture.pixelColor(100, 60).rgb(), ground.rgb());
        // Somewhere under the wings the tint shows through.
        const QColor underWing = picture.pixelColor(600 - 40, 30);
        QVERIFY2(underWing.rgb() != ground.rgb(), qPrintable(underWing.name()));
        child->show();
        // The surface itself is never shown, so its layout is run by hand. With a padding of 27
        // the child gets 546 by 66 at (27, 27).
        surface.layout()->activate();
        QCOMPARE(child->geometry(), QRect(0, 0, 600, 120).adjusted(padding, padding, -padding, -padding));
    }

    // An opaque child reaching into the corners is cut to the rounded
    // outline; away from the corners it shows whole.
    void brandSurfaceKeepsItsCornersOverAnOpaqueChild_data()
    {
        QTest::addColumn<int>("padding");
        QTest::newRow("no padding") << 0;
        QTest::newRow("2, inside the radius") << 2;
    }

    void brandSurfaceKeepsItsCornersOverAnOpaqueChild()
    {
        QFETCH(int, padding);
        const PlimorTheme &theme = plimorTheme(Brightness::dark, u"en"_s, false);
        PlimorContext context(nullptr, labels(), &theme);
        const QColor opaque(Qt::red);
        auto *child = new QWidget;
        // A plain child widget paints no background of its own. Without this the red would not
        // appear, and the corner checks would pass without testing the cut.
        child->setAutoFillBackground(true);
        QPalette palette = child->palette();
        palette.setColor(QPalette::Window, opaque);
        child->setPalette(palette);
        PBrandSurface surface(context, child, padding, 12);
        surface.resize(300, 100);
        const QImage picture = surface.grab().toImage();
        // The right and bottom sides come in by one pixel more: without padding the last corner is
        // (298, 98), where the child ends at (299, 99). The checks ask just that the pixel is not
        // pure red, so a blended edge pixel passes too.
        const QRect inner = QRect(0, 0, 300, 100).adjusted(padding, padding, -padding - 1, -padding - 1);
        for (const QPoint corner : {inner.topLeft(), inner.topRight(), inner.bottomLeft(), inner.bottomRight()})
            QVERIFY2(picture.pixelColor(corner).rgb() != opaque.rgb(), qPrintable(QDebug::toString(corner)));
        QCOMPARE(picture.pixelColor(150, 50).rgb(), opaque.rgb());
        // Close to the top edge but halfway along it, the child is still pure red. Cutting a whole
        // strip off the edge would fail here.
        QCOMPARE(picture.pixelColor(150, padding + 1).rgb(), opaque.rgb());
        // The surface grown: the cut follows the new corners.
        surface.resize(400, 160);
        const QImage grown = surface.grab().toImage();
        QVERIFY(grown.pixelColor(400 - padding - 1, 160 - padding - 1).rgb() != opaque.rgb());
        // This was the child's last pixel at the old size and now lies inside the larger one. An
        // outline kept from before the resize would still cut it away.
        QCOMPARE(grown.pixelColor(300 - padding - 1, 100 - padding - 1).rgb(), opaque.rgb());
    }
};

PLIMOR_UI_TEST_MAIN(BadgesTest)
#include "tst_badges.moc"
