#pragma once

#include "typing_styles/typing_style.h"
#include "ui/typing_styles/typing_art.h"
#include "ui/typing_styles/typing_style_listener.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QPointer>
#include <QString>
#include <QValidator>
#include <QWidget>

class QLabel;
class QLineEdit;
class QVBoxLayout;

namespace plimor {

class ControleDigitando;
class LinhaDigitando;
class PButton;
class PField;
class PlimorContext;
class ToggleRow;
class TypingChip;

// What the phrase field lets in: unsafe characters are dropped as they are
// typed or pasted, and an edit that would pass 24 user-perceived characters
// is refused whole (an emoji of several code points counts once).
class TypingPhraseFilter : public QValidator {
    Q_OBJECT

public:
    static constexpr int maxGraphemes = 24;

    explicit TypingPhraseFilter(QObject *parent = nullptr) : QValidator(parent) {}

    State validate(QString &input, int &position) const override;
    static bool unsafe(QChar character);
    static int graphemes(const QString &text);
};

// The signed-in user's own typing style: a short phrase, up to three items
// of the collection, a preview of the line others will see, and saving. It
// loads the style when first shown; texts come from the module's table in
// its language.
class EditorDigitando : public QWidget {
    Q_OBJECT

public:
    static constexpr int maxItems = 3;

    EditorDigitando(PlimorContext &context, ControleDigitando *controller, QString name, QString language,
                    TypingArtBuilder art, QWidget *parent = nullptr);

    QCoro::Task<> carregar();
    QCoro::Task<> salvar(bool padrao = false);

    QString phrase() const;
    void setPhrase(const QString &phrase);
    const QList<ItemDigitando> &selectedItems() const { return _selected; }
    // Picks an item while fewer than three are picked; picked again, drops it.
    void toggleItem(const ItemDigitando &item);
    bool loading() const { return _loading; }
    bool reduceMotion() const { return _reduceMotion; }
    // The module text key of the status line; empty when none shows.
    const QString &status() const { return _status; }
    // The controller, while it lives.
    ControleDigitando *controller() const { return _listener.controller(); }

    PField *phraseField() const { return _phrase; }
    QLineEdit *phraseEditor() const;
    const QList<TypingChip *> &suggestionChips() const { return _suggestions; }
    const QList<TypingChip *> &itemChips() const { return _itemChips; }
    LinhaDigitando *preview() const { return _preview; }
    ToggleRow *reduceMotionSwitch() const { return _reduce; }
    QWidget *progressBar() const { return _progress; }
    QLabel *statusLine() const { return _statusLine; }
    QLabel *lockedNotice() const { return _locked; }
    PButton *saveButton() const { return _save; }
    PButton *defaultButton() const { return _default; }
    PButton *reloadButton() const { return _reload; }
    PButton *retryButton() const { return _retry; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    QString t(const QString &text) const;
    void refresh();
    void rebuildOptions();
    void rebuildPreview();
    void setStatus(const QString &status);
    bool editable() const;
    bool savable() const;

    PlimorContext &_context;
    TypingStyleListener _listener;
    QString _name;
    QString _language;
    TypingArtBuilder _art;
    QList<ItemDigitando> _selected;
    bool _reduceMotion = false;
    bool _loading = true;
    bool _started = false;
    bool _loadFailed = false;
    QString _status;
    QList<OpcaoDigitando> _shownOptions;

    QWidget *_progress;
    PField *_phrase;
    QList<TypingChip *> _suggestions;
    QLabel *_itemsTitle;
    QWidget *_itemsBox;
    QList<TypingChip *> _itemChips;
    QVBoxLayout *_previewBox;
    LinhaDigitando *_preview = nullptr;
    ToggleRow *_reduce;
    QLabel *_locked;
    QLabel *_statusLine;
    PButton *_retry;
    PButton *_save;
    PButton *_default;
    PButton *_reload;
};

} // namespace plimor
