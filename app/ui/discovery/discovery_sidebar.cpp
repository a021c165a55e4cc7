/*
 * Draws the sidebar beside the discovery page: a title bar, a hairline and two rows that navigate
 * when pressed. The constructor builds the whole column once, and the rows paint themselves from
 * the context's colours, surfaces and fonts. A press looks up the app state at that moment and
 * tells its navigation what to open. Which row is tinted is fixed at construction, so the widget
 * itself tracks no page changes.
 */
#include "ui/discovery/discovery_sidebar.h"

#include "state/navigation/navigation_state.h"
#include "state/plimor_state.h"
#include "ui/kit/controls/glyph.h"
#include "ui/kit/controls/p_control.h"
#include "ui/kit/controls/plain_label.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/kit/theme/plimor_surfaces.h"

#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace plimor {

using namespace Qt::StringLiterals;

namespace {

constexpr char32_t discoverySidebarServersGlyph = 59758;
constexpr char32_t discoverySidebarMissionsGlyph = 59661;
constexpr qreal discoverySidebarGlyphSize = 20;

// A dense row: an icon and its label, tinted while it is the place shown.
class DiscoverySidebarRow : public PControl {
public:
    // `selected` is set for the row's lifetime, since there is no setter. Showing another row as
    // current means building the rows anew.
    DiscoverySidebarRow(PlimorContext &context, char32_t glyph, QString labelKey, bool selected, Action onPressed)
        : PControl(context, std::move(onPressed), nullptr),
          _glyph(PGlyph::line(glyph)),
          _labelKey(std::move(labelKey)),
          _selected(selected)
    {
        setFixedHeight(DesktopDiscoverySidebar::rowHeight);
        setCursor(Qt::PointingHandCursor);
        setAttribute(Qt::WA_Hover);
        // Gives the row its accessible name from the start. In a constructor the call reaches this
        // class's own version, which needs _labelKey to be set already.
        appearanceChanged();
    }

    bool selected() const { return _selected; }

protected:
    // The label is not cached: paintEvent translates it again each time, so a repaint is enough
    // here. The accessible name is stored by Qt and has to be renewed by hand.
    void appearanceChanged() override
    {
        setAccessibleName(context().t(_labelKey));
        update();
    }
    // Left empty so that a click changes no check state; the highlight comes from _selected alone.
    void nextCheckState() override {}
    void paintEvent(QPaintEvent *) override
    {
        const PlimorContext &plimor = context();
        const ColorScheme &colours = plimor.colors();
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Two pixels off the top and bottom leave a 36 pixel pill in the 40 pixel row, so
        // neighbouring highlights do not touch.
        const QRectF body = QRectF(rect()).adjusted(0, 2, 0, -2);
        if (_selected || underMouse()) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(_selected ? plimor.surfaces().highest : plimor.surfaces().raised);
            painter.drawRoundedRect(body, 6, 6);
        }
        const QColor ink = _selected ? colours.onSurface : colours.onSurfaceVariant;
        const QRectF icon(body.left() + 10, body.center().y() - discoverySidebarGlyphSize / 2,
                          discoverySidebarGlyphSize, discoverySidebarGlyphSize);
        paintGlyph(painter, icon, _glyph, discoverySidebarGlyphSize, ink);
        painter.setFont(plimor.font(plimor.theme().text.bodyMedium.withWeight(_selected ? 600 : 500)));
        painter.setPen(ink);
        // The sidebar is 248 wide with 8 pixel margins, so a row is 232. The icon spans 10 to 30,
        // the text starts at 42 and stops 8 before the edge, which leaves 182 pixels before the
        // label is elided.
        const QRectF text = body.adjusted(icon.right() - body.left() + 12, 0, -8, 0);
        painter.drawText(text, Qt::AlignVCenter | Qt::AlignLeft,
                         painter.fontMetrics().elidedText(plimor.t(_labelKey), Qt::ElideRight, int(text.width())));
    }

private:
    PGlyph _glyph;
    QString _labelKey;
    bool _selected;
};

} // namespace

DesktopDiscoverySidebar::DesktopDiscoverySidebar(PlimorContext &context, QWidget *parent)
    : QWidget(parent),
      _context(context)
{
    setObjectName(u"DesktopDiscoverySidebar"_s);
    setFixedWidth(sidebarWidth);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto *bar = new QWidget;
    bar->setFixedHeight(titleHeight);
    auto *barRow = new QHBoxLayout(bar);
    barRow->setContentsMargins(16, 0, 16, 0);
    const PlimorTheme &theme = context.theme();
    QLabel *title = plainLabel(context, context.t(u"explore"_s), theme.text.titleLarge.withSize(20).withWeight(800),
                               context.colors().onSurface);
    title->setObjectName(u"discovery-sidebar-title"_s);
    title->setWordWrap(false);
    barRow->addWidget(title);
    column->addWidget(bar);

    auto *divider = new QWidget;
    divider->setObjectName(u"discovery-sidebar-divider"_s);
    divider->setFixedHeight(1);
    column->addWidget(divider);

    auto *rows = new QVBoxLayout;
    rows->setContentsMargins(8, 8, 8, 8);
    rows->setSpacing(2);
    PlimorContext *plimor = &context;
    // The state is fetched on each press rather than captured, because app() can be null; the
    // press then does nothing.
    auto *servers = new DiscoverySidebarRow(context, discoverySidebarServersGlyph, u"servers"_s, true, [plimor] {
        if (PlimorState *state = plimor->app())
            state->navigation().open(u"explore"_s);
    });
    servers->setObjectName(u"discovery-sidebar-servers"_s);
    rows->addWidget(servers);
    auto *missions = new DiscoverySidebarRow(context, discoverySidebarMissionsGlyph, u"missions"_s, false, [plimor] {
        PlimorState *state = plimor->app();
        if (!state)
            return;
        // The missions page belongs to no server.
        state->navigation().setGuild(std::nullopt);
        state->navigation().setChannel(std::nullopt);
        state->navigation().open(u"missions"_s);
    });
    missions->setObjectName(u"discovery-sidebar-missions"_s);
    rows->addWidget(missions);
    column->addLayout(rows);
    column->addStretch(1);
    // The title label holds a finished string, so a language change has to set it again.
    context.watchLanguage(this, [this, title] { title->setText(_context.t(u"explore"_s)); });
}

void DesktopDiscoverySidebar::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), _context.surfaces().low);
    // Paints the line at y 48, exactly where the one pixel divider widget sits under the title
    // bar. That widget merely reserves the space, so titleHeight must stay the height of the bar.
    painter.fillRect(QRect(0, titleHeight, width(), 1), _context.theme().dividerColor);
}

} // namespace plimor
