#include "ui/kit/controls/elided_line.h"

#include "ui/kit/theme/text_measures.h"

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
    // Cut again only when the width or the font changed: a list draws the
    // same names at every scroll step.
    if (_shownWidth != width() || _shownFont != font()) {
        _shownWidth = width();
        _shownFont = font();
        _shown = QFontMetrics(font()).elidedText(_text, Qt::ElideRight, width());
    }
    return _shown;
}

QSize ElidedLine::sizeHint() const
{
    const QFont shape = font();
    const QSizeF natural = textMeasures().read({_text, shape, -1, wholePixelLine}, [this, &shape] {
        const QFontMetrics metrics(shape);
        return QSizeF(metrics.horizontalAdvance(_text), metrics.height());
    });
    return QSize(int(natural.width()) + 1, int(natural.height()));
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
