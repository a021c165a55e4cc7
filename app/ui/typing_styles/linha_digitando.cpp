#include "ui/typing_styles/linha_digitando.h"

#include "typing_styles/typing_style_texts.h"
#include "ui/kit/controls/hidden_from_readers.h"
#include "ui/kit/theme/plimor_context.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QPainter>
#include <QTextLayout>

#include <cmath>

namespace plimor {

namespace {

constexpr int linhaMaxLines = 2;
constexpr int linhaArtGap = 3;

// The box around one item's art: nothing a screen reader should read, so it
// says it is invisible and hides what it holds.
class TypingArtBox : public QWidget {
    Q_OBJECT

public:
    explicit TypingArtBox(QWidget *parent = nullptr) : QWidget(parent) {}
};

} // namespace

TwoLineText::TwoLineText(PlimorContext &context, QString text, QWidget *parent)
    : QWidget(parent),
      _context(context),
      _text(std::move(text))
{
    setObjectName(QStringLiteral("typing-line-text"));
    setAccessibleName(_text);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    connect(&_context, &PlimorContext::appearanceChanged, this, [this] {
        updateGeometry();
        update();
    });
}

// Resolved from the theme at each call, so measuring and painting use the same font and none is
// kept that an appearance change would make stale.
QFont TwoLineText::font() const
{
    return _context.font(_context.theme().text.bodySmall);
}

// Wraps the first line normally and hands everything after it to the second. A text that fits one
// line ends the loop at the invalid second line; a text needing five lines gives line one as
// wrapped and line two as the elided remainder. A single word wider than the widget is broken
// inside the word.
QStringList TwoLineText::linesAt(qreal width) const
{
    QStringList lines;
    if (_text.isEmpty() || width <= 0)
        return lines;
    const QFont shown = font();
    QTextLayout layout(_text, shown);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    while (lines.size() < linhaMaxLines) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        if (lines.size() == linhaMaxLines - 1) {
            // The last line takes the rest of the text and is cut at the width.
            const QString rest = _text.mid(line.textStart());
            // simplified() turns line breaks in the remainder into spaces, so it can be drawn as
            // one line. A remainder that fits comes back without an ellipsis.
            lines.append(QFontMetricsF(shown).elidedText(rest.simplified(), Qt::ElideRight, width));
            break;
        }
        lines.append(_text.mid(line.textStart(), line.textLength()).trimmed());
    }
    layout.endLayout();
    return lines;
}

QStringList TwoLineText::shownLines() const
{
    return linesAt(width());
}

QSize TwoLineText::sizeHint() const
{
    const QFontMetricsF metrics(font());
    return {qCeil(metrics.horizontalAdvance(_text)) + 1, qCeil(metrics.lineSpacing())};
}

QSize TwoLineText::minimumSizeHint() const
{
    const QFontMetricsF metrics(font());
    return {qCeil(metrics.horizontalAdvance(QStringLiteral("…"))) + 1, qCeil(metrics.lineSpacing())};
}

int TwoLineText::heightForWidth(int width) const
{
    // An empty text or a width of zero gives no lines, yet one line of height is still reserved.
    // With a spacing of 15.5, two lines need 31 pixels.
    const qsizetype lines = std::max<qsizetype>(1, linesAt(width).size());
    return qCeil(QFontMetricsF(font()).lineSpacing() * lines);
}

void TwoLineText::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setFont(font());
    painter.setPen(_context.colors().onSurfaceVariant);
    const QFontMetricsF metrics(font());
    qreal y = 0;
    for (const QString &line : linesAt(width())) {
        // drawText takes the baseline at this point, so the ascent is added to the top of the
        // line.
        painter.drawText(QPointF(0, y + metrics.ascent()), line);
        y += metrics.lineSpacing();
    }
}

LinhaDigitando::LinhaDigitando(PlimorContext &context, QString name, QString language, EstiloDigitando estilo,
                               const TypingArtBuilder &art, bool animate, QWidget *parent)
    : QWidget(parent)
{
    // A picture: a screen reader passes over it and what it holds.
    hideFromScreenReaders(TypingArtBox::staticMetaObject);
    setObjectName(QStringLiteral("typing-line"));
    _text = new TwoLineText(context, textoPessoaDigitando(name, estilo, language));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(_text, 1);
    for (const ItemDigitando &item : estilo.itens()) {
        auto *box = new TypingArtBox;
        QWidget *view = art ? art(item, animate, box) : nullptr;
        // An item without art takes no room: an empty box would read as a
        // gap in the line.
        if (!view) {
            delete box;
            continue;
        }
        box->setObjectName(QStringLiteral("typing-art-box"));
        // The gap before the art is the box's own, so that a box still
        // waiting for its art leaves no gap either.
        box->setFixedSize(linhaArtGap + TypingArt::side, TypingArt::side);
        auto *inner = new QHBoxLayout(box);
        inner->setContentsMargins(linhaArtGap, 0, 0, 0);
        inner->addWidget(view, 0, Qt::AlignCenter);
        _arts.append(view);
        row->addWidget(box, 0, Qt::AlignVCenter);
        if (auto *typingArt = qobject_cast<TypingArt *>(view)) {
            box->setHidden(!typingArt->drawn());
            connect(typingArt, &TypingArt::drawnChanged, box, [box](bool drawn) { box->setHidden(!drawn); });
        }
    }
    // Only the room it needs: what is left stays with the host.
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Preferred);
}

} // namespace plimor

#include "linha_digitando.moc"
#include "moc_linha_digitando.cpp"
