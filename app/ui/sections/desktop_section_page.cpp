/*
 * Stacks a section bar over a vertically scrolling list of children, and builds the headings that
 * can stand between them. The bar lies outside the scroll area, so it stays in place while the
 * list moves. The list follows the viewport's width, and sideways scrolling has no visible bar.
 */
#include "ui/sections/desktop_section_page.h"

#include "ui/kit/controls/plain_label.h"
#include "ui/kit/controls/scroll_bars.h"
#include "ui/kit/layout/layouting.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/sections/desktop_section_bar.h"

#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

namespace plimor {

using namespace Qt::StringLiterals;

namespace {

constexpr int sectionHeadingSize = 22;
constexpr int sectionHeadingAbove = 28;
constexpr int sectionHeadingBelow = 16;

} // namespace

DesktopSectionPage::DesktopSectionPage(PlimorContext &context, DesktopSectionBar *bar, QList<QWidget *> children,
                                       QWidget *parent)
    : QWidget(parent),
      _bar(bar),
      _scroll(new QScrollArea)
{
    auto *list = new QWidget;
    list->setObjectName(u"desktop-section-list"_s);
    auto *column = new QVBoxLayout(list);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    for (QWidget *child : children)
        column->addWidget(child);
    // Short content stays at the top instead of spreading over the page.
    column->addStretch(1);
    _scroll->setWidget(list);
    _scroll->setWidgetResizable(true);
    _scroll->setFrameShape(QFrame::NoFrame);
    _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _scroll->viewport()->setAutoFillBackground(false);
    // Comes after setWidget(), which switches the fill on; set earlier, it would be undone and the
    // list would paint over the page's background.
    list->setAutoFillBackground(false);
    themeScrollBars(_scroll, context);

    // The bar keeps its own height and the scroll area takes the rest.
    layout::Column{bar, layout::Expanded{_scroll}}.attachTo(this);
}

// The heading is returned without a parent, so the caller has to place it in a layout or own it.
// The title takes the spare width, which pushes an action to the right edge; a null action leaves
// the title alone in the row.
QWidget *desktopHeading(PlimorContext &context, const QString &key, QWidget *action)
{
    const PlimorTheme &theme = context.theme();
    QLabel *title =
        plainLabel(context, context.t(key), theme.text.titleLarge.withSize(sectionHeadingSize).withWeight(700),
                   theme.colors.onSurface);
    title->setObjectName(u"desktop-heading-title"_s);
    auto *heading = new QWidget;
    heading->setObjectName(u"desktop-heading"_s);
    auto *row = new QHBoxLayout(heading);
    row->setContentsMargins(0, sectionHeadingAbove, 0, sectionHeadingBelow);
    row->setSpacing(0);
    row->addWidget(title, 1);
    if (action)
        row->addWidget(action, 0, Qt::AlignVCenter);
    return heading;
}

} // namespace plimor

#include "moc_desktop_section_page.cpp"
