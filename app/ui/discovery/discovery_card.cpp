#include "ui/discovery/discovery_card.h"

#include "ui/kit/controls/p_button.h"

#include <QPainter>

namespace plimor {

QString discoveryCounts(PlimorContext &, const JsonMap &)
{
    return {};
}

QUrl discoveryPublicPageUrl(const JsonMap &)
{
    return {};
}

DiscoveryBanner::DiscoveryBanner(PlimorContext &context, JsonMap server, QWidget *parent)
    : QWidget(parent),
      _context(context),
      _server(std::move(server))
{}

void DiscoveryBanner::setTopRounded(bool topOnly)
{
    _topOnly = topOnly;
}

bool DiscoveryBanner::hasFanLogo() const
{
    return _fanPanel != nullptr;
}

bool DiscoveryBanner::showsPicture() const
{
    return false;
}

int DiscoveryBanner::heightForWidth(int width) const
{
    return width * 9 / 16;
}

QSize DiscoveryBanner::sizeHint() const
{
    return {320, 180};
}

void DiscoveryBanner::paintEvent(QPaintEvent *) {}

void DiscoveryBanner::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
}

void DiscoveryBanner::layoutParts() {}

void DiscoveryBanner::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
}

DiscoveryGuildCard::DiscoveryGuildCard(PlimorContext &context, JsonMap server, OpenAction open, bool compact,
                                       QWidget *parent)
    : QWidget(parent),
      _context(context),
      _server(std::move(server)),
      _open(std::move(open)),
      _compact(compact)
{}

void DiscoveryGuildCard::activate() {}

void DiscoveryGuildCard::paintEvent(QPaintEvent *) {}

void DiscoveryGuildCard::mouseReleaseEvent(QMouseEvent *event)
{
    QWidget::mouseReleaseEvent(event);
}

void DiscoveryGuildCard::keyPressEvent(QKeyEvent *event)
{
    QWidget::keyPressEvent(event);
}

void DiscoveryGuildCard::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
}

void DiscoveryGuildCard::build() {}

DiscoverySkeleton::DiscoverySkeleton(PlimorContext &context, QWidget *parent) : QWidget(parent), _context(context) {}

QSize DiscoverySkeleton::sizeHint() const
{
    return {240, 200};
}

void DiscoverySkeleton::paintEvent(QPaintEvent *) {}

QCoro::Task<> openDiscoveryGuild(QPointer<QWidget>, PlimorContext *, JsonMap, QRectF)
{
    co_return;
}

QCoro::Task<> joinDiscoveryGuild(QPointer<QWidget>, PlimorContext *, JsonMap)
{
    co_return;
}

PButton *publicPageLink(PlimorContext &, const JsonMap &, QWidget *)
{
    return nullptr;
}

} // namespace plimor

#include "moc_discovery_card.cpp"
