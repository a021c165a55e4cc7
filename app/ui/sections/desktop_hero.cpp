/*
 * Builds a two-part banner inside a brand surface and resizes its type, padding and mascot as its
 * width crosses 700. The constructor stacks the texts, actions and footnote on the left, centres
 * the art on the right and hands both to the surface as one content widget. From then on
 * resizeEvent() turns each new width into a set of metrics, and apply() pushes them into the
 * widgets only when they differ from the set in use.
 */
#include "ui/sections/desktop_hero.h"

#include "ui/kit/brand/brand_surface.h"
#include "ui/kit/brand/plimor_mascot.h"
#include "ui/kit/controls/plain_label.h"
#include "ui/kit/layout/wrap_layout.h"
#include "ui/kit/theme/plimor_context.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QResizeEvent>
#include <QVBoxLayout>

namespace plimor {

using namespace Qt::StringLiterals;

namespace {

constexpr int heroSubtitleSize = 13;
constexpr int heroTitleGap = 8;
constexpr int heroActionsGap = 16;
constexpr int heroFootnoteGap = 12;

} // namespace

// Width alone decides the padding, while compact overrides the title and mascot sizes at either
// width. At 650 the result is padding 16, title 24 and mascot 100; at exactly 700 it is 20, 28 and
// 120; compact at 650 keeps padding 16 but takes 22 and 88.
DesktopHeroMetrics DesktopHero::metricsFor(qreal width, bool compact)
{
    DesktopHeroMetrics metrics;
    metrics.narrow = width < narrowBelow;
    metrics.padding = metrics.narrow ? 16 : 20;
    metrics.titleSize = compact ? 22 : metrics.narrow ? 24 : 28;
    metrics.mascotSize = compact ? 88 : metrics.narrow ? 100 : 120;
    return metrics;
}

PTextStyle DesktopHero::titleStyle(const PlimorContext &context, qreal size)
{
    PTextStyle style = context.theme().text.headlineSmall.withSize(size).withWeight(900);
    style.letterSpacing = -0.5;
    return style;
}

// The widgets are first built with the metrics for a width of 700, the wide set, since the real
// width is not known yet. A first resize to 900 then changes nothing, and one to 600 switches to
// the narrow set.
DesktopHero::DesktopHero(PlimorContext &context, Options options, QWidget *parent)
    : QWidget(parent),
      _context(context),
      _compact(options.compact),
      _metrics(metricsFor(narrowBelow, options.compact))
{
    const PlimorTheme &theme = context.theme();
    auto *left = new QWidget;
    left->setObjectName(u"desktop-hero-text"_s);
    auto *column = new QVBoxLayout(left);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    _title = plainLabel(context, options.title, titleStyle(context, _metrics.titleSize), theme.colors.onSurface);
    _title->setObjectName(u"desktop-hero-title"_s);
    column->addWidget(_title);
    column->addSpacing(heroTitleGap);
    _subtitle = plainLabel(context, options.subtitle, theme.text.bodyMedium.withSize(heroSubtitleSize),
                           theme.colors.onSurfaceVariant);
    _subtitle->setObjectName(u"desktop-hero-subtitle"_s);
    column->addWidget(_subtitle);
    if (!options.actions.isEmpty()) {
        auto *actions = new QWidget;
        actions->setObjectName(u"desktop-hero-actions"_s);
        auto *wrap = new WrapLayout(actionSpacing, actionSpacing, WrapLayout::Lines::packed, actions);
        for (QWidget *action : options.actions)
            wrap->addWidget(action);
        column->addSpacing(heroActionsGap);
        column->addWidget(actions);
    }
    if (options.footnote) {
        column->addSpacing(heroFootnoteGap);
        column->addWidget(options.footnote);
    }
    column->addStretch(1);

    // Art from the caller leaves _mascot null, and apply() relies on that to leave such art at its
    // own size.
    _art = options.art;
    if (!_art)
        _art = _mascot = new PlimorMascot(context, _metrics.mascotSize, u"excited"_s, true);
    auto *right = new QWidget;
    right->setObjectName(u"desktop-hero-art"_s);
    auto *centre = new QVBoxLayout(right);
    centre->setContentsMargins(0, 0, 0, 0);
    centre->addWidget(_art, 0, Qt::AlignCenter);

    // The two parts share the width three to two whatever their contents ask.
    for (QWidget *part : {left, right})
        part->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    auto *content = new QWidget;
    auto *row = new QHBoxLayout(content);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(left, 3);
    row->addWidget(right, 2);

    _surface = new PBrandSurface(context, content, _metrics.padding, radius);
    auto *frame = new QVBoxLayout(this);
    frame->setContentsMargins(0, 0, 0, 0);
    frame->addWidget(_surface);
}

QSize DesktopHero::sizeHint() const
{
    return {narrowBelow, heightForWidth(narrowBelow)};
}

void DesktopHero::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    apply(metricsFor(event->size().width(), _compact));
}

// Equal metrics return early, so dragging from 900 to 800 touches neither fonts nor margins. The
// padding is changed by overwriting the margins of the surface's own layout, so the surface must
// have one.
void DesktopHero::apply(const DesktopHeroMetrics &metrics)
{
    if (metrics == _metrics)
        return;
    _metrics = metrics;
    _surface->layout()->setContentsMargins(metrics.padding, metrics.padding, metrics.padding, metrics.padding);
    _title->setFont(_context.font(titleStyle(_context, metrics.titleSize)));
    if (_mascot)
        _mascot->setMascotSize(metrics.mascotSize);
}

} // namespace plimor

#include "moc_desktop_hero.cpp"
