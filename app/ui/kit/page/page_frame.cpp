#include "ui/kit/page/page_frame.h"

#include "ui/kit/controls/scroll_bars.h"
#include "ui/kit/layout/layouting.h"
#include "ui/kit/layout/wrap_layout.h"
#include "ui/kit/page/text_view.h"
#include "ui/kit/theme/plimor_context.h"

#include <QEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace plimor {

namespace {

// The page background with the content centred at the top, as wide as the
// view allows up to the content's maximum width.
class Background : public QWidget {
public:
    Background(PlimorContext &context, QWidget *content) : _context(context), _content(content)
    {
        content->setParent(this);
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }

    QSize sizeHint() const override { return _content->sizeHint(); }
    QSize minimumSizeHint() const override { return {0, heightForWidth(width())}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override
    {
        const int w = std::min(width, _content->maximumWidth());
        return _content->hasHeightForWidth() ? _content->heightForWidth(w) : _content->sizeHint().height();
    }

protected:
    bool event(QEvent *event) override
    {
        // The content asks this widget for room when its layout changes (a
        // loader shows its data, a card grows). Having no layout of its own,
        // it would keep the old height and squeeze the content: it takes the
        // height the content needs and lets the scroll area know.
        if (event->type() == QEvent::LayoutRequest) {
            updateGeometry();
            const int viewport = parentWidget() ? parentWidget()->height() : 0;
            const int needed = std::max(viewport, heightForWidth(width()));
            if (needed != height())
                resize(width(), needed);
            else
                place();
        }
        return QWidget::event(event);
    }
    void paintEvent(QPaintEvent *) override { QPainter(this).fillRect(rect(), _context.theme().scaffoldBackground); }
    void resizeEvent(QResizeEvent *) override { place(); }

private:
    void place()
    {
        const int w = std::min(width(), _content->maximumWidth());
        _content->setGeometry((width() - w) / 2, 0, w, std::max(height(), heightForWidth(width())));
    }

    PlimorContext &_context;
    QWidget *_content;
};

} // namespace

PageFrame::PageFrame(PlimorContext &context, QString title, Options options, QWidget *parent) : QScrollArea(parent)
{
    using namespace layout;
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The page scrolls whatever its length; the bar shows only when there
    // is somewhere to go, in the theme's thin form.
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    themeScrollBars(this, context);

    const PlimorTheme &theme = context.theme();
    auto *headerHost = new QWidget;
    _header = new WrapLayout(20, 12, WrapLayout::Lines::spread, headerHost);
    if (options.showTitle) {
        auto *titleText = new TextView(context, context.t(title), theme.text.titleLarge);
        QWidget *heading = titleText;
        if (!options.subtitle.isEmpty()) {
            const QColor muted =
                theme.colors.onSurfaceVariant.isValid() ? theme.colors.onSurfaceVariant : theme.colors.onSurface;
            auto *subtitle = new TextView(context, context.t(options.subtitle), theme.text.bodyMedium.withColor(muted));
            heading = Column{titleText, Space{7}, subtitle}.emerge();
        }
        _header->addWidget(heading);
    }
    for (QWidget *action : options.actions)
        _header->addWidget(action);

    _content = new QWidget;
    _content->setObjectName(QStringLiteral("page-content"));
    _content->setMaximumWidth(options.maxWidth);
    auto *column = new QVBoxLayout(_content);
    const int side = context.mobile() ? 16 : 24;
    column->setContentsMargins(side, 20, side, 24);
    column->setSpacing(0);
    column->addWidget(headerHost);
    column->addSpacing(16);
    for (QWidget *child : options.children) {
        column->addWidget(child);
        column->addSpacing(16);
    }
    for (QWidget *sliver : options.slivers)
        column->addWidget(sliver);
    column->addStretch();

    setWidget(new Background(context, _content));
}

} // namespace plimor

#include "moc_page_frame.cpp"
