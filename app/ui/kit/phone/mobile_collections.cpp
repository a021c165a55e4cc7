/*
 * Lays out store cards, either as a plain column or, on the phone, as one sideways scrolling row
 * per group under a translated header. The constructor builds all the widgets, with the caller's
 * builder making each card. Phone card widths are only provisional until the first showing:
 * showEvent then finds the window, watches its resizes through an event filter and runs fitCards,
 * which sets the box widths and after them the row heights. The boxes kept in _boxes and the
 * object name of the rows tie that later fitting to what the constructor built.
 */
#include "ui/kit/phone/mobile_collections.h"

#include "core/json/readers.h"
#include "core/rules/store_catalog.h"
#include "ui/kit/controls/plain_label.h"
#include "ui/kit/controls/scroll_bars.h"
#include "ui/kit/theme/plimor_context.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>

namespace plimor {

namespace {

// A row is as high as its tallest card, with room for the bar under it.
void fitHeight(QScrollArea *scroller)
{
    // The height is fixed here, so this must run again after each change of card width. The bar's
    // height is added even while no bar shows, so the row doesn't jump when one appears.
    QWidget *strip = scroller->widget();
    strip->adjustSize();
    scroller->setFixedHeight(strip->sizeHint().height() + scroller->horizontalScrollBar()->sizeHint().height());
}

QString groupKey(const JsonMap &item)
{
    // Only a missing "collection" falls through to "kind"; one that is present but empty still
    // decides the key.
    if (const Json &collection = item.value(u"collection"); !collection.isMissing())
        return string(collection);
    if (const Json &kind = item.value(u"kind"); !kind.isMissing())
        return string(kind);
    return QStringLiteral("collection");
}

} // namespace

QList<StoreItemGroup> groupStoreItems(const QList<JsonMap> &items)
{
    QList<StoreItemGroup> groups;
    for (const JsonMap &item : items) {
        const QString key = groupKey(item);
        // Searching the list itself keeps the groups in order of first appearance: keys a, b, a
        // give group a with two items, then b with one.
        auto group =
            std::find_if(groups.begin(), groups.end(), [&key](const StoreItemGroup &g) { return g.key == key; });
        if (group == groups.end())
            groups.append(StoreItemGroup{key, {item}});
        else
            group->items.append(item);
    }
    return groups;
}

qreal MobileCollections::cardWidth(qreal screenWidth)
{
    // A window 360 wide gives 259.2. Below about 306 the lower bound holds, above about 402 the
    // upper.
    return std::clamp(screenWidth * 0.72, 220.0, 290.0);
}

MobileCollections::MobileCollections(PlimorContext &context, QList<JsonMap> items, ItemBuilder itemBuilder,
                                     QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("mobile-collections"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    if (!context.mobile()) {
        // _boxes stays empty in this form and no scrolling row exists, so fitCards later finds
        // nothing to resize.
        for (const JsonMap &item : items)
            column->addWidget(itemBuilder(item));
        return;
    }
    PTextStyle headerStyle = context.theme().text.titleLarge;
    headerStyle.size = 20;
    headerStyle.weight = 700;
    for (const StoreItemGroup &group : groupStoreItems(items)) {
        QLabel *header =
            plainLabel(context, context.t(storeGroupKey(group.key)), headerStyle, context.colors().onSurface);
        header->setObjectName(QStringLiteral("mobile-collections-header"));
        header->setContentsMargins(0, 12, 0, 12);
        column->addWidget(header);

        auto *strip = new QWidget;
        auto *row = new QHBoxLayout(strip);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(0);
        for (const JsonMap &item : group.items) {
            // Every card takes the height of the tallest in its row.
            auto *box = new QWidget;
            box->setObjectName(QStringLiteral("mobile-collections-card"));
            auto *boxLayout = new QVBoxLayout(box);
            boxLayout->setContentsMargins(0, 0, 0, 0);
            boxLayout->addWidget(itemBuilder(item));
            // The window isn't known yet: a width of 0 clamps to 220, which gives the row a first
            // height until fitCards sets the real width.
            box->setFixedWidth(int(std::round(cardWidth(0))));
            row->addWidget(box);
            row->addSpacing(12);
            _boxes.append(box);
        }
        row->addStretch(1);
        auto *scroller = new QScrollArea;
        scroller->setObjectName(QStringLiteral("mobile-collections-row"));
        scroller->setFrameShape(QFrame::NoFrame);
        // The strip may grow to the viewport, which gives the closing stretch its room: a few
        // cards stay at the left.
        scroller->setWidgetResizable(true);
        scroller->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroller->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        scroller->viewport()->setAutoFillBackground(false);
        scroller->setAutoFillBackground(false);
        scroller->setWidget(strip);
        themeScrollBars(scroller, context);
        scroller->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        fitHeight(scroller);
        column->addWidget(scroller);
    }
}

void MobileCollections::showEvent(QShowEvent *event)
{
    // The screen is the window: follow its width from the first showing on.
    if (_window != window()) {
        // A row moved into another window must stop listening to the old one. _window is a
        // QPointer, so a window destroyed meanwhile reads as null here.
        if (_window)
            _window->removeEventFilter(this);
        _window = window();
        _window->installEventFilter(this);
    }
    fitCards();
    QWidget::showEvent(event);
}

bool MobileCollections::eventFilter(QObject *watched, QEvent *event)
{
    // The resize is only observed; the base class's answer is passed on, so the window still
    // handles the event.
    if (watched == _window && event->type() == QEvent::Resize)
        fitCards();
    return QWidget::eventFilter(watched, event);
}

void MobileCollections::fitCards()
{
    if (!_window)
        return;
    const int width = int(std::round(cardWidth(_window->width())));
    for (QWidget *box : std::as_const(_boxes))
        box->setFixedWidth(width);
    // Heights come after widths, since fitHeight measures the resized boxes. The name must match
    // the one set in the constructor.
    for (auto *scroller : findChildren<QScrollArea *>(QStringLiteral("mobile-collections-row")))
        fitHeight(scroller);
}

} // namespace plimor

#include "moc_mobile_collections.cpp"
