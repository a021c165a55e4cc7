/*
 * Implements a plain-text input that sizes itself to its content, caps its length and turns Enter
 * into a send callback. Text changes pass through the length check, while layout size changes
 * reach the height calculation, so typing, pasting and programmatic writes all end in the same two
 * places. The placeholder is fitted to the current width and can raise the height of an empty
 * field. Height and hint feed each other through resize events, and the comparisons before each
 * setter let that cycle settle.
 */
#include "ui/chat/composer_field.h"

#include "ui/kit/controls/p_field.h"
#include "ui/kit/theme/plimor_context.h"

#include <QAbstractTextDocumentLayout>
#include <QKeyEvent>
#include <QMimeData>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QtMath>

#include <algorithm>

namespace plimor {

using namespace Qt::StringLiterals;

namespace {

constexpr int composerFieldPaddingY = 8;
constexpr int composerFieldPaddingX = 12;

// At most `room` characters of `text`, never ending inside a surrogate pair.
QString composerFieldFitted(const QString &text, qsizetype room)
{
    // A caller may pass a negative room when the text is already over the limit; that yields an
    // empty string.
    if (room <= 0)
        return {};
    if (text.size() <= room)
        return text;
    // With room 5 and four letters followed by an emoji (size 6), index 4 holds the high
    // surrogate, so the cut moves back to 4 and the emoji is dropped whole.
    qsizetype end = room;
    if (text.at(end - 1).isHighSurrogate())
        --end;
    return text.left(end);
}

} // namespace

ComposerField::ComposerField(PlimorContext &context, QWidget *parent) : QPlainTextEdit(parent), _context(context)
{
    setObjectName(u"composer"_s);
    setTabChangesFocus(true);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(document(), &QTextDocument::contentsChanged, this, &ComposerField::enforceLength);
    // The layout counts wrapped lines only once it has laid the text out.
    connect(document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
            &ComposerField::fitHeight);
    connect(&context, &PlimorContext::appearanceChanged, this, &ComposerField::applyAppearance);
    applyAppearance();
}

void ComposerField::setTextAtEnd(const QString &text)
{
    // Setting the text runs the length check synchronously, so the cursor then moves to the end of
    // what was kept, not of what was passed in.
    setPlainText(text);
    moveCursor(QTextCursor::End);
}

void ComposerField::setMaximumLength(int length)
{
    // A negative limit becomes 0, and text already present is cut at once.
    _maximumLength = std::max(0, length);
    enforceLength();
}

void ComposerField::setShowsFocusBorder(bool shows)
{
    if (_showsFocusBorder == shows)
        return;
    _showsFocusBorder = shows;
    applyAppearance();
}

QSize ComposerField::sizeHint() const
{
    const int line = fontMetrics().lineSpacing();
    int lines = 1;
    // The plain-text layout reports its height in lines, not pixels, so it can be clamped directly
    // against the line limit.
    if (QAbstractTextDocumentLayout *layout = document()->documentLayout())
        lines = std::clamp(int(layout->documentSize().height()), 1, maximumLines);
    // This comes after the clamp, so the line limit binds typed text but not the hint.
    if (document()->isEmpty() && !placeholderText().isEmpty())
        lines = std::max(lines, _shownHintLines);
    const int frame = 2 * (composerFieldPaddingY + 2) + 2 * int(document()->documentMargin());
    return {120, lines * line + frame};
}

void ComposerField::keyPressEvent(QKeyEvent *event)
{
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (enter && !(event->modifiers() & Qt::ShiftModifier)) {
        // Enter is consumed even with no callback set, so it never inserts a line break;
        // Shift+Enter falls through to the base class.
        event->accept();
        if (onSend)
            onSend();
        return;
    }
    // The Control key on every platform; the paste itself still happens.
    if (event->key() == Qt::Key_V && (event->modifiers() & Qt::ControlModifier) && onPasteKey)
        onPasteKey();
    QPlainTextEdit::keyPressEvent(event);
}

bool ComposerField::canInsertFromMimeData(const QMimeData *source) const
{
    return source && source->hasText();
}

void ComposerField::insertFromMimeData(const QMimeData *source)
{
    // Only the text of a paste: markup from a web page arrives as its words.
    if (!source || !source->hasText())
        return;
    QTextCursor cursor = textCursor();
    // Selected text is about to be replaced, so it doesn't count: with a limit of 100, 90
    // characters and 20 selected, 70 are kept and 30 may be pasted.
    const qsizetype kept = toPlainText().size() - (cursor.selectionEnd() - cursor.selectionStart());
    cursor.insertText(composerFieldFitted(source->text(), _maximumLength - kept));
    setTextCursor(cursor);
    ensureCursorVisible();
}

void ComposerField::focusInEvent(QFocusEvent *event)
{
    QPlainTextEdit::focusInEvent(event);
    update();
}

void ComposerField::focusOutEvent(QFocusEvent *event)
{
    QPlainTextEdit::focusOutEvent(event);
    update();
}

void ComposerField::enforceLength()
{
    if (_enforcing)
        return;
    const QString current = toPlainText();
    if (current.size() <= _maximumLength)
        return;
    // Replacing the text emits the change signal again; the flag stops that nested call.
    _enforcing = true;
    const int position = std::min(textCursor().position(), _maximumLength);
    setPlainText(composerFieldFitted(current, _maximumLength));
    QTextCursor cursor = textCursor();
    // Clamped a second time because the cut may be one shorter than the limit when it would have
    // split a surrogate pair.
    cursor.setPosition(std::min(position, int(toPlainText().size())));
    setTextCursor(cursor);
    _enforcing = false;
}

void ComposerField::setHint(const QString &hint, const QString &kept, int lines)
{
    _hint = hint;
    _keptHint = kept;
    _hintLines = std::max(1, lines);
    showHint();
}

void ComposerField::resizeEvent(QResizeEvent *event)
{
    QPlainTextEdit::resizeEvent(event);
    showHint();
}

QString ComposerField::fittedHint(int width) const
{
    // The placeholder is drawn word-wrapped: the lines before the last are
    // taken as they wrap, and the rest is cut to what the last line holds.
    QTextLayout layout(_hint, font());
    QTextOption option;
    option.setWrapMode(QTextOption::WordWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    qsizetype start = 0;
    for (int line = 1; line < _hintLines; ++line) {
        QTextLine wrapped = layout.createLine();
        if (!wrapped.isValid())
            break;
        wrapped.setLineWidth(width);
        start = wrapped.textStart() + wrapped.textLength();
    }
    layout.endLayout();
    const QFontMetrics metrics = fontMetrics();
    // The kept part is never elided: at width 200 with a kept part 40 wide, the last line of the
    // hint gets 160.
    const int room = std::max(0, width - metrics.horizontalAdvance(_keptHint));
    return _hint.left(start) + metrics.elidedText(_hint.mid(start), Qt::ElideRight, room) + _keptHint;
}

void ComposerField::showHint()
{
    // The empty field is as high as the hint's lines: a hint wrapped onto
    // one line more would be cut in half.
    const int width = std::max(0, viewport()->width() - 2 * qCeil(document()->documentMargin()));
    const QString shown = fittedHint(width);
    if (placeholderText() != shown)
        setPlaceholderText(shown);
    // The huge rectangle height leaves only the width to constrain wrapping; the measured height
    // is then rounded to whole lines, e.g. 38 over a spacing of 19 gives 2.
    const QRect drawn =
        fontMetrics().boundingRect(QRect(0, 0, std::max(1, width), 1 << 20), Qt::AlignTop | Qt::TextWordWrap, shown);
    const int lines =
        std::clamp(qRound(qreal(drawn.height()) / std::max(1, fontMetrics().lineSpacing())), 1, _hintLines);
    if (lines != _shownHintLines) {
        _shownHintLines = lines;
        fitHeight();
    }
}

void ComposerField::fitHeight()
{
    const int height = sizeHint().height();
    if (minimumHeight() != height || maximumHeight() != height)
        setFixedHeight(height);
}

void ComposerField::applyAppearance()
{
    const ColorScheme &colors = _context.colors();
    const QColor focusBorder = _showsFocusBorder ? colors.secondary : _context.theme().inputBorder;
    // While focused, border plus padding comes to 2 + 7 = 9 px vertically and 2 + 11 = 13 px
    // horizontally, which matches a 1 px border with the normal padding, so the text does not
    // shift.
    applyFieldStyle(this, _context,
                    u" QPlainTextEdit { padding: %1px %2px; }"
                    u" QPlainTextEdit:focus { border: 2px solid %3; padding: %4px %5px; }"_s.arg(
                        QString::number(composerFieldPaddingY), QString::number(composerFieldPaddingX),
                        focusBorder.name(QColor::HexArgb), QString::number(composerFieldPaddingY - 1),
                        QString::number(composerFieldPaddingX - 1)));
    fitHeight();
    showHint();
}

} // namespace plimor

#include "moc_composer_field.cpp"
