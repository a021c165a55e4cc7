/*
 * Lays out and paints a bar with an icon, a strip of text tabs in a scroll area, and trailing
 * actions. The scroll area hides its scroll bars, so an event filter on its viewport turns the
 * wheel into sideways movement. The bar paints its bottom border itself, and the strip and
 * viewport are left unfilled so that it shows through beneath the tabs. Tabs measure and paint
 * themselves from one label font and keep the selection they were built with.
 */
#include "ui/sections/desktop_section_bar.h"

#include "ui/kit/theme/plimor_context.h"
#include "ui/kit/theme/plimor_surfaces.h"
#include "ui/kit/tips/p_tip.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QWheelEvent>

namespace plimor {

using namespace Qt::StringLiterals;

namespace {

// The section's glyph; its title is the tip and the name read out.
class SectionBarIcon : public QWidget {
public:
    SectionBarIcon(PlimorContext &context, PGlyph glyph, const QString &title, QWidget *parent = nullptr)
        : QWidget(parent),
          _context(context),
          _glyph(std::move(glyph))
    {
        setFixedSize(DesktopSectionBar::iconSize, DesktopSectionBar::iconSize);
        setAccessibleName(title);
        // Placed by the room around the icon: the bar sits at the top of a page.
        new PTip(context, this, title, std::nullopt, true);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        paintGlyph(painter, QRectF(rect()), _glyph, DesktopSectionBar::iconSize,
                   DesktopSectionBar::iconColour(_context));
    }

private:
    PlimorContext &_context;
    PGlyph _glyph;
};

// A row of tabs has no vertical range: the wheel moves it sideways instead.
class SidewaysWheel : public QObject {
public:
    // The filter is a child of the scroll area, so it is deleted along with it.
    explicit SidewaysWheel(QScrollArea *area) : QObject(area), _area(area) {}

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() != QEvent::Wheel)
            return false;
        const auto *wheel = static_cast<QWheelEvent *>(event);
        QScrollBar *bar = _area->horizontalScrollBar();
        // When the tabs fit there is nothing to scroll, and the event passes on untouched.
        if (bar->maximum() <= 0)
            return false;
        const QPoint pixels = wheel->pixelDelta();
        const QPoint angle = wheel->angleDelta();
        // Exact pixel deltas are preferred over wheel angles, and a sideways movement over a
        // vertical one. One notch down, an angle of -120, becomes -60 and moves the strip 60
        // pixels to the right; setValue() stops at the ends.
        const int delta = !pixels.isNull() ? (pixels.x() != 0 ? pixels.x() : pixels.y())
                                           : (angle.x() != 0 ? angle.x() : angle.y()) / 2;
        bar->setValue(bar->value() - delta);
        return true;
    }

private:
    QScrollArea *_area;
};

} // namespace

DesktopTextTab::DesktopTextTab(PlimorContext &context, QString labelKey, bool selected, bool marker,
                               std::function<void()> onTap, QWidget *parent)
    : QAbstractButton(parent),
      _context(context),
      _labelKey(std::move(labelKey)),
      _selected(selected),
      _marker(marker)
{
    // Checkable only so that assistive technology hears which tab is chosen.
    setCheckable(true);
    // A click cannot change this, because nextCheckState() is empty. Showing another tab as chosen
    // takes tabs built anew with a different `selected`.
    setChecked(selected);
    setText(context.t(_labelKey));
    setAccessibleName(text());
    setFixedHeight(tabHeight);
    if (onTap) {
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
        connect(this, &QAbstractButton::clicked, this, [action = std::move(onTap)] { action(); });
    } else {
        setFocusPolicy(Qt::NoFocus);
    }
    connect(&context, &PlimorContext::appearanceChanged, this, [this] {
        setText(_context.t(_labelKey));
        setAccessibleName(text());
        // A new language or font can change the label's width, so the layout has to ask for the
        // size hint again.
        updateGeometry();
        update();
    });
}

QColor DesktopTextTab::labelColour() const
{
    return _selected ? _context.colors().onSurface : _context.colors().onSurfaceVariant;
}

QFont DesktopTextTab::labelFont() const
{
    return _context.font(_context.theme().text.bodyMedium.withSize(labelSize).withWeight(_selected ? 700 : 600));
}

QSize DesktopTextTab::sizeHint() const
{
    qreal width = QFontMetricsF(labelFont()).horizontalAdvance(text());
    if (_marker)
        width += markerGap + labelSize;
    return {int(std::ceil(width)), tabHeight};
}

// Label and marker are centred as one group: in a tab 80 wide, content of 59 starts at 10.5. Both
// are centred vertically in the 46 pixels above the underline, which puts the marker at y 16. The
// underline spans the tab's full width, not just the label's.
void DesktopTextTab::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QSize content = sizeHint();
    qreal x = (width() - content.width()) / 2.0;
    const QFont font = labelFont();
    const qreal labelWidth = QFontMetricsF(font).horizontalAdvance(text());
    painter.setFont(font);
    painter.setPen(labelColour());
    painter.drawText(QRectF(x, 0, labelWidth + 1, tabHeight - underline), Qt::AlignLeft | Qt::AlignVCenter, text());
    if (_marker) {
        x += labelWidth + markerGap;
        paintGlyph(painter, QRectF(x, (tabHeight - underline - labelSize) / 2.0, labelSize, labelSize),
                   PGlyph::line(markerCodePoint), labelSize, _context.theme().iconColor);
    }
    if (_selected)
        painter.fillRect(QRectF(0, tabHeight - underline, width(), underline), _context.colors().primary);
    if (hasFocus()) {
        painter.setPen(QPen(_context.theme().focusColor, 1));
        // The half pixels put the 1 wide line on whole pixels; the remaining 4 keep it away from
        // the top edge and the underline.
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 4.5, -0.5, -4.5), 4, 4);
    }
}

DesktopSectionBar::DesktopSectionBar(PlimorContext &context, PGlyph icon, QString titleKey, QList<QWidget *> tabs,
                                     QList<QWidget *> actions, QWidget *parent)
    : QWidget(parent),
      _context(context),
      _icon(new SectionBarIcon(context, std::move(icon), context.t(titleKey))),
      _tabs(new QScrollArea)
{
    setFixedHeight(barHeight);
    setAccessibleName(context.t(titleKey));

    auto *strip = new QWidget;
    strip->setObjectName(u"desktop-section-tabs"_s);
    auto *tabRow = new QHBoxLayout(strip);
    tabRow->setContentsMargins(0, 0, 0, 0);
    tabRow->setSpacing(tabGap);
    for (QWidget *tab : tabs)
        tabRow->addWidget(tab);
    // Takes up the spare width, so that tabs that fit stay together on the left.
    tabRow->addStretch(1);
    _tabs->setWidget(strip);
    // The strip fills the viewport when there is room and keeps its minimum width when there is
    // not, which is what gives the hidden scroll bar a range for SidewaysWheel.
    _tabs->setWidgetResizable(true);
    _tabs->setFrameShape(QFrame::NoFrame);
    _tabs->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _tabs->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _tabs->viewport()->setAutoFillBackground(false);
    // This has to follow setWidget(), which turns the fill on for the widget it is given. A filled
    // strip would cover the bar's border.
    strip->setAutoFillBackground(false);
    _tabs->setFixedHeight(barHeight);
    _tabs->viewport()->installEventFilter(new SidewaysWheel(_tabs));

    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(sidePadding, 0, sidePadding, 0);
    row->setSpacing(partGap);
    row->addWidget(_icon, 0, Qt::AlignVCenter);
    row->addWidget(_tabs, 1);
    for (QWidget *action : actions)
        row->addWidget(action, 0, Qt::AlignVCenter);
    connect(&context, &PlimorContext::appearanceChanged, this, qOverload<>(&QWidget::update));
}

// An invalid colour stands for one the scheme does not set.
QColor DesktopSectionBar::iconColour(const PlimorContext &context)
{
    const QColor variant = context.colors().onSurfaceVariant;
    return variant.isValid() ? variant : context.colors().onSurface;
}

// The border is the single row at y 47. The chosen tab's underline covers y 46 and 47, and so
// hides it there.
void DesktopSectionBar::paintEvent(QPaintEvent *)
{
    // Under the tabs, so the chosen tab's underline lies over the border.
    QPainter painter(this);
    painter.fillRect(QRect(0, barHeight - 1, width(), 1), PlimorSurfaces::of(_context).outlineVariant);
}

} // namespace plimor

#include "moc_desktop_section_bar.cpp"
