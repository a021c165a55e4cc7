#include "ui/kit/page/text_view.h"

#include "ui/kit/theme/plimor_context.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QTextBoundaryFinder>

namespace plimor {

TextView::TextView(PlimorContext &context, QString text, PTextStyle style, Qt::Alignment alignment, QWidget *parent)
    : QWidget(parent),
      _context(context),
      _text(std::move(text)),
      _style(std::move(style)),
      _alignment(alignment)
{
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setAccessibleName(_text);
    connect(&context, &PlimorContext::appearanceChanged, this, [this] {
        updateGeometry();
        update();
    });
}

void TextView::setText(QString text)
{
    _text = std::move(text);
    setAccessibleName(_text);
    updateGeometry();
    update();
}

QFont TextView::font() const
{
    return _context.font(_style);
}

QSize TextView::sizeHint() const
{
    const QFontMetricsF metrics(font());
    qreal widest = 0;
    for (const QString &line : _text.split(u'\n'))
        widest = std::max(widest, metrics.horizontalAdvance(line));
    // Rounding up plus one spare pixel keeps the widest line from wrapping at its own hint: 100.3
    // becomes 102.
    const int width = qCeil(widest) + 1;
    return {width, heightForWidth(width)};
}

QSize TextView::minimumSizeHint() const
{
    // The widest piece between two places where a line may break, as the
    // wrapping finds them: a word where words have spaces, a character or
    // two in Japanese, which breaks between them.
    const QFontMetricsF metrics(font());
    qreal longest = 0;
    QTextBoundaryFinder breaks(QTextBoundaryFinder::Line, _text);
    qsizetype start = 0;
    while (breaks.toNextBoundary() != -1) {
        const qsizetype end = breaks.position();
        longest = std::max(longest, metrics.horizontalAdvance(_text.mid(start, end - start).trimmed()));
        start = end;
    }
    // As low as the text laid out at its natural width, as a wrapping label
    // is: the layouts ask `heightForWidth` for the height at the width they
    // give, and a height for the narrowest width (a character a line in
    // Japanese) would make every holder that tall.
    const QSize natural = sizeHint();
    return {std::min(qCeil(longest) + 1, natural.width()), natural.height()};
}

int TextView::heightForWidth(int width) const
{
    const QFontMetricsF metrics(font());
    // The 100000 leaves the height practically unbounded; the larger of the two heights below
    // gives empty text one line.
    const QRectF bounds = metrics.boundingRect(QRectF(0, 0, std::max(1, width), 100000), Qt::TextWordWrap, _text);
    return qCeil(std::max(bounds.height(), metrics.height()));
}

bool TextView::isCut() const
{
    // A word longer than the width runs past the view's edge.
    return heightForWidth(width()) > height() + 1 || minimumSizeHint().width() > width() + 1;
}

void TextView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setFont(font());
    painter.setPen(_style.color);
    painter.drawText(QRectF(rect()), Qt::TextWordWrap | _alignment, _text);
}

} // namespace plimor

#include "moc_text_view.cpp"
