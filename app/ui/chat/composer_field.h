#pragma once

#include <QPlainTextEdit>

#include <functional>

namespace plimor {

class PlimorContext;

// The composer's text: plain text only, 1 to 5 lines high, capped at a
// number of characters. Enter asks to send, Shift+Enter breaks the line.
class ComposerField : public QPlainTextEdit {
    Q_OBJECT

public:
    static constexpr int maximumLines = 5;

    explicit ComposerField(PlimorContext &context, QWidget *parent = nullptr);

    QString text() const { return toPlainText(); }
    // Replaces the text and leaves the cursor after its last character.
    void setTextAtEnd(const QString &text);
    int maximumLength() const { return _maximumLength; }
    void setMaximumLength(int length);
    // The hint shown while the field is empty, on up to `lines` lines (the
    // empty field grows to hold them): cut short with an ellipsis when the
    // field is too narrow for it. A `kept` end (the time of a recording) is
    // never cut.
    QString hint() const { return _hint + _keptHint; }
    void setHint(const QString &hint, const QString &kept = {}, int lines = 1);
    int hintLines() const { return _hintLines; }
    // The secondary-colour outline a focused desktop field shows.
    bool showsFocusBorder() const { return _showsFocusBorder; }
    void setShowsFocusBorder(bool shows);

    // Enter without Shift; the key is consumed.
    std::function<void()> onSend;
    // Ctrl+V, before the ordinary paste runs.
    std::function<void()> onPasteKey;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void keyPressEvent(QKeyEvent *event) override;
    bool canInsertFromMimeData(const QMimeData *source) const override;
    void insertFromMimeData(const QMimeData *source) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    // Keeps the text within the cap whatever put it there.
    void enforceLength();
    void fitHeight();
    void applyAppearance();
    void showHint();
    QString fittedHint(int width) const;

    PlimorContext &_context;
    QString _hint;
    QString _keptHint;
    int _hintLines = 1;
    // How many lines the hint shown takes.
    int _shownHintLines = 1;
    int _maximumLength = 2000;
    bool _showsFocusBorder = true;
    bool _enforcing = false;
};

} // namespace plimor
