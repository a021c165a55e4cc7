/*
 * Checks the theme layer: colours, surfaces, fonts, text sizes, motion, desktop appearance and the
 * context that hands them to widgets. Many tests get a theme from plimorTheme by brightness,
 * language, layout and contrast and compare its fields with fixed values, so a deliberate change
 * of a design value has to be made here too. The tests with a _data function run once for each row
 * it adds. The last test changes Qt's process-wide font substitutions and takes its entry out
 * again, so that other tests do not meet it.
 */
#include "support/ui_test.h"
#include "ui/kit/theme/colour_rules.h"
#include "ui/kit/theme/desktop_appearance.h"
#include "ui/kit/theme/fonts.h"
#include "ui/kit/theme/motion.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/kit/theme/plimor_surfaces.h"
#include "ui/kit/theme/plimor_theme.h"
#include "ui/kit/theme/text_scale.h"

#include <QFontDatabase>
#include <QFontInfo>

using namespace plimor;
using namespace std::chrono_literals;

class ThemeTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // A control that cannot be used must look it: its ink stands out from
    // what is under it clearly less than the working control's ink does.
    void disabledInkReadsAsDisabled_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<bool>("contrast");
        QTest::addColumn<QString>("style");
        // Two brightnesses, two contrasts and four styles give 16 rows, tagged for example "dark
        // icon" or "light contrast filled".
        for (bool dark : {true, false})
            for (bool contrast : {false, true})
                for (const char *style : {"filled", "outlined", "text", "icon"})
                    QTest::addRow("%s%s %s", dark ? "dark" : "light", contrast ? " contrast" : "", style)
                        << dark << contrast << QString::fromLatin1(style);
    }
    void disabledInkReadsAsDisabled()
    {
        QFETCH(bool, dark);
        QFETCH(bool, contrast);
        QFETCH(QString, style);
        const PlimorTheme &theme =
            plimorTheme(dark ? Brightness::dark : Brightness::light, u"en"_qs, false, {}, contrast);
        // The buttons are measured as if they stood on a card, so an ink without a background of
        // its own is judged against this colour.
        const QColor ground = theme.surfaces->card;
        QColor enabled, disabled, enabledGround = ground, disabledGround = ground;
        // For icon buttons only the inks are read, so both grounds stay the card.
        if (style == u"icon"_qs) {
            enabled = theme.iconButton.foreground;
            disabled = theme.iconButton.disabledForeground;
        } else {
            const ButtonStyle &button = style == u"filled"_qs     ? theme.filledButton
                                        : style == u"outlined"_qs ? theme.outlinedButton
                                                                  : theme.textButton;
            enabled = button.foreground;
            disabled = button.disabledForeground;
            // An invalid colour means that the button paints no background. A valid one may be
            // translucent, so it is blended onto the card first: the ratio is taken between
            // colours as they are seen.
            if (button.background.isValid())
                enabledGround = alphaBlend(button.background, ground);
            if (button.disabledBackground.isValid())
                disabledGround = alphaBlend(button.disabledBackground, ground);
        }
        // Each ink is blended onto its own ground, because a disabled button can change its
        // background as well as its ink.
        const qreal working = contrastRatio(alphaBlend(enabled, enabledGround), enabledGround);
        const qreal dimmed = contrastRatio(alphaBlend(disabled, disabledGround), disabledGround);
        // The factor is relative, not a fixed limit: a working ink at 7.5:1 allows the disabled
        // one 5:1 at most.
        QVERIFY2(working >= dimmed * 1.5,
                 qPrintable(u"enabled %1:1, disabled %2:1"_qs.arg(working, 0, 'f', 2).arg(dimmed, 0, 'f', 2)));
    }

    void surfaceTokensPerBrightness_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<QString>("token");
        QTest::addColumn<quint32>("argb");
        // The tag is built from the row's own values, such as "dark base", so a failure names the
        // brightness and the token.
        const auto row = [](bool dark, const char *token, quint32 value) {
            QTest::addRow("%s %s", dark ? "dark" : "light", token) << dark << QString::fromLatin1(token) << value;
        };
        row(true, "base", 0xFF10152B);
        row(true, "surface", 0xFF1A2241);
        row(true, "card", 0xFF202A48);
        row(true, "input", 0xFF12192F);
        row(true, "accentContainer", 0xFF354260);
        row(true, "success", 0xFF91E3AC);
        row(false, "base", 0xFFE4E9F4);
        row(false, "lowest", 0xFFE9EDF7);
        row(false, "raised", 0xFFFFFFFF);
        row(false, "highest", 0xFFE3E8F4);
        row(false, "outlineVariant", 0xFFBCC7DC);
        row(false, "success", 0xFF20623C);
    }
    void surfaceTokensPerBrightness()
    {
        QFETCH(bool, dark);
        QFETCH(QString, token);
        QFETCH(quint32, argb);
        const PlimorSurfaces &s = dark ? PlimorSurfaces::dark() : PlimorSurfaces::light();
        // A token that a row names but this table lacks yields a default QColor, whose rgba() is
        // opaque black. No row expects black, so a forgotten entry fails and does not pass
        // unnoticed.
        const QHash<QString, QColor> tokens{{u"base"_qs, s.base},
                                            {u"lowest"_qs, s.lowest},
                                            {u"surface"_qs, s.surface},
                                            {u"card"_qs, s.card},
                                            {u"raised"_qs, s.raised},
                                            {u"input"_qs, s.input},
                                            {u"highest"_qs, s.highest},
                                            {u"accentContainer"_qs, s.accentContainer},
                                            {u"outlineVariant"_qs, s.outlineVariant},
                                            {u"success"_qs, s.success}};
        // The packed value has alpha in its top byte, so a token that turned translucent fails
        // too.
        QCOMPARE(tokens.value(token).rgba(), argb);
    }

    void sameKeyGivesSameThemeAndContrastOnlyChangesOutline()
    {
        const PlimorTheme &a = plimorTheme(Brightness::dark, u"en"_qs, false);
        // The addresses are compared, not the contents: the same key has to return the same
        // object. The first reference is also used after another theme has been made, so a theme
        // must stay where it is once handed out.
        QCOMPARE(&plimorTheme(Brightness::dark, u"en"_qs, false), &a);
        const PlimorTheme &contrast = plimorTheme(Brightness::dark, u"en"_qs, false, {}, true);
        QVERIFY(&contrast != &a);
        // High contrast makes the outline opaque, while the normal theme has it at alpha 128 of
        // 255, about half. The RGB part is the same in both, and so are the primary and surface
        // colours.
        QCOMPARE(contrast.colors.outlineVariant.alphaF(), 1.0f);
        QCOMPARE(a.colors.outlineVariant.alpha(), 128);
        QCOMPARE(contrast.colors.outlineVariant.rgb(), a.colors.outlineVariant.rgb());
        QCOMPARE(contrast.colors.primary, a.colors.primary);
        QCOMPARE(contrast.colors.surface, a.colors.surface);
        // Card sides follow the scheme's outline variant, high contrast included.
        QCOMPARE(a.card.side, a.colors.outlineVariant);
        QCOMPARE(contrast.card.side, contrast.colors.outlineVariant);
    }

    void compactFollowsPhoneUnlessGiven()
    {
        // The third argument asks for the phone layout, the fourth for compactness. Left out,
        // compactness is the opposite of phone: false gives a compact theme, true a roomy one. A
        // given value wins, as the third check shows with false on a desktop. The mobile marker
        // follows the phone argument.
        QVERIFY(plimorTheme(Brightness::dark, u"en"_qs, false).compactDensity);
        QVERIFY(!plimorTheme(Brightness::dark, u"en"_qs, true).compactDensity);
        QVERIFY(!plimorTheme(Brightness::dark, u"en"_qs, false, false).compactDensity);
        QVERIFY(plimorTheme(Brightness::dark, u"en"_qs, true).mobileMarker);
        QVERIFY(!plimorTheme(Brightness::dark, u"en"_qs, false).mobileMarker);
    }

    void lightThemeKeepsTheLimeFilledButton()
    {
        const PlimorTheme &light = plimorTheme(Brightness::light, u"en"_qs, false);
        // The light scheme's primary is a dark tone, yet the filled button is pale with dark ink.
        // Its colours therefore cannot be taken from primary in this theme.
        QCOMPARE(light.colors.primary.rgba(), 0xFF785600u);
        QCOMPARE(light.filledButton.background.rgba(), 0xFFEFFF91u);
        QCOMPARE(light.filledButton.foreground.rgba(), 0xFF10152Bu);
        // The least height grows from 38 to 44 with the phone layout.
        QCOMPARE(light.filledButton.minHeight, 38.0);
        QCOMPARE(plimorTheme(Brightness::light, u"en"_qs, true).filledButton.minHeight, 44.0);
    }

    void textStylesPerLayout()
    {
        const PlimorTheme &desktop = plimorTheme(Brightness::dark, u"en"_qs, false);
        const PlimorTheme &phone = plimorTheme(Brightness::dark, u"en"_qs, true);
        QCOMPARE(desktop.text.headlineMedium.families.first(), u"Sora"_qs);
        // The layouts move in opposite directions: on a phone the small headline shrinks from 21
        // to 20, while body text grows from 15 to 16.
        QCOMPARE(desktop.text.headlineSmall.size, 21.0);
        QCOMPARE(phone.text.headlineSmall.size, 20.0);
        QCOMPARE(desktop.text.bodyMedium.size, 15.0);
        QCOMPARE(phone.text.bodyMedium.size, 16.0);
        QCOMPARE(desktop.text.bodySmall.color, desktop.colors.onSurfaceVariant);
        QCOMPARE(desktop.text.bodyMedium.families.first(), u"SourceSans3"_qs);
    }

    void fallbackListPerLanguage_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QStringList>("start");
        // Korean moves its own face to the front of a list that holds it further down as well, so
        // that face is counted twice. For the other languages it is counted once.
        QTest::newRow("korean") << u"ko"_qs << QStringList{u"NotoSansKR"_qs, u"NotoSansJP"_qs};
        QTest::newRow("simplified chinese") << u"zh-Hans"_qs << QStringList{u"NotoSansSC"_qs, u"NotoSansJP"_qs};
        // Japanese, English and Portuguese expect the same start, so the Japanese face leads where
        // the language calls for no other order.
        QTest::newRow("japanese") << u"ja"_qs << QStringList{u"NotoSansJP"_qs, u"NotoSansSC"_qs};
        QTest::newRow("english") << u"en"_qs << QStringList{u"NotoSansJP"_qs, u"NotoSansSC"_qs};
        QTest::newRow("portuguese") << u"pt"_qs << QStringList{u"NotoSansJP"_qs, u"NotoSansSC"_qs};
    }
    void fallbackListPerLanguage()
    {
        QFETCH(QString, language);
        QFETCH(QStringList, start);
        const QStringList list = fontFallbacks(language);
        // Only the head is compared, so faces can be added in the middle of the list without
        // touching the rows.
        QCOMPARE(list.mid(0, start.size()), start);
        QCOMPARE(list.last(), u"Noto Color Emoji"_qs);
        // The face moved first stands again in the common tail.
        QCOMPARE(list.count(u"NotoSansKR"_qs), language == u"ko" ? 2 : 1);
        // The first family is the style's own face. With it cut off by mid(1), the rest must be
        // exactly the fallback list, with nothing added or lost.
        QCOMPARE(plimorTheme(Brightness::dark, language, false).text.bodyMedium.families.mid(1), list);
    }

    void surfacesOfThemeWithoutExtension()
    {
        // Taken by value on purpose: dropping the surfaces from a reference would change the
        // shared theme that other tests receive.
        PlimorTheme foreign = plimorTheme(Brightness::light, u"en"_qs, false);
        foreign.surfaces.reset();
        QCOMPARE(PlimorSurfaces::ofTheme(foreign), PlimorSurfaces::light());
        // Without surfaces of its own, a theme gets the set that matches the brightness of its
        // colours, so changing this one field switches the answer.
        foreign.colors.brightness = Brightness::dark;
        QCOMPARE(PlimorSurfaces::ofTheme(foreign), PlimorSurfaces::dark());
    }

    void surfacesInterpolate()
    {
        const PlimorSurfaces &dark = PlimorSurfaces::dark();
        const PlimorSurfaces &light = PlimorSurfaces::light();
        // Without a second set to blend towards, the result is the first set unchanged. At 0 and 1
        // the ends must come out exactly, free of rounding drift.
        QCOMPARE(dark.lerp(nullptr, 0.5), dark);
        QCOMPARE(dark.lerp(&light, 0), dark);
        QCOMPARE(dark.lerp(&light, 1), light);
        QCOMPARE(PlimorSurfaces::elevation().size(), 1);
        // The shadow's alpha is 0x33, 51 of 255, which makes it 20 percent opaque.
        QCOMPARE(PlimorSurfaces::elevation().first().color.rgba(), 0x33070D22u);
    }

    void textSizeParsing_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("value");
        QTest::addColumn<double>("factor");
        // The factors are sizes over a base of 15, so scaling 15 gives 13 for small, 14 for normal
        // and 15 for large.
        QTest::newRow("small") << u"small"_qs << int(PTextSize::small) << 13.0 / 15;
        QTest::newRow("large") << u"large"_qs << int(PTextSize::large) << 1.0;
        // This size keeps its own value although its factor is the same as normal's, so the stored
        // choice can be told apart from normal.
        QTest::newRow("system is normal's factor") << u"system"_qs << int(PTextSize::system) << 14.0 / 15;
        // Names are matched with their case: "Large" is unknown and falls back to normal, as an
        // empty name does.
        QTest::newRow("capitalised") << u"Large"_qs << int(PTextSize::normal) << 14.0 / 15;
        QTest::newRow("empty") << QString() << int(PTextSize::normal) << 14.0 / 15;
    }
    void textSizeParsing()
    {
        QFETCH(QString, name);
        QFETCH(int, value);
        QFETCH(double, factor);
        const PTextSize size = PTextSize::parse(name);
        QCOMPARE(int(size), value);
        QCOMPARE(size.factor(), factor);
        QCOMPARE(size.scaler().scale(15), 15 * factor);
    }

    void scalerEqualityAndDesktopMetrics()
    {
        // Scalers are equal when they scale alike, whatever size they came from: normal and system
        // share 14/15. An extra argument of 2.0 makes the difference.
        QCOMPARE(PTextSize(PTextSize::normal).scaler(), PTextSize(PTextSize::system).scaler());
        QVERIFY(!(PTextSize(PTextSize::normal).scaler() == PTextSize(PTextSize::normal).scaler(2.0)));
        // Equal scalers have to hash alike, or they could not serve as keys in a QHash.
        QCOMPARE(qHash(PTextScaler(1, 0.5)), qHash(PTextScaler(1, 0.5)));
        PlimorContext context;
        QCOMPARE(PDesktopMetrics::scale(context), 1.0);
        context.setTextScaler(PTextSize(PTextSize::large).scaler());
        // Desktop metrics are measured against normal, text against large. Large text therefore
        // gives 1 / (14/15) = 15/14 here, about 1.07, while the scaler's own factor is 1.0.
        QCOMPARE(PDesktopMetrics::scale(context), 15.0 / 14);
        QCOMPARE(context.textScaler().textScaleFactor(), 1.0);
    }

    void motionIsZeroWithAnimationsDisabled()
    {
        PlimorContext context;
        // Without a duration of its own the caller gets 180 ms. Disabled animations override both
        // this default and a given duration.
        QCOMPARE(PMotion::of(context), 180ms);
        QCOMPARE(PMotion::of(context, 240ms), 240ms);
        context.setAnimationsDisabled(true);
        QCOMPARE(PMotion::of(context), 0ms);
        QCOMPARE(PMotion::of(context, 240ms), 0ms);
    }

    void contextAccessors()
    {
        // The second argument looks texts up by key. This one returns unknown keys unchanged,
        // which the second check relies on.
        PlimorContext context(nullptr, [](const QString &key) { return key == u"retry" ? u"Try again"_qs : key; });
        QCOMPARE(context.t(u"retry"_qs), u"Try again"_qs);
        QCOMPARE(context.t(u"noSuchKey"_qs), u"noSuchKey"_qs);
        // A new context has no phone theme, so the first value is chosen; once the phone theme is
        // set, the second is.
        QCOMPARE(context.phoneSize(14, 16), 14);
        context.setTheme(plimorTheme(Brightness::dark, u"en"_qs, true));
        QCOMPARE(context.phoneSize(14, 16), 16);
        QVERIFY(context.mobile());
        QCOMPARE(context.app(), nullptr);
        PlimorContext untranslated;
        // Without a lookup the key itself comes back, so a missing translation shows as its name
        // and not as an empty label.
        QCOMPARE(untranslated.t(u"key"_qs), u"key"_qs);
    }

    void desktopColourScheme_data()
    {
        QTest::addColumn<uint>("portal");
        QTest::addColumn<int>("brightness"); // -1: no preference
        QTest::newRow("no preference") << 0u << -1;
        QTest::newRow("prefers dark") << 1u << int(Brightness::dark);
        QTest::newRow("prefers light") << 2u << int(Brightness::light);
        // Values other than 1 and 2 count as no preference, so a number the portal may add later
        // does not force a brightness.
        QTest::newRow("unknown value") << 7u << -1;
    }
    void desktopColourScheme()
    {
        QFETCH(uint, portal);
        QFETCH(int, brightness);
        const auto scheme = DesktopAppearanceWatcher::colorSchemeFromPortal(portal);
        // An empty optional is turned into -1, so that one int column can hold both a brightness
        // and its absence.
        QCOMPARE(scheme ? int(*scheme) : -1, brightness);
    }

    void desktopAppearanceWithoutSessionBusKeepsDefaults()
    {
        if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
            QSKIP("a session bus is present: the portal answers for itself");
        DesktopAppearanceWatcher watcher;
        // With no bus to ask, the watcher has to start with the defaults, animations included, and
        // not fail.
        QCOMPARE(watcher.appearance(), DesktopAppearance());
        QVERIFY(watcher.appearance().animationsEnabled);
    }

    void fontsAreRegisteredAndMapped()
    {
        // The built faces exist after scripts/setup and a build; the mapping
        // of the theme's names must reach them.
        const QFontInfo text(PTextStyle{{u"SourceSans3"_qs}, 14, 400, {}}.font(PTextScaler()));
        const QFontInfo heading(PTextStyle{{u"Sora"_qs}, 14, 600, {}}.font(PTextScaler()));
        if (!QFontDatabase::families().contains(u"Source Sans 3"_qs))
            QSKIP("Source Sans 3 was not built here");
        // The theme writes the family without spaces, the font file with them. Only a working
        // mapping turns one into the other.
        QCOMPARE(text.family(), u"Source Sans 3"_qs);
        QCOMPARE(heading.family(), u"Sora"_qs);
        QVERIFY(QFontDatabase::families().contains(u"PlimorLine"_qs));
        QVERIFY(QFontDatabase::families().contains(u"PlimorFill"_qs));
    }

    // The faces a theme name stands for are read once per font change: a
    // name mapped by a later registration reaches the next font.
    void aNameMappedLaterReachesTheNextFont()
    {
        // An invented name that nothing maps comes back as written, which gives the starting point
        // for the two changes below.
        const PTextStyle style{{u"PlimorLaterFace"_qs}, 14, 400, {}};
        QCOMPARE(style.font(PTextScaler()).families(), QStringList{u"PlimorLaterFace"_qs});
        QFont::insertSubstitution(u"PlimorLaterFace"_qs, u"Sora"_qs);
        // Registration is run after each change of the substitutions, because the font made above
        // may have left its answer stored. Without this call the next font could still carry the
        // old family.
        registerPlimorFonts();
        // Qt keeps substitutes in lower case.
        QCOMPARE(style.font(PTextScaler()).families(), QStringList{u"sora"_qs});
        // Removing the entry tests the way back as well: the name must stand for itself again and
        // not keep its former face.
        QFont::removeSubstitutions(u"PlimorLaterFace"_qs);
        registerPlimorFonts();
        QCOMPARE(style.font(PTextScaler()).families(), QStringList{u"PlimorLaterFace"_qs});
    }
};

PLIMOR_UI_TEST_MAIN(ThemeTest)
#include "tst_theme.moc"
