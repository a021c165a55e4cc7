// The galleries' geometry check: each way a screen can look broken is
// caught in a small tree that shows only it, and a whole tree passes.
#include "support/gallery.h"
#include "support/gallery_faults.h"
#include "support/ui_test.h"
#include "ui/kit/controls/panel.h"
#include "ui/kit/controls/plimor_dialog.h"
#include "ui/kit/layout/geometry_marks.h"
#include "ui/kit/page/text_view.h"

#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

using namespace plimor;
using namespace Qt::StringLiterals;

namespace {

enum class Broken {
    none,
    markedOverlay,
    labelTooNarrow,
    longWord,
    coveredSibling,
    outsideParent,
    outOfScrollReach,
    blankBand,
    bareDialog,
    zeroSizePastTheEdge,
    slidingPanelAside,
    dialogFading,
    japaneseWrapped,
};

// A dialog page on the theme's dialog card.
class CardPage : public QWidget {
public:
    CardPage(PlimorContext &context, QWidget *content) : _context(context)
    {
        auto *column = new QVBoxLayout(this);
        column->setContentsMargins(24, 24, 24, 24);
        column->addWidget(content);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        paintDialogCard(painter, this, _context);
    }

private:
    PlimorContext &_context;
};

QLabel *placed(QWidget *parent, const QString &text, QRect geometry)
{
    auto *label = new QLabel(text, parent);
    label->setGeometry(geometry);
    return label;
}

} // namespace

Q_DECLARE_METATYPE(Broken)

class GalleryFaultsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void check_data()
    {
        QTest::addColumn<Broken>("planted");
        QTest::addColumn<QString>("fault");
        QTest::newRow("whole") << Broken::none << QString();
        // A badge drawn over its avatar on purpose.
        QTest::newRow("marked overlay") << Broken::markedOverlay << QString();
        QTest::newRow("label too narrow") << Broken::labelTooNarrow << u"text outside its label"_s;
        QTest::newRow("word past the edge") << Broken::longWord << u"text cut"_s;
        QTest::newRow("covered sibling") << Broken::coveredSibling << u"covers a sibling"_s;
        QTest::newRow("outside its parent") << Broken::outsideParent << u"outside its parent"_s;
        QTest::newRow("out of the scroll's reach") << Broken::outOfScrollReach << u"out of its scroll area's reach"_s;
        QTest::newRow("blank band in a card") << Broken::blankBand << u"blank band"_s;
        QTest::newRow("dialog without a surface") << Broken::bareDialog << u"dialog content on no surface"_s;
        // Views that once read as broken and are not: one with no size
        // draws nothing; a phone panel slides past the edge by design; a
        // dialog's card is its surface while it fades in.
        QTest::newRow("zero size past the edge") << Broken::zeroSizePastTheEdge << QString();
        QTest::newRow("sliding panel put aside") << Broken::slidingPanelAside << QString();
        QTest::newRow("dialog while it fades") << Broken::dialogFading << QString();
        // Japanese breaks between any two characters: at the height the
        // label asks for, its lines are whole.
        QTest::newRow("japanese line at its own height") << Broken::japaneseWrapped << QString();
    }

    void check()
    {
        QFETCH(Broken, planted);
        QFETCH(QString, fault);
        const std::unique_ptr<PlimorContext> made = galleryContext(true, u"en"_s, false);
        QVERIFY(made);
        PlimorContext &context = *made;
        const PlimorTheme &theme = context.theme();
        std::unique_ptr<QWidget> window(galleryWindow(QSize(480, 480), theme.scaffoldBackground));

        // The whole tree every row starts from: a card of text, a list in a
        // scroll area and a dialog on its card.
        auto *text = new QWidget;
        auto *textColumn = new QVBoxLayout(text);
        textColumn->setContentsMargins(0, 0, 0, 0);
        textColumn->addWidget(new TextView(context, u"A card of text that wraps as it must"_s, theme.text.bodyMedium));
        textColumn->addWidget(new QLabel(u"Short"_s));
        auto *card = new Panel(context, text);
        card->setParent(window.get());
        auto *scroll = new QScrollArea(window.get());
        scroll->setGeometry(250, 16, 200, 140);
        scroll->setWidgetResizable(true);
        auto *list = new QWidget;
        auto *listColumn = new QVBoxLayout(list);
        for (int row = 0; row < 12; ++row)
            listColumn->addWidget(new QLabel(u"Row %1"_s.arg(row)));
        scroll->setWidget(list);
        auto *avatar = placed(window.get(), u"AV"_s, QRect(16, 200, 40, 40));
        auto *field = placed(window.get(), u"Beside"_s, QRect(70, 200, 100, 40));

        switch (planted) {
        case Broken::none:
            break;
        case Broken::markedOverlay:
            markOverlay(placed(window.get(), u"3"_s, QRect(40, 190, 20, 20)));
            break;
        case Broken::labelTooNarrow:
            field->setText(u"A line far too long to fit"_s);
            break;
        case Broken::longWord: {
            // Held narrower than its word, as a fixed width would.
            auto *view = new TextView(context, u"Unbreakablewordthatrunsonandonpasttheedge"_s, theme.text.bodyMedium);
            view->setMinimumWidth(1);
            textColumn->addWidget(view);
            break;
        }
        case Broken::coveredSibling:
            field->move(40, 200);
            break;
        case Broken::outsideParent:
            avatar->move(460, 200);
            break;
        case Broken::outOfScrollReach:
            placed(scroll->viewport(), u"Lost"_s, QRect(0, 2000, 80, 20));
            break;
        case Broken::blankBand:
            textColumn->insertSpacing(1, 80);
            break;
        case Broken::bareDialog:
            break;
        case Broken::zeroSizePastTheEdge:
            placed(window.get(), QString(), QRect(470, 470, 0, 0));
            break;
        case Broken::slidingPanelAside:
            markSliding(placed(window.get(), u"Pushed aside"_s, QRect(-440, 300, 480, 40)));
            break;
        case Broken::dialogFading:
            break;
        case Broken::japaneseWrapped: {
            auto *label = placed(window.get(), u"オフラインです。接続を確認して、もう一度お試しください。"_s, QRect());
            label->setWordWrap(true);
            label->setFont(context.font(theme.text.bodyMedium.withSize(17)));
            label->setGeometry(16, 300, 330, label->heightForWidth(330));
            break;
        }
        }
        auto *route = new DialogRoute(context, window.get(), true);
        auto *content = new QLabel(u"Are you sure?"_s);
        if (planted == Broken::bareDialog) {
            auto *page = new QWidget;
            auto *column = new QVBoxLayout(page);
            column->setContentsMargins(24, 24, 24, 24);
            column->addWidget(content);
            route->setPage(page);
        } else {
            route->setPage(new CardPage(context, content));
        }
        if (planted == Broken::dialogFading) {
            auto *fade = new QGraphicsOpacityEffect(route->page());
            fade->setOpacity(0.5);
            route->page()->setGraphicsEffect(fade);
        }
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        for (int pass = 0; pass < 4; ++pass)
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        card->setGeometry(16, 16, 220, card->heightForWidth(220));

        const QStringList found = galleryFaults(window.get());
        if (fault.isEmpty()) {
            QVERIFY2(found.isEmpty(), qPrintable(found.join(u'\n')));
        } else {
            const bool onlyIt =
                std::all_of(found.begin(), found.end(), [&](const QString &line) { return line.startsWith(fault); });
            QVERIFY2(!found.isEmpty() && onlyIt, qPrintable(found.join(u'\n')));
        }
    }
};

PLIMOR_UI_TEST_MAIN(GalleryFaultsTest)
#include "tst_gallery_faults.moc"
