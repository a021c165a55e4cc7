/*
 * Exercises the archive view and the model view with small hand-made inputs and no files or
 * service. Rows go straight into the archive view, and its labels are read back for their text,
 * format and position. The wireframe is checked twice, first as a plain value whose projected
 * points are compared with worked coordinates, then inside its widget, where simulated mouse moves
 * have to change the angles by exact amounts. A single triangle serves as the model throughout, so
 * the expected figures can be followed by hand.
 */
#include "support/ui_test.h"
#include "ui/chat/attachments/archive_preview.h"
#include "ui/chat/attachments/model_preview.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/kit/theme/plimor_theme.h"

#include <QLabel>
#include <QPainterPath>
#include <QScrollArea>

#include <numbers>

using namespace plimor;
using namespace Qt::StringLiterals;

namespace {

// Texts come back as their keys, so that a test sees which key a view shows.
std::unique_ptr<PlimorContext> previewContext()
{
    return std::make_unique<PlimorContext>(
        nullptr, [](const QString &key) { return key; }, &plimorTheme(Brightness::dark, u"en"_s, false));
}

std::shared_ptr<const ChatModel> triangleModel()
{
    // The first corner lies on the x axis alone and the third has depth, so yaw and pitch move
    // them in different ways. The projection test counts on these exact coordinates.
    return std::make_shared<const ChatModel>(ChatModel{{{0.5, 0, 0}, {-0.5, 0.5, 0}, {0, -0.5, 0.5}}, {0, 1, 2}});
}

QStringList labelTexts(const QWidget &view)
{
    // The texts come in the order findChildren meets the labels, nested ones included, so
    // comparing the list also checks the order of the cells and that no further label exists.
    QStringList texts;
    for (const QLabel *label : view.findChildren<QLabel *>())
        texts.append(label->text());
    return texts;
}

} // namespace

class ChatPreviewsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void withoutRowsShowsTheEmptyText_data()
    {
        QTest::addColumn<bool>("spreadsheet");
        QTest::newRow("archive") << false;
        QTest::newRow("workbook") << true;
    }

    void withoutRowsShowsTheEmptyText()
    {
        QFETCH(bool, spreadsheet);
        const auto context = previewContext();
        ArchivePreview view(*context, {}, spreadsheet);
        QCOMPARE(labelTexts(view), QStringList{u"chatPreviewEmpty"_s});
        QVERIFY(view.findChild<QLabel *>()->alignment() & Qt::AlignCenter);
        QVERIFY(!view.findChild<QScrollArea *>());
    }

    void cellsArePlainSelectableTextInTheirSlots()
    {
        const auto context = previewContext();
        const QString wrapping = u"plain words that wrap onto several lines"_s;
        // Row one has two cells, row two none and row three one, which makes three labels. Their
        // text looks like markup or entities, and would change its look if a label took it as rich
        // text.
        ArchivePreview view(*context, {{u"<b>x</b>"_s, wrapping}, {}, {u"&amp;"_s}}, true);
        view.resize(400, 300);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        const QList<QLabel *> cells = view.findChildren<QLabel *>();
        QCOMPARE(labelTexts(view), (QStringList{u"<b>x</b>"_s, wrapping, u"&amp;"_s}));
        for (const QLabel *cell : cells) {
            // text() returns the string a label was given even when it is drawn as markup, so the
            // format needs a check of its own.
            QCOMPARE(cell->textFormat(), Qt::PlainText);
            QVERIFY(cell->textInteractionFlags() & Qt::TextSelectableByMouse);
            QCOMPARE(cell->width(), 92);
        }
        // Side by side, 16 apart, tops in line however tall each is; the empty
        // row between keeps its own line.
        QCOMPARE(cells.at(1)->x() - cells.at(0)->x(), 92 + 16);
        QVERIFY(cells.at(1)->height() > cells.at(0)->height());
        QCOMPARE(cells.at(1)->y(), cells.at(0)->y());
        // Mapped to the view because y() counts from a label's own parent, and cells of different
        // rows need not share one.
        QVERIFY(cells.at(2)->mapTo(&view, QPoint()).y() >
                cells.at(0)->mapTo(&view, QPoint()).y() + cells.at(0)->height());
    }

    void archiveRowsShowTheirNamesAsText()
    {
        const auto context = previewContext();
        ArchivePreview view(*context, {{u"<i>a</i>.txt"_s}, {u"../b"_s}}, false);
        QCOMPARE(labelTexts(view), (QStringList{u"<i>a</i>.txt"_s, u"../b"_s}));
        for (const QLabel *label : view.findChildren<QLabel *>())
            QCOMPARE(label->textFormat(), Qt::PlainText);
    }

    void projectsAtThreeQuartersOfTheShorterSide()
    {
        Wireframe wireframe{triangleModel(), 0, 0, Qt::white};
        // In 400 by 300 the shorter side is 300, and three quarters of it give the scale of 225
        // around the centre (200, 150).
        const QPainterPath path = wireframe.path(QSizeF(400, 300));
        // Scale 225: (0.5, 0, 0) lands 112.5 right of the centre.
        QCOMPARE(QPointF(path.elementAt(0)), QPointF(200 + 112.5, 150));
        // Model y points up while painter y points down, so 0.5 up is 112.5 subtracted: the point
        // lands at (87.5, 37.5).
        QCOMPARE(QPointF(path.elementAt(1)), QPointF(200 - 112.5, 150 - 112.5));

        // A quarter turn of yaw brings z to the front: (0, -0.5, 0.5) moves left.
        wireframe.yaw = std::numbers::pi / 2;
        wireframe.pitch = std::numbers::pi / 2;
        const QPainterPath turned = wireframe.path(QSizeF(400, 300));
        // The tolerance is there because the cosine of a double near a quarter turn is tiny rather
        // than exactly zero.
        QVERIFY(qAbs(turned.elementAt(2).x - (200 - 112.5)) < 1e-9);
        // Pitched a quarter turn, depth shows downwards: (0.5, 0, 0) now lies
        // 0.5 deep and lands 112.5 below the centre.
        QVERIFY(qAbs(turned.elementAt(0).y - (150 + 112.5)) < 1e-9);
    }

    void shouldRepaint_data()
    {
        QTest::addColumn<int>("change");
        QTest::addColumn<bool>("repaint");
        QTest::newRow("nothing") << 0 << false;
        QTest::newRow("an equal model of its own") << 1 << true;
        QTest::newRow("yaw") << 2 << true;
        QTest::newRow("pitch") << 3 << true;
        QTest::newRow("colour") << 4 << true;
    }

    void shouldRepaint()
    {
        QFETCH(int, change);
        QFETCH(bool, repaint);
        const Wireframe old{triangleModel(), 0.6, 0.4, Qt::red};
        // The copy shares the model's pointer, so the row without a change compares the same model
        // object. Row 1 swaps in a copy with equal contents, which must still repaint: the pointer
        // decides, not the vertices.
        Wireframe next = old;
        if (change == 1)
            next.model = std::make_shared<const ChatModel>(*old.model);
        else if (change == 2)
            next.yaw += 0.013;
        else if (change == 3)
            next.pitch -= 0.013;
        else if (change == 4)
            next.colour = Qt::blue;
        QCOMPARE(next.shouldRepaint(old), repaint);
    }

    void dragTurnsTheModelAndPitchStopsAtAQuarterTurn()
    {
        const auto context = previewContext();
        ChatModelPreview view(*context, triangleModel());
        QCOMPARE(view.accessibleName(), u"chatModelPreview"_s);
        QCOMPARE(view.wireframe().colour, context->colors().secondary);
        QCOMPARE(view.yaw(), 0.6);
        QCOMPARE(view.pitch(), 0.4);
        view.resize(400, 300);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));

        QTest::mousePress(&view, Qt::LeftButton, {}, QPoint(100, 100));
        QTest::mouseMove(&view, QPoint(110, 95));
        // Ten pixels right and five up at 0.013 radians a pixel: yaw goes from 0.6 to 0.73, pitch
        // from 0.4 to 0.335.
        QCOMPARE(view.yaw(), 0.6 + 10 * 0.013);
        QCOMPARE(view.pitch(), 0.4 - 5 * 0.013);
        // The first step stays at 95, the next ten add 200 pixels, or 2.6 radians. Pitch would
        // reach 2.935 and has to stop at about 1.571.
        for (int y = 95; y <= 295; y += 20)
            QTest::mouseMove(&view, QPoint(110, y));
        QCOMPARE(view.pitch(), std::numbers::pi / 2);
        // Moving back turns it from the stop, not from past it.
        QTest::mouseMove(&view, QPoint(110, 285));
        QCOMPARE(view.pitch(), std::numbers::pi / 2 - 10 * 0.013);
        QTest::mouseRelease(&view, Qt::LeftButton, {}, QPoint(110, 285));
        // Read after the release: a move with no button held must leave the angle as it is.
        const double yaw = view.yaw();
        QTest::mouseMove(&view, QPoint(200, 200));
        QCOMPARE(view.yaw(), yaw);
    }
};

PLIMOR_UI_TEST_MAIN(ChatPreviewsTest)
#include "tst_chat_previews.moc"
