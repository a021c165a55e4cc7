/*
 * Draws a small bold tag, a QLabel painted over a gold rounded box, with its colours fixed in
 * `hero` and its text and font taken from the context once, at construction.
 */
#include "ui/home/sponsored_label.h"

#include "ui/kit/theme/plimor_context.h"

#include <QPainter>

namespace plimor {

using namespace Qt::StringLiterals;

SponsoredLabel::SponsoredLabel(PlimorContext &context, QWidget *parent) : QLabel(parent)
{
    setObjectName(u"home-sponsored"_s);
    setTextFormat(Qt::PlainText);
    setText(context.t(u"homeSponsored"_s));
    setFont(context.font(context.theme().text.labelSmall.withSize(12).withWeight(700)));
    QPalette palette = this->palette();
    palette.setColor(QPalette::WindowText, QColor::fromRgba(hero::tagInk));
    setPalette(palette);
    setContentsMargins(8, 4, 8, 4);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void SponsoredLabel::paintEvent(QPaintEvent *event)
{
    {
        // The inner scope ends this painter before the base class paints the text, since a widget
        // takes only one active painter at a time.
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor::fromRgba(hero::gold));
        painter.drawRoundedRect(rect(), 8, 8);
    }
    QLabel::paintEvent(event);
}

} // namespace plimor

#include "moc_sponsored_label.cpp"
