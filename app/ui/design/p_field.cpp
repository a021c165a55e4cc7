/*
 * Builds a labelled form field: a caption, an editor with an optional suffix beside it, and an
 * error line hidden until validation fails. The line count decides once, in the constructor,
 * whether the one-line or the multi-line editor exists, and reading, writing and event handling
 * branch on which pointer is set. Validation runs only when asked for.
 */
#include "ui/design/p_field.h"

#include "ui/design/plimor_context.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QVBoxLayout>

namespace plimor {

PField::PField(PlimorContext &context, QString label, QString initial, Options options, QWidget *parent)
    : QWidget(parent),
      _context(context),
      _label(std::move(label)),
      _options(std::move(options))
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 14);
    column->setSpacing(4);
    _caption = new QLabel(context.t(_label), this);
    _caption->setTextFormat(Qt::PlainText);
    column->addWidget(_caption);
    auto *row = new QHBoxLayout;
    column->addLayout(row);
    QWidget *editor;
    if (lines() == 1) {
        _line = new QLineEdit(initial, this);
        _line->setEchoMode(_options.obscure ? QLineEdit::Password : QLineEdit::Normal);
        _line->setReadOnly(_options.readOnly);
        if (_options.inputFormatter)
            _line->setValidator(_options.inputFormatter);
        // textEdited reports the user's typing only, so setText stays silent here, whereas the
        // multi-line editor's textChanged also fires for text set by code.
        connect(_line, &QLineEdit::textEdited, this, [this](const QString &text) {
            if (_options.onChanged)
                _options.onChanged(text);
        });
        editor = _line;
    } else {
        _multi = new QPlainTextEdit(initial, this);
        _multi->setReadOnly(_options.readOnly);
        const int lineHeight = _multi->fontMetrics().lineSpacing();
        // Three lines at a spacing of 18 give 3 * 18 + 12 = 66 pixels.
        _multi->setFixedHeight(lineHeight * lines() + 12);
        // Tab moves on to the next field instead of entering a tab character.
        _multi->setTabChangesFocus(true);
        connect(_multi, &QPlainTextEdit::textChanged, this, [this] {
            if (_options.onChanged)
                _options.onChanged(_multi->toPlainText());
        });
        editor = _multi;
    }
    editor->setAccessibleName(context.t(_label));
    editor->installEventFilter(this);
    _caption->setBuddy(editor);
    row->addWidget(editor, 1);
    if (_options.suffix) {
        _options.suffix->setParent(this);
        row->addWidget(_options.suffix);
    }
    _error = new QLabel(this);
    _error->setTextFormat(Qt::PlainText);
    _error->setObjectName(QStringLiteral("plimor-field-error"));
    QPalette palette = _error->palette();
    palette.setColor(QPalette::WindowText, context.colors().error);
    _error->setPalette(palette);
    _error->hide();
    column->addWidget(_error);
    // Focus given to the field as a whole lands in the editor.
    setFocusProxy(editor);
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
    std::optional<QString> error;
    if (_options.validator)
        error = _options.validator(text());
    _error->setText(error.value_or(QString()));
    // Having an error decides, not its text: an empty message still shows the line.
    _error->setVisible(error.has_value());
    return error;
}

bool PField::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == editor() && event->type() == QEvent::MouseButtonRelease && _options.onTap)
        _options.onTap();
    // The tap is only observed; the event goes on to the editor.
    return QWidget::eventFilter(watched, event);
}

} // namespace plimor
