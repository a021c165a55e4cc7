#include "ui/kit/controls/p_field.h"

#include "ui/kit/controls/scroll_bars.h"
#include "ui/kit/theme/plimor_context.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QVBoxLayout>
#include <QValidator>

namespace plimor {

PField::PField(PlimorContext &context, QString label, QString initial, Options options, QWidget *parent)
    : QWidget(parent),
      _context(context),
      _label(std::move(label)),
      _options(std::move(options))
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, errorRoom);
    column->setSpacing(4);
    _caption = new QLabel(this);
    _caption->setTextFormat(Qt::PlainText);
    column->addWidget(_caption);
    auto *row = new QHBoxLayout;
    column->addLayout(row);
    QWidget *editor;
    // lines() gives 1 for an obscured field whatever the options ask, since the password echo mode
    // exists on QLineEdit and not on QPlainTextEdit.
    if (lines() == 1) {
        _line = new QLineEdit(initial, this);
        _line->setEchoMode(_options.obscure ? QLineEdit::Password : QLineEdit::Normal);
        _line->setReadOnly(_options.readOnly);
        if (_options.inputFormatter) {
            // A line edit does not own its validator: one handed over
            // without an owner goes with the field.
            if (!_options.inputFormatter->parent())
                _options.inputFormatter->setParent(_line);
            _line->setValidator(_options.inputFormatter);
        }
        // textEdited reports typing but not setText(), so filling a one-line field from code does
        // not call onChanged.
        connect(_line, &QLineEdit::textEdited, this, [this](const QString &text) {
            if (_options.onChanged)
                _options.onChanged(text);
        });
        connect(_line, &QLineEdit::returnPressed, this, [this] {
            if (_options.onSubmitted)
                _options.onSubmitted();
        });
        editor = _line;
    } else {
        _multi = new QPlainTextEdit(initial, this);
        _multi->setReadOnly(_options.readOnly);
        _multi->setTabChangesFocus(true);
        themeScrollBars(_multi, context);
        // textChanged also reports setPlainText(), so here setText() reaches onChanged too. The
        // initial text is in before the connection is made and is not reported.
        connect(_multi, &QPlainTextEdit::textChanged, this, [this] {
            if (_options.onChanged)
                _options.onChanged(_multi->toPlainText());
        });
        editor = _multi;
    }
    editor->installEventFilter(this);
    _caption->setBuddy(editor);
    row->addWidget(editor, 1);
    if (_options.suffix) {
        // Taking the suffix as a child makes the field its owner.
        _options.suffix->setParent(this);
        row->addWidget(_options.suffix);
    }
    _error = new QLabel(this);
    _error->setTextFormat(Qt::PlainText);
    _error->setObjectName(QStringLiteral("plimor-field-error"));
    _error->hide();
    column->addWidget(_error);
    setFocusProxy(editor);
    connect(&context, &PlimorContext::appearanceChanged, this, &PField::applyAppearance);
    // Comes last because it writes to the caption, the editor and the error label, which must
    // exist by now.
    applyAppearance();
}

void applyFieldStyle(QWidget *editor, const PlimorContext &context, const QString &extraSheet)
{
    const PlimorTheme &theme = context.theme();
    const ColorScheme &colors = theme.colors;
    editor->setFont(context.font(theme.text.bodyMedium));
    // The editors are Qt's own; a style sheet gives them the frame and the
    // fill that the painted inputs (the choice boxes) have. Enabled fields
    // take the outline at 40 %, the others (disabled) the idle border at
    // 50 %; the focused border is one pixel wider, so the padding gives that
    // pixel back and the text does not move.
    const QString type =
        qobject_cast<QLineEdit *>(editor) ? QStringLiteral("QLineEdit") : QStringLiteral("QPlainTextEdit");
    // The text colour goes in the palette, not the sheet: a sheet's colour
    // also gives the hint that colour at half opacity, too faint on the
    // light fill.
    const QString sheet = QStringLiteral("%1 { background: %2; selection-background-color: %3;"
                                         " selection-color: %4; border: 1px solid %7; border-radius: 8px;"
                                         " padding: 12px 14px; }"
                                         " %1:enabled { border: 1px solid %5; }"
                                         " %1:focus { border: 2px solid %6; padding: 11px 13px; }")
                              .arg(type, theme.inputFill.name(QColor::HexArgb), colors.primary.name(QColor::HexArgb),
                                   colors.onPrimary.name(QColor::HexArgb), theme.inputBorder.name(QColor::HexArgb),
                                   theme.inputBorderFocused.name(QColor::HexArgb),
                                   withOpacity(colors.outline, 0.5).name(QColor::HexArgb)) +
                          extraSheet;
    if (editor->styleSheet() != sheet)
        editor->setStyleSheet(sheet);
    QPalette palette = editor->palette();
    palette.setColor(QPalette::Text, colors.onSurface);
    palette.setColor(QPalette::PlaceholderText, colors.onSurfaceVariant);
    editor->setPalette(palette);
}

void PField::setLabel(QString label)
{
    if (label == _label)
        return;
    _label = std::move(label);
    applyAppearance();
}

void PField::applyAppearance()
{
    const PlimorTheme &theme = _context.theme();
    const ColorScheme &colors = theme.colors;
    _caption->setText(_context.t(_label));
    _caption->setFont(_context.font(theme.text.bodyMedium));
    QPalette caption = _caption->palette();
    caption.setColor(QPalette::WindowText, colors.onSurface);
    _caption->setPalette(caption);
    QWidget *field = editor();
    field->setAccessibleName(_context.t(_label));
    applyFieldStyle(field, _context);
    // Must follow applyFieldStyle(), which sets the font measured here. Three lines at a spacing
    // of 20 give 3 * 20 + 36 = 96 pixels.
    if (_multi) {
        // The lines asked for, inside the padding, the frame and the
        // document's own margin.
        _multi->setFixedHeight(QFontMetrics(_multi->font()).lineSpacing() * lines() + 36);
    }
    // The sheet's padding changes the editor's height hint: the form lays
    // out again with it.
    field->ensurePolished();
    field->updateGeometry();
    _error->setFont(_context.font(theme.text.bodySmall));
    QPalette error = _error->palette();
    error.setColor(QPalette::WindowText, colors.error);
    _error->setPalette(error);
}

QString PField::text() const
{
    return _line ? _line->text() : _multi->toPlainText();
}

void PField::setText(const QString &text)
{
    if (_line)
        _line->setText(text);
    else
        _multi->setPlainText(text);
}

QWidget *PField::editor() const
{
    if (_line)
        return _line;
    return _multi;
}

std::optional<QString> PField::validate()
{
    // Without a validator the result is none and the error line is hidden. What shows the line is
    // the presence of an error, not its text: an empty string still counts as one.
    std::optional<QString> error;
    if (_options.validator)
        error = _options.validator(text());
    _error->setText(error.value_or(QString()));
    _error->setVisible(error.has_value());
    return error;
}

bool PField::eventFilter(QObject *watched, QEvent *event)
{
    // The release is observed, not consumed: the base class's answer lets the editor handle it as
    // well.
    if (watched == editor() && event->type() == QEvent::MouseButtonRelease && _options.onTap)
        _options.onTap();
    return QWidget::eventFilter(watched, event);
}

} // namespace plimor

#include "moc_p_field.cpp"
