#include "ui/kit/controls/elided_line.h"

#include <QFontMetrics>
#include <QPainter>

namespace plimor {

ElidedLine::ElidedLine(QString text, QFont font, QColor colour, QWidget *parent)
    : QWidget(parent),
      _text(std::move(text)),
      _colour(colour)
{
    setFont(font);
    setAccessibleName(_text);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

QString ElidedLine::shownText() const
{
    return QFontMetrics(font()).elidedText(_text, Qt::ElideRight, width());
}

QSize ElidedLine::sizeHint() const
{
    const QFontMetrics metrics(font());
    return QSize(metrics.horizontalAdvance(_text) + 1, metrics.height());
}

QSize ElidedLine::minimumSizeHint() const
{
    return QSize(0, QFontMetrics(font()).height());
}

void ElidedLine::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setPen(_colour);
    painter.setFont(font());
    painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shownText());
}

} // namespace plimor

#include "moc_elided_line.cpp"
