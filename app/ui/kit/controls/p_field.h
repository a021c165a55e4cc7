#pragma once

#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QValidator;

namespace plimor {

class PlimorContext;

// How a PField behaves; every field is optional.
struct PFieldOptions {
    bool obscure = false;
    bool readOnly = false;
    int lines = 1; // 1 whenever obscure is set
    std::function<void(const QString &)> onChanged;
    std::function<std::optional<QString>(const QString &)> validator;
    std::function<void()> onTap;
    // Enter in a one-line field: a form sends itself from any of its fields.
    std::function<void()> onSubmitted;
    // Restricts typed text, as the input formatters of the design do; one
    // without an owner becomes the field's.
    QValidator *inputFormatter = nullptr;
    QWidget *suffix = nullptr;
};

// The labelled text field of dialogs and forms. The field holds its own
// text (the editing controller of the design is the field itself: Qt's
// editors carry their text); callers read it with text().
// Gives one of Qt's text editors (a QLineEdit, a QPlainTextEdit) the look
// of the theme's text fields: fill, borders, padding, font and colours.
// `extraSheet` goes after the field's own rules, in the same sheet: every
// sheet set parses and polishes the editor and its parts again.
void applyFieldStyle(QWidget *editor, const PlimorContext &context, const QString &extraSheet = {});

class PField : public QWidget {
    Q_OBJECT

public:
    using Options = PFieldOptions;
    // The room kept under the box for the error line, so that a form does
    // not jump when one appears.
    static constexpr int errorRoom = 14;

    PField(PlimorContext &context, QString label, QString initial = {}, Options options = {},
           QWidget *parent = nullptr);

    QString text() const;
    void setText(const QString &text);
    const QString &label() const { return _label; }
    // A field whose caption names its place (an option's number) follows
    // the place when the form reorders.
    void setLabel(QString label);
    bool obscured() const { return _options.obscure; }
    int lines() const { return _options.obscure ? 1 : std::max(1, _options.lines); }
    // Runs the validator: the error text shown under the field, or none.
    std::optional<QString> validate();
    // The editing widget, for focus and tests.
    QWidget *editor() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // The caption, the editor and the error follow the theme, the text size
    // and the language.
    void applyAppearance();

    PlimorContext &_context;
    QString _label;
    Options _options;
    QLabel *_caption;
    QLabel *_error;
    QLineEdit *_line = nullptr;
    QPlainTextEdit *_multi = nullptr;
};

} // namespace plimor
