/*
 * Turns the theme's scroll bar values into a style sheet and sets it on both bars of an area, once
 * at the call and again on each appearance change.
 */
#include "ui/kit/controls/scroll_bars.h"

#include "ui/kit/theme/plimor_context.h"

#include <QAbstractScrollArea>
#include <QScrollBar>

namespace plimor {

namespace {

constexpr qreal thumbRadius = 4;

// A thickness of 6 gives a radius of min(4, 3) = 3, and 12 gives 4. The first argument fills both
// uses of %1, the width of vertical bars and the height of horizontal ones. HexArgb keeps the
// thumb colours' transparency.
QString sheetFor(const PlimorTheme &theme)
{
    const int thickness = qRound(theme.scrollbarThickness);
    // The thumb's radius is capped by half the bar's thickness.
    const int radius = qFloor(std::min(thumbRadius, theme.scrollbarThickness / 2));
    return QStringLiteral("QScrollBar { background: transparent; border: none; margin: 0; }"
                          " QScrollBar:vertical { width: %1px; }"
                          " QScrollBar:horizontal { height: %1px; }"
                          " QScrollBar::handle { background: %2; border-radius: %3px; }"
                          " QScrollBar::handle:hover, QScrollBar::handle:pressed { background: %4; }"
                          " QScrollBar::handle:vertical { min-height: 24px; }"
                          " QScrollBar::handle:horizontal { min-width: 24px; }"
                          " QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; border: none; }"
                          " QScrollBar::add-page, QScrollBar::sub-page { background: none; }")
        .arg(thickness)
        .arg(theme.scrollbarThumb.name(QColor::HexArgb))
        .arg(radius)
        .arg(theme.scrollbarThumbHovered.name(QColor::HexArgb));
}

void apply(QAbstractScrollArea *area, const PlimorTheme &theme)
{
    const QString sheet = sheetFor(theme);
    for (QScrollBar *bar : {area->verticalScrollBar(), area->horizontalScrollBar()}) {
        // An appearance change that leaves the sheet the same skips the restyling.
        if (bar && bar->styleSheet() != sheet)
            bar->setStyleSheet(sheet);
    }
}

} // namespace

void themeScrollBars(QAbstractScrollArea *area, PlimorContext &context)
{
    area->setProperty(themedScrollBarsProperty, true);
    apply(area, context.theme());
    // With the area as the receiver, Qt drops the connection when it is destroyed, so the captured
    // pointer is not used afterwards.
    QObject::connect(&context, &PlimorContext::appearanceChanged, area,
                     [area, &context] { apply(area, context.theme()); });
}

} // namespace plimor
