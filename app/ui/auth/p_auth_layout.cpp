#include "ui/auth/p_auth_layout.h"

#include "ui/kit/controls/scroll_bars.h"
#include "ui/kit/theme/plimor_context.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QResizeEvent>
#include <QScrollArea>
#include <QVBoxLayout>

namespace plimor {

namespace {

QScrollArea *transparentScroll(PlimorContext &context, QWidget *parent)
{
    auto *scroll = new QScrollArea(parent);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    themeScrollBars(scroll, context);
    return scroll;
}

} // namespace

PAuthLayout::PAuthLayout(PlimorContext &context, QWidget *brandPanel, QWidget *compactHeader, QWidget *form,
                         QWidget *parent)
    : QWidget(parent),
      _context(context),
      _brandScroll(transparentScroll(context, this)),
      _compactHeader(compactHeader),
      _formScroll(transparentScroll(context, this))
{
    _brandScroll->setObjectName(QStringLiteral("auth-brand-side"));
    _brandScroll->setWidget(brandPanel);
    // The scroll area fills its content with the window colour; the layout
    // paints both sides itself.
    brandPanel->setAutoFillBackground(false);

    // The form column: centred, at most 490 wide, the compact header above
    // the form while the brand side is hidden.
    auto *holder = new QWidget;
    holder->setAutoFillBackground(false);
    auto *centre = new QHBoxLayout(holder);
    centre->setContentsMargins(0, 0, 0, 0);
    _formColumn = new QWidget;
    _formColumn->setMaximumWidth(formMaxWidth);
    auto *column = new QVBoxLayout(_formColumn);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);
    column->addWidget(compactHeader);
    column->addWidget(form);
    column->addStretch(1);
    centre->addStretch(1);
    centre->addWidget(_formColumn, 100);
    centre->addStretch(1);
    _formScroll->setObjectName(QStringLiteral("auth-form-side"));
    _formScroll->setWidget(holder);
    holder->setAutoFillBackground(false);

    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(_brandScroll, 5);
    row->addWidget(_formScroll, 6);
    arrange();
}

void PAuthLayout::setBrandPanel(QWidget *brandPanel)
{
    _brandScroll->setWidget(brandPanel);
    brandPanel->setAutoFillBackground(false);
    brandPanel->setMinimumHeight(height());
}

QWidget *PAuthLayout::brandSide() const
{
    return _brandScroll;
}

void PAuthLayout::arrange()
{
    _split = width() >= splitWidth;
    _brandScroll->setVisible(_split);
    _compactHeader->setVisible(!_split);
    const int side = width() >= 600 ? 32 : 16;
    _formScroll->widget()->layout()->setContentsMargins(side, 24, side, 24);
    // The brand panel is at least as high as the window.
    if (QWidget *panel = _brandScroll->widget())
        panel->setMinimumHeight(height());
}

void PAuthLayout::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    arrange();
}

void PAuthLayout::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), _context.theme().scaffoldBackground);
    if (_split) {
        // The brand side sits on the low surface, set apart from the form.
        painter.fillRect(_brandScroll->geometry(), _context.surfaces().low);
    }
}

} // namespace plimor

#include "moc_p_auth_layout.cpp"
