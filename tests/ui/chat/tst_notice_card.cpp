/*
 * Checks how a notice's text is split around its box, how the card arranges box and text at wide
 * and narrow widths, and how the symbol in the box picks its look and plays its growth. Each test
 * gets a fresh context from init(), with animations off and a translator that returns its key; the
 * motion tests switch animations on before they make a symbol. Layout tests go through card(),
 * which sizes and shows a real card, and then read the body's three parts: the box, the run beside
 * it and the run under it.
 */
#include "ui/chat/chat_notice_card.h"
#include "ui/chat/notice_symbol.h"
#include "ui/chat/notice_text.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/kit/theme/plimor_theme.h"

#include "support/async_test.h"
#include "support/ui_test.h"

#include <QLabel>
#include <QTextLayout>
#include <QVariantAnimation>

using namespace plimor;
using namespace Qt::StringLiterals;

namespace {

// Must stay long enough for more than five lines at 600 wide: the split test needs text left after
// the split, and the wide card needs something to show under its box.
const QString noticeLongText =
    u"Scheduled maintenance starts tonight at 22:00. Voice channels may drop for a few minutes while the new "
    u"servers take over, and uploads will pause until the move is done. Messages you send in the meantime are "
    u"kept and delivered as soon as the service is back. Thank you for your patience while we make everything "
    u"faster and steadier for the whole community. Servers, roles and conversations stay exactly as they are, "
    u"and nobody needs to do anything. If something looks wrong afterwards, sign out and in again or write to "
    u"the support team from the help page, and we will look into it the same day."_s;
// Must stay short enough to end beside the box in a 300 wide column, or the whole-text cases no
// longer hold.
const QString noticeShortText = u"Welcome to the new season!"_s;

// The start of line `index` of `text` laid out as a notice at `width`, or
// the text's length when it has fewer lines.
int noticeLineStart(const QString &text, const QFont &font, qreal width, int index)
{
    // Font, wrap mode and line height must match what the notice uses. Any difference moves the
    // line breaks, and the expected split with them.
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layoutNoticeLines(layout, width, noticeLineHeight);
    // `index` counts from zero, so 5 means the sixth line. Its start equals the number of
    // characters in the five lines before it, which is just the split position wanted.
    return index < layout.lineCount() ? layout.lineAt(index).textStart() : int(text.size());
}

} // namespace

// Cards and symbols are locals of the test functions and are built from the context, so they are
// destroyed before cleanup() resets it.
class NoticeCardTest : public QObject {
    Q_OBJECT

    std::unique_ptr<PlimorContext> _context;

    // The split under test and the expected line start are both measured with this font; two
    // different fonts would break lines in different places.
    QFont bodyFont() const { return _context->font(_context->theme().text.bodyMedium); }

    // A card whose body is `bodyWidth` wide, laid out.
    std::unique_ptr<ChatNoticeCard> card(const QString &text, int bodyWidth, QWidget *picture = nullptr)
    {
        auto made = std::make_unique<ChatNoticeCard>(*_context, text, u"update"_s, picture, QList<QWidget *>());
        // The panel's 12 on each side.
        const int width = bodyWidth + 24;
        // The height is asked for at the outer width: a 300 body gives a 324 card, a 600 body a
        // 624 one.
        made->resize(width, made->heightForWidth(width));
        made->show();
        // Delivers pending layout events, so the geometry read by the tests is final.
        QCoreApplication::processEvents();
        return made;
    }

private Q_SLOTS:
    void init()
    {
        // These tests need no app state, hence the null.
        _context = std::make_unique<PlimorContext>(nullptr, [](const QString &key) { return key; });
        // A test may switch this back on without affecting the next one, which starts with a new
        // context.
        _context->setAnimationsDisabled(true);
    }
    void cleanup() { _context.reset(); }

    void splitsAfterTheLinesBesideTheBox_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("boxHeight");
        // -1: the whole text stays beside the box.
        QTest::addColumn<int>("linesBeside");
        // Lines of 1.45 × 14 = 20.3: five end within the box's 112.
        QTest::newRow("long text, narrow column") << noticeLongText << 300 << 112 << 5;
        // The width moves the breaks but not the count: five lines take 101.5 of the 112, a sixth
        // would end at 121.8.
        QTest::newRow("long text, wide column") << noticeLongText << 600 << 112 << 5;
        QTest::newRow("short text fits beside") << noticeShortText << 300 << 112 << -1;
        // The split and the text's length are both 0 here.
        QTest::newRow("empty text") << QString() << 300 << 112 << -1;
        // No line of 20.3 ends within 10, yet one is kept, so the run beside the box is not empty
        // when there is text.
        QTest::newRow("a box lower than one line keeps the first line") << noticeLongText << 300 << 10 << 1;
    }
    void splitsAfterTheLinesBesideTheBox()
    {
        QFETCH(QString, text);
        QFETCH(int, width);
        QFETCH(int, boxHeight);
        QFETCH(int, linesBeside);
        const int split = noticeTextSplit(text, bodyFont(), Qt::LeftToRight, noticeLineHeight, boxHeight, width);
        // The count of lines beside the box doubles as the index of the first line under it.
        const int expected = linesBeside < 0 ? int(text.size()) : noticeLineStart(text, bodyFont(), width, linesBeside);
        QCOMPARE(split, expected);
        // noticeLineStart falls back to the text's length when there are too few lines. These
        // checks make sure the split really lies inside the text and the comparison did not pass
        // on that fallback.
        if (linesBeside > 0) {
            QVERIFY(split > 0);
            QVERIFY(split < text.size());
        }
    }

    void narrowStandsTheBoxOverTheText()
    {
        const auto shown = card(noticeLongText, 300);
        NoticeBody *body = shown->body();
        QCOMPARE(body->width(), 300);
        QCOMPARE(body->box()->geometry(), QRect(0, 0, 300, 112));
        QVERIFY(!body->beside()->isVisible());
        QVERIFY(body->under()->isVisible());
        QCOMPARE(body->under()->text(), noticeLongText);
        // The box's height plus a gap of 12.
        QCOMPARE(body->under()->y(), 112 + 12);
        QCOMPARE(body->accessibleName(), noticeLongText);
    }

    void wideRunsTheTextBesideTheBoxThenUnderIt()
    {
        const auto shown = card(noticeLongText, 600);
        NoticeBody *body = shown->body();
        QCOMPARE(body->width(), 600);
        QCOMPARE(body->box()->geometry(), QRect(0, 0, 144, 112));
        // Box 144 plus the gap of 12 gives 156, which leaves 600 − 156 = 444 for the text.
        QCOMPARE(body->beside()->geometry().left(), 156);
        QCOMPARE(body->beside()->width(), 444);
        QVERIFY(body->under()->isVisible());
        QVERIFY(body->under()->y() >= 112);
        // Nothing is lost or doubled between the two runs.
        const QString besides = body->beside()->text();
        const QString under = body->under()->text();
        QVERIFY(!besides.isEmpty());
        // The space at the break is dropped from the first run.
        QVERIFY(!besides.back().isSpace());
        QVERIFY(noticeLongText.startsWith(besides));
        QVERIFY(noticeLongText.endsWith(under));
        // Both sides are trimmed because that space may belong to neither run.
        QCOMPARE(noticeLongText.mid(besides.size()).trimmed(), under.trimmed());
        // Read as one text, not as its pieces.
        QCOMPARE(body->accessibleName(), noticeLongText);
        QVERIFY(body->beside()->accessibleName().isEmpty());
        QVERIFY(body->under()->accessibleName().isEmpty());
    }

    void aShortTextLeavesNothingUnderTheBox()
    {
        const auto shown = card(noticeShortText, 600);
        NoticeBody *body = shown->body();
        QCOMPARE(body->beside()->text(), noticeShortText);
        QVERIFY(!body->under()->isVisible());
        // One line of about 20 is lower than the box, so the box alone sets the height.
        QCOMPARE(body->height(), 112);
    }

    void anEmptyTextShowsTheBoxAlone_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<QRect>("box");
        QTest::newRow("wide") << 600 << QRect(0, 0, 144, 112);
        QTest::newRow("narrow") << 300 << QRect(0, 0, 300, 112);
        // The box's usual 112 is capped at the width, which makes it a 90 × 90 square here.
        QTest::newRow("narrower than the box is high") << 90 << QRect(0, 0, 90, 90);
    }
    void anEmptyTextShowsTheBoxAlone()
    {
        QFETCH(int, width);
        QFETCH(QRect, box);
        const auto shown = card(QString(), width);
        NoticeBody *body = shown->body();
        QCOMPARE(body->box()->geometry(), box);
        QVERIFY(!body->beside()->isVisible());
        QVERIFY(!body->under()->isVisible());
        // With both runs hidden, no gap is left under the box either.
        QCOMPARE(body->height(), box.height());
    }

    void aPictureTakesTheSymbolsPlace()
    {
        auto *picture = new QLabel(u"picture"_s);
        const auto shown = card(noticeShortText, 600, picture);
        // The given widget itself becomes the box's content, and no symbol is created next to it.
        QCOMPARE(shown->body()->box()->content(), picture);
        QVERIFY(shown->findChildren<NoticeSymbol *>().isEmpty());
        QCOMPARE(picture->size(), QSize(144, 112));
    }

    void theKindPicksGlyphAndColour_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("glyph");
        // Colours are given by name because Qt Test runs the data function before init(), when
        // there is no context to take a scheme from.
        QTest::addColumn<QString>("colour");
        QTest::newRow("update") << u"update"_s << 59727 << u"primary"_s;
        QTest::newRow("alert") << u"alert"_s << 59723 << u"error"_s;
        // The scheme has no tertiary colour.
        QTest::newRow("finance") << u"finance"_s << 59718 << u"secondary"_s;
        QTest::newRow("game") << u"game"_s << 59675 << u"primary"_s;
        // A kind that is not known gets the same look as an empty one.
        QTest::newRow("unknown") << u"birthday"_s << 59653 << u"secondary"_s;
        QTest::newRow("empty") << QString() << 59653 << u"secondary"_s;
    }
    void theKindPicksGlyphAndColour()
    {
        QFETCH(QString, kind);
        QFETCH(int, glyph);
        QFETCH(QString, colour);
        const ColorScheme &colors = _context->colors();
        const NoticeKindLook look = noticeKindLook(kind, colors);
        QCOMPARE(int(look.glyph), glyph);
        // Every name other than primary and error means secondary here.
        const QColor expected = colour == u"primary" ? colors.primary
                                : colour == u"error" ? colors.error
                                                     : colors.secondary;
        QCOMPARE(look.colour, expected);
    }

    void withoutAnimationsTheSymbolIsFullSizeAtOnce()
    {
        // With animations off the symbol must not wait at its small starting size: showing it
        // leaves the motion stopped at the end value.
        NoticeSymbol symbol(*_context, u"game"_s);
        symbol.resize(144, 112);
        symbol.show();
        QCOMPARE(symbol.motion()->state(), QAbstractAnimation::Stopped);
        QCOMPARE(symbol.progress(), 1.0);
        QCOMPARE(symbol.scale(), 1.0);
    }

    void theSymbolGrowsOnceWhenShown()
    {
        _context->setAnimationsDisabled(false);
        NoticeSymbol symbol(*_context, u"alert"_s);
        symbol.resize(144, 112);
        // The starting scale holds from construction, before the motion has run.
        QCOMPARE(symbol.scale(), 0.78);
        symbol.show();
        QCOMPARE(symbol.motion()->state(), QAbstractAnimation::Running);
        QCOMPARE(symbol.motion()->duration(), NoticeSymbol::motionMs);
        // Past the middle the ease overshoots full size a little.
        symbol.motion()->setCurrentTime(NoticeSymbol::motionMs / 2);
        QVERIFY(symbol.scale() > 0.95);
        // Its end, without waiting for it.
        symbol.motion()->setCurrentTime(NoticeSymbol::motionMs);
        // Moving the time to the full duration makes Qt stop the animation by itself, so the test
        // depends on no real clock.
        QCOMPARE(symbol.motion()->state(), QAbstractAnimation::Stopped);
        QCOMPARE(symbol.scale(), 1.0);
        // Played once: showing it again or a change of look does not replay.
        symbol.hide();
        symbol.show();
        Q_EMIT _context->appearanceChanged();
        QCOMPARE(symbol.motion()->state(), QAbstractAnimation::Stopped);
        QCOMPARE(symbol.scale(), 1.0);
    }

    void theSymbolWaitsWhileTickersAreOff()
    {
        _context->setAnimationsDisabled(false);
        NoticeSymbol symbol(*_context, u"update"_s);
        // Tickers go off before the symbol is shown, so the motion is paused at its first value of
        // 0.78. Paused, not stopped, is what matters: the one play is still to come and goes on
        // when tickers return.
        _context->setTickersEnabled(false);
        symbol.show();
        QCOMPARE(symbol.motion()->state(), QAbstractAnimation::Paused);
        QCOMPARE(symbol.scale(), 0.78);
        _context->setTickersEnabled(true);
        QCOMPARE(symbol.motion()->state(), QAbstractAnimation::Running);
    }

    void turningAnimationsOffEndsARunningSymbol()
    {
        _context->setAnimationsDisabled(false);
        NoticeSymbol symbol(*_context, u"update"_s);
        symbol.show();
        // Checked first, since "stopped" afterwards would prove nothing if the motion had not
        // started.
        QCOMPARE(symbol.motion()->state(), QAbstractAnimation::Running);
        _context->setAnimationsDisabled(true);
        QCOMPARE(symbol.motion()->state(), QAbstractAnimation::Stopped);
        // Ending the motion early must jump to full size, not leave the symbol at whatever scale
        // it had reached.
        QCOMPARE(symbol.scale(), 1.0);
    }
};

PLIMOR_UI_TEST_MAIN(NoticeCardTest)
#include "tst_notice_card.moc"
