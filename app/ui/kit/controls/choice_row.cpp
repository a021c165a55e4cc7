#include "ui/kit/controls/choice_row.h"

#include "ui/kit/controls/control_paint.h"
#include "ui/kit/controls/glyph.h"
#include "ui/kit/controls/scroll_bars.h"
#include "ui/kit/theme/plimor_context.h"

#include <QComboBox>
#include <QFontMetricsF>
#include <QListView>
#include <QPainter>
#include <QRawFont>
#include <QWheelEvent>

namespace plimor {

namespace {

constexpr int boxMinWidth = 120;

// An option's width measured in the text face alone, each character that
// face lacks counted a line's height wide: more than a fallback glyph takes
// (a CJK glyph is one em), so the box never cuts an option, and sizing the
// box never loads the faces of scripts it does not show. The language
// choice names every language in its own script, and measuring those
// names loaded a face for each, megabytes that the sign-in screen never
// drew with.
qreal widthWithoutFallback(const QString &text, const QFontMetricsF &metrics, const QRawFont &face)
{
    QString covered;
    qsizetype missing = 0;
    for (const char32_t character : text.toUcs4()) {
        if (face.supportsCharacter(character))
            covered.append(QString::fromUcs4(&character, 1));
        else
            ++missing;
    }
    return metrics.horizontalAdvance(covered) + qreal(missing) * metrics.height();
}

} // namespace

ChoiceBox::ChoiceBox(PlimorContext &context, QWidget *parent) : QComboBox(parent), _context(context)
{
    setFocusPolicy(Qt::StrongFocus);
    setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    setMinimumContentsLength(6);
    // Long labels (countries, languages) wrap in the open list instead of
    // being cut at the drop-down's width.
    auto *list = new QListView(this);
    list->setWordWrap(true);
    list->setTextElideMode(Qt::ElideNone);
    list->setUniformItemSizes(false);
    list->setResizeMode(QListView::Adjust);
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setView(list);
    themeScrollBars(list, context);
    connect(&context, &PlimorContext::appearanceChanged, this, &ChoiceBox::applyTheme);
    applyTheme();
}

// The open list is a window of its own that would otherwise take the
// platform's light palette, also on the dark theme.
void ChoiceBox::applyTheme()
{
    const PlimorTheme &theme = _context.theme();
    QPalette palette = this->palette();
    for (const QPalette::ColorRole role : {QPalette::Base, QPalette::Window, QPalette::AlternateBase})
        palette.setColor(role, theme.colors.surfaceContainerHigh);
    for (const QPalette::ColorRole role : {QPalette::Text, QPalette::WindowText, QPalette::ButtonText})
        palette.setColor(role, theme.colors.onSurface);
    palette.setColor(QPalette::Highlight, theme.colors.secondaryContainer);
    palette.setColor(QPalette::HighlightedText, theme.colors.onSecondaryContainer);
    setPalette(palette);
    view()->setPalette(palette);
    view()->setFont(_context.font(theme.text.bodyMedium));
    if (QWidget *popup = view()->window(); popup != view())
        popup->setPalette(palette);
    updateGeometry();
    update();
}

QSize ChoiceBox::sizeHint() const
{
    const QFont font = _context.font(_context.theme().text.bodyMedium);
    const QFontMetricsF metrics(font);
    const QRawFont face = QRawFont::fromFont(font);
    qreal widest = 0;
    for (int i = 0; i < count(); ++i)
        widest = std::max(widest, widthWithoutFallback(itemText(i), metrics, face));
    return {qCeil(widest + 28 + 14 + 18), qCeil(std::max(40.0, metrics.height() + 20))};
}

QSize ChoiceBox::minimumSizeHint() const
{
    return {boxMinWidth, sizeHint().height()};
}

// A wheel turned over a closed drop-down while scrolling a page must not
// change its value: only a focused drop-down takes the wheel, the rest goes
// on to the page.
void ChoiceBox::wheelEvent(QWheelEvent *event)
{
    if (!hasFocus()) {
        event->ignore();
        return;
    }
    QComboBox::wheelEvent(event);
}

// The closed drop-down, painted from the theme's text-field tokens.
void ChoiceBox::paintEvent(QPaintEvent *)
{
    const PlimorTheme &theme = _context.theme();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF body = QRectF(rect()).adjusted(1, 1, -1, -1);
    painter.setBrush(theme.inputFill);
    painter.setPen(QPen(hasFocus() ? theme.inputBorderFocused : theme.inputBorder, hasFocus() ? 2 : 1));
    painter.drawRoundedRect(body, 8, 8);
    if (isEnabled() && underMouse()) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(stateLayer(theme.colors.onSurface, true, false));
        painter.drawRoundedRect(body, 8, 8);
    }
    painter.setOpacity(isEnabled() ? 1.0 : 0.5);
    const QFont font = _context.font(theme.text.bodyMedium);
    painter.setFont(font);
    painter.setPen(theme.colors.onSurface);
    const QRectF textBox = body.adjusted(14, 0, -14 - 18 - 6, 0);
    painter.drawText(textBox, Qt::AlignVCenter | Qt::AlignLeft,
                     QFontMetricsF(font).elidedText(currentText(), Qt::ElideRight, textBox.width()));
    const QRectF arrow(body.right() - 14 - 18, body.center().y() - 9, 18, 18);
    paintGlyph(painter, arrow, PGlyph::line(59662), 18, theme.colors.onSurfaceVariant);
}

ChoiceRow::ChoiceRow(PlimorContext &context, QString label, QString value, Options options, Changed onChanged,
                     bool enabled, QWidget *parent)
    : QWidget(parent),
      _context(context),
      _label(std::move(label)),
      _options(std::move(options)),
      _onChanged(std::move(onChanged)),
      _box(new ChoiceBox(context, this))
{
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    for (const auto &[optionValue, key] : _options)
        _box->addItem(context.t(key), optionValue);
    const int index = _box->findData(value);
    _box->setCurrentIndex(index >= 0 ? index : (_options.isEmpty() ? -1 : 0));
    // With nothing to choose there is nothing to open.
    _box->setEnabled(enabled && !_options.isEmpty());
    connect(_box, &QComboBox::activated, this, [this](int picked) {
        const QString chosen = _box->itemData(picked).toString();
        if (_onChanged && !chosen.isNull())
            _onChanged(chosen);
    });
    connect(&context, &PlimorContext::appearanceChanged, this, &ChoiceRow::retranslate);
    retranslate();
}

void ChoiceRow::retranslate()
{
    for (int i = 0; i < _options.size(); ++i)
        _box->setItemText(i, _context.t(_options[i].second));
    _box->setAccessibleName(_context.t(_label));
    _box->applyTheme();
    updateGeometry();
    update();
}

QString ChoiceRow::shownValue() const
{
    return _box->currentData().toString();
}

void ChoiceRow::setValue(const QString &value)
{
    const int index = _box->findData(value);
    _box->setCurrentIndex(index >= 0 ? index : (_options.isEmpty() ? -1 : 0));
}

QRectF ChoiceRow::labelRect(int width) const
{
    const qreal labelWidth = std::min(width, labelMaxWidth);
    const QFontMetricsF metrics(_context.font(_context.theme().text.bodyMedium));
    const QRectF text = metrics.boundingRect(QRectF(0, 0, labelWidth, 100000), Qt::TextWordWrap, _context.t(_label));
    return QRectF(0, 0, labelWidth, text.height());
}

bool ChoiceRow::wouldStack(int width) const
{
    const qreal labelWidth = std::min(width, labelMaxWidth);
    const qreal boxWidth = std::min(width, boxMaxWidth);
    return labelWidth + runGap + std::max<qreal>(boxWidth, boxMinWidth) > width;
}

int ChoiceRow::heightForWidth(int width) const
{
    const qreal label = labelRect(width).height();
    const qreal box = _box->sizeHint().height();
    const qreal inner = wouldStack(width) ? label + lineGap + box : std::max(label, box);
    return qCeil(inner) + 2 * outerPadding;
}

QSize ChoiceRow::sizeHint() const
{
    const int width = labelMaxWidth + runGap + boxMaxWidth;
    return {width, heightForWidth(width)};
}

QSize ChoiceRow::minimumSizeHint() const
{
    return {boxMinWidth, heightForWidth(boxMinWidth)};
}

void ChoiceRow::resizeEvent(QResizeEvent *)
{
    const int w = width();
    _stacked = wouldStack(w);
    const QRectF label = labelRect(w);
    const int boxHeight = _box->sizeHint().height();
    const int boxWidth = std::min(w, boxMaxWidth);
    if (_stacked) {
        _box->setGeometry(0, qCeil(outerPadding + label.height() + lineGap), boxWidth, boxHeight);
    } else {
        const int inner = qCeil(std::max<qreal>(label.height(), boxHeight));
        _box->setGeometry(qCeil(label.width() + runGap), outerPadding + (inner - boxHeight) / 2,
                          std::min(boxWidth, w - qCeil(label.width() + runGap)), boxHeight);
    }
}

void ChoiceRow::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const PTextStyle &style = _context.theme().text.bodyMedium;
    painter.setFont(_context.font(style));
    painter.setPen(style.color);
    QRectF label = labelRect(width());
    if (_stacked)
        label.moveTop(outerPadding);
    else
        label.moveTop(outerPadding + (std::max<qreal>(label.height(), _box->height()) - label.height()) / 2);
    painter.drawText(label, Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignVCenter, _context.t(_label));
}

} // namespace plimor

#include "moc_choice_row.cpp"
