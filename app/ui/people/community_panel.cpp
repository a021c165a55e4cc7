/*
 * Shows a titled panel in one of two forms and completes with the value it was closed with.
 * showCommunityPanel takes either a phone sheet or an anchored menu holding a CommunityPanelCard,
 * and hands each a callback that runs the caller's builder. closeCommunityPanel works from the
 * other end: it starts at the content and looks for the route that holds it. The card works out
 * its size from its title and the padded content, capped by the window height given at
 * construction, and reports a change when that content is laid out anew.
 */
#include "ui/people/community_panel.h"

#include "ui/kit/controls/plain_label.h"
#include "ui/kit/menus/anchored_menu_route.h"
#include "ui/kit/phone/mobile_sheet.h"
#include "ui/kit/theme/plimor_context.h"

#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QVBoxLayout>

namespace plimor {

namespace {

constexpr int contentPadding = 16;

// The content with 16 pixels of padding, as wide as its scroll view.
QScrollArea *paddedScroll(QWidget *content, QScrollArea *scroll)
{
    // Created without a parent: setWidget below hands it to the scroll area, and the layout makes
    // the content its child, so the scroll area ends up owning both.
    auto *padded = new QWidget;
    auto *column = new QVBoxLayout(padded);
    column->setContentsMargins(contentPadding, contentPadding, contentPadding, contentPadding);
    column->addWidget(content);
    scroll->setWidget(padded);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    return scroll;
}

} // namespace

CommunityPanelCard::CommunityPanelCard(PlimorContext &context, const QString &title, QWidget *content, int windowHeight,
                                       QWidget *parent)
    : QWidget(parent),
      _context(context),
      _windowHeight(windowHeight)
{
    const PlimorTheme &theme = context.theme();
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto *heading = plainLabel(context, title, theme.text.titleMedium, theme.colors.onSurface);
    heading->setObjectName(QStringLiteral("community-panel-title"));
    heading->setContentsMargins(16, 12, 16, 4);
    // The title has to stay the first item of this layout: sizeHint and heightForWidth measure
    // item 0 as the title.
    column->addWidget(heading);
    auto *scroll = paddedScroll(content, new QScrollArea);
    scroll->viewport()->setAutoFillBackground(false);
    // After setWidget, which turns the fill on: the card paints its own.
    scroll->widget()->setAutoFillBackground(false);
    scroll->setObjectName(QStringLiteral("community-panel-scroll"));
    _scroll = scroll;
    column->addWidget(scroll, 1);
    setMaximumWidth(maxWidth);
    // A window 1000 high caps the card at 780. The height is a copy from construction, so resizing
    // the window later does not move the cap.
    setMaximumHeight(qFloor(windowHeight * maxHeightShare));
    // Content that loads after the card opened (a list behind a spinner)
    // changes the card's size: the menu that holds it places it again.
    scroll->widget()->installEventFilter(this);
}

bool CommunityPanelCard::eventFilter(QObject *watched, QEvent *event)
{
    // The padded widget gets this event when the size needs of something inside it change. It is
    // passed on rather than consumed, because the widget's own layout still has to react to it.
    if (event->type() == QEvent::LayoutRequest)
        updateGeometry();
    return QWidget::eventFilter(watched, event);
}

QSize CommunityPanelCard::sizeHint() const
{
    // The member is a plain QWidget pointer, but the constructor stores a QScrollArea in it and
    // nothing replaces it, so the static cast holds.
    const auto *scroll = static_cast<const QScrollArea *>(_scroll);
    // The inner widget is asked instead of the scroll area, whose own hint is bounded by a
    // multiple of the font height and would cut long content short.
    const QSize inner = scroll->widget() ? scroll->widget()->sizeHint() : QSize();
    const int titleHeight = layout()->itemAt(0)->sizeHint().height();
    // The width stays between 240 and 380: content wanting 100 gets 240, content wanting 500 gets
    // 380. With a window of 1000 and a title of 40, content of 300 gives a height of 340 and
    // content of 900 gives 780.
    return {std::min(maxWidth, std::max(inner.width(), 240)),
            std::min(qFloor(_windowHeight * maxHeightShare), titleHeight + inner.height())};
}

int CommunityPanelCard::heightForWidth(int width) const
{
    const auto *scroll = static_cast<const QScrollArea *>(_scroll);
    const QWidget *inner = scroll->widget();
    int innerHeight = 0;
    if (inner) {
        innerHeight = inner->hasHeightForWidth() ? inner->heightForWidth(width) : inner->sizeHint().height();
        // Takes the larger of the two, so the height for this width does not drop below the
        // content's own minimum.
        innerHeight = std::max(innerHeight, inner->minimumSizeHint().height());
    }
    QLayoutItem *title = layout()->itemAt(0);
    const int titleHeight = title->hasHeightForWidth() ? title->heightForWidth(width) : title->sizeHint().height();
    return std::min(qFloor(_windowHeight * maxHeightShare), titleHeight + innerHeight);
}

void CommunityPanelCard::paintEvent(QPaintEvent *)
{
    const PlimorSurfaces &surfaces = _context.surfaces();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Moves the outline half a pixel inwards, so that the one-pixel pen covers whole pixels and
    // stays inside the widget.
    const QRectF card = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(surfaces.outlineVariant, 1));
    painter.setBrush(surfaces.raised);
    painter.drawRoundedRect(card, radius, radius);
}

QCoro::Task<QVariant> showCommunityPanel(QPointer<QWidget> context, PlimorContext *plimor,
                                         CommunityPanelBuilder builder, QString title, std::optional<QRectF> anchor)
{
    // The invalid value is also what a dismissed panel gives, so callers need no separate case for
    // a control that is already gone.
    if (!context || !plimor)
        co_return QVariant();
    if (!desktopPopovers(context)) {
        MobileSheetBuilder body = [builder](PlimorContext &sheetContext, QScrollArea *) -> QWidget * {
            // The sheet's own scroll view holds the content, so that dragging
            // the content also drags the sheet.
            auto *padded = new QWidget;
            auto *column = new QVBoxLayout(padded);
            column->setContentsMargins(contentPadding, contentPadding, contentPadding, contentPadding);
            column->addWidget(builder(sheetContext));
            return padded;
        };
        co_return co_await showMobileSheet(context, plimor, std::move(body), title);
    }
    // The control's rectangle and window are read before the first suspension, while the check
    // above still holds; the guarded pointer can turn null across a co_await.
    const QRectF where = anchor.value_or(anchorRectOf(context));
    const int windowHeight = context->window()->height();
    PlimorContext *shared = plimor;
    // The lambda holds copies of the builder and title, but a bare pointer to the context, which
    // therefore has to outlive the menu's use of this callback.
    MenuBuilder card = [shared, builder, title, windowHeight]() -> QWidget * {
        return new CommunityPanelCard(*shared, title, builder(*shared), windowHeight);
    };
    AnchoredMenuOptions options;
    options.placement = PMenuPlacement::above;
    co_return co_await showAnchoredMenu(where, std::move(card), context, plimor, options);
}

void closeCommunityPanel(QWidget *content, QVariant result)
{
    // The menu is tried first, then the sheet, and at most one is closed. Content held by neither
    // leaves the result unused.
    if (AnchoredMenuRoute *route = AnchoredMenuRoute::of(content))
        route->close(std::move(result));
    else if (MobileSheetRoute *sheet = MobileSheetRoute::of(content))
        sheet->close(std::move(result));
}

} // namespace plimor

#include "moc_community_panel.cpp"
