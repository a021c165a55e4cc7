/*
 * Builds a form in which a user composes a typing style from a phrase and picked items, next to a
 * preview line that is made anew as they change. Edits clear the status and rebuild the preview,
 * while refresh() derives what is enabled and visible from the controller's state and the form's
 * own flags. carregar() and salvar() are coroutines that await the controller and then copy its
 * style back into the form. Both hold a guarded pointer to the form and compare controllers after
 * the wait, because the form may be destroyed or the controller replaced while they are suspended.
 */
#include "ui/typing_styles/editor_digitando.h"

#include "core/async/async.h"
#include "data/http/api_error.h"
#include "typing_styles/typing_style_controller.h"
#include "typing_styles/typing_style_texts.h"
#include "ui/kit/controls/p_button.h"
#include "ui/kit/controls/p_field.h"
#include "ui/kit/controls/plain_label.h"
#include "ui/kit/controls/toggle_row.h"
#include "ui/kit/layout/layouting.h"
#include "ui/kit/layout/wrap_layout.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/typing_styles/linha_digitando.h"
#include "ui/typing_styles/typing_chip.h"

#include <QAccessible>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QTextBoundaryFinder>
#include <QVBoxLayout>
#include <QVariantAnimation>

using namespace Qt::StringLiterals;

namespace plimor {

namespace {

// The thin bar under the title while the style loads: a segment that runs
// along it, standing still while animations are off.
class TypingLoadingBar : public QWidget {
public:
    explicit TypingLoadingBar(PlimorContext &context, QWidget *parent = nullptr) : QWidget(parent), _context(context)
    {
        setObjectName(u"typing-style-progress"_s);
        setFixedHeight(3);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        _run = new QVariantAnimation(this);
        _run->setStartValue(0.0);
        _run->setEndValue(1.0);
        _run->setDuration(1200);
        // Minus one repeats the run until hideEvent() stops it. Each new value only asks for a
        // repaint; paintEvent() reads the value back itself.
        _run->setLoopCount(-1);
        connect(_run, &QVariantAnimation::valueChanged, this, [this] { update(); });
        _context.followTickers(_run);
    }

protected:
    void showEvent(QShowEvent *) override
    {
        if (!_context.animationsDisabled())
            _run->start();
    }
    void hideEvent(QHideEvent *) override { _run->stop(); }
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        const ColorScheme &colours = _context.colors();
        painter.fillRect(rect(), colours.surfaceContainerHigh);
        const qreal at = _run->state() == QAbstractAnimation::Running ? _run->currentValue().toReal() : 0.0;
        const qreal segment = width() * 0.3;
        // With a width of 200 the segment is 60 wide and its left edge goes from -60 to 200, so it
        // enters from beyond one end and leaves past the other, and the jump back to the start is
        // not seen.
        painter.fillRect(QRectF(at * (width() + segment) - segment, 0, segment, height()), colours.primary);
    }

private:
    PlimorContext &_context;
    QVariantAnimation *_run;
};

// A revision the service no longer holds: the profile was saved elsewhere.
bool typingRevisionConflict(const ApiError &error)
{
    // The code tests are substring matches that mind case, so a code such as "revision_conflict"
    // counts whatever the HTTP status is.
    return error.status == 409 || error.code.contains(u"revis"_s) || error.code.contains(u"conflict"_s);
}

// An untranslated text key, like the other statuses: setStatus() stores the key and translates it
// only for display.
const QString typingConflictText = u"Seu perfil mudou em outro aparelho. Atualize antes de salvar."_s;

// Order matters here: refresh() pairs the chips with _shownOptions by index, so the same options
// in another order must count as different.
bool sameOptions(const QList<OpcaoDigitando> &a, const QList<OpcaoDigitando> &b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i)
        if (!(a[i].item == b[i].item) || a[i].liberado != b[i].liberado || a[i].nomes != b[i].nomes)
            return false;
    return true;
}

} // namespace

QValidator::State TypingPhraseFilter::validate(QString &input, int &position) const
{
    QString kept;
    kept.reserve(input.size());
    for (qsizetype i = 0; i < input.size(); ++i) {
        if (unsafe(input[i])) {
            if (i < position)
                --position;
            continue;
        }
        kept.append(input[i]);
    }
    input = kept;
    // Counted after the dropping, so unsafe characters in a paste do not use up the limit. An
    // empty phrase counts 0 and is acceptable.
    return graphemes(input) > maxGraphemes ? Invalid : Acceptable;
}

// Refuses angle brackets, the control characters, the line and paragraph separators, and the
// bidirectional embedding, override and isolate marks, which could reorder the text drawn around a
// phrase. Each of these fits in one UTF-16 unit, so looking at single units is enough, and the
// halves of a surrogate pair pass untouched.
bool TypingPhraseFilter::unsafe(QChar character)
{
    const char16_t code = character.unicode();
    return code == u'<' || code == u'>' || code <= 0x1f || (code >= 0x7f && code <= 0x9f) ||
           (code >= 0x2028 && code <= 0x202e) || (code >= 0x2066 && code <= 0x2069);
}

int TypingPhraseFilter::graphemes(const QString &text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    // The finder starts at 0 and gives the position of each next boundary, then -1 at the end:
    // "ab" yields 1, 2, -1 and so counts 2, while an empty text counts 0.
    while (finder.toNextBoundary() > 0)
        ++count;
    return count;
}

EditorDigitando::EditorDigitando(PlimorContext &context, ControleDigitando *controller, QString name, QString language,
                                 TypingArtBuilder art, QWidget *parent)
    : QWidget(parent),
      _context(context),
      _name(std::move(name)),
      _language(std::move(language)),
      _art(std::move(art))
{
    using namespace layout;
    setObjectName(u"typing-style-editor"_s);
    const PlimorTheme &theme = _context.theme();
    const ColorScheme &colours = _context.colors();
    // The callbacks below hold this guarded pointer, which turns null once the editor is
    // destroyed, so a late call does nothing.
    QPointer<EditorDigitando> self(this);

    auto *title = plainLabel(_context, t(u"Meu digitando"_s), theme.text.titleMedium, colours.onSurface);
    _progress = new TypingLoadingBar(_context);

    PFieldOptions options;
    options.inputFormatter = new TypingPhraseFilter;
    // No refresh() is needed after typing, since neither editable() nor savable() looks at the
    // phrase.
    options.onChanged = [self](const QString &) {
        if (self) {
            self->setStatus({});
            self->rebuildPreview();
        }
    };
    _phrase = new PField(_context, t(u"Frase curta"_s), {}, options);
    _phrase->setObjectName(u"digitando-frase"_s);
    if (QLineEdit *editor = phraseEditor())
        editor->setPlaceholderText(t(u"está digitando…"_s));

    auto *suggestions = new QWidget;
    auto *suggestionFlow = new WrapLayout(8, 6, WrapLayout::Lines::packed, suggestions);
    for (const QString &suggestion : sugestoesDigitando(_language)) {
        auto *chip = new TypingChip(_context, suggestion, [self, suggestion] {
            if (self)
                self->setPhrase(suggestion);
        });
        chip->setObjectName(u"typing-suggestion"_s);
        suggestionFlow->addWidget(chip);
        _suggestions.append(chip);
    }

    _itemsTitle = plainLabel(_context, t(u"Até 3 itens do acervo"_s), theme.text.labelLarge, colours.onSurface);
    _itemsBox = new QWidget;
    // The layout is kept in no member: rebuildOptions() reaches it through _itemsBox->layout().
    new WrapLayout(8, 6, WrapLayout::Lines::packed, _itemsBox);

    auto *previewTitle = plainLabel(_context, t(u"Prévia"_s), theme.text.labelLarge, colours.onSurface);
    auto *previewHolder = new QWidget;
    previewHolder->setObjectName(u"typing-style-preview"_s);
    _previewBox = new QVBoxLayout(previewHolder);
    _previewBox->setContentsMargins(0, 0, 0, 0);

    // The switch changes only the preview in this form: salvar() builds the style from the phrase
    // and the items alone.
    _reduce = new ToggleRow(_context, t(u"Reduzir movimento"_s), false, true, [self](bool value) {
        if (!self)
            return;
        self->_reduceMotion = value;
        self->rebuildPreview();
    });
    _reduce->setObjectName(u"typing-style-reduce-motion"_s);

    _locked = plainLabel(_context, t(u"Personalização disponível com seu plano ou itens liberados."_s),
                         theme.text.bodySmall, colours.onSurfaceVariant);
    _locked->setObjectName(u"typing-style-locked"_s);
    _statusLine = plainLabel(_context, {}, theme.text.bodySmall, colours.onSurfaceVariant);
    _statusLine->setObjectName(u"typing-style-status"_s);
    _statusLine->setAccessibleName(QString());
    // Runs the same load as the reload button, but is shown only after a load has failed.
    _retry = new PButton(
        _context, t(u"Tentar novamente"_s),
        [self] {
            if (self)
                runInBackground(self->carregar(), u"typing style load"_s);
        },
        std::nullopt, true);
    _retry->setObjectName(u"typing-style-retry"_s);

    _save = new PButton(_context, t(u"Salvar"_s), [self] {
        if (self)
            runInBackground(self->salvar(false), u"typing style save"_s);
    });
    _save->setObjectName(u"typing-style-save"_s);
    _default = new PButton(
        _context, t(u"Usar padrão grátis"_s),
        [self] {
            if (self)
                runInBackground(self->salvar(true), u"typing style save"_s);
        },
        std::nullopt, true);
    _default->setObjectName(u"typing-style-default"_s);
    _reload = new PButton(
        _context, t(u"Atualizar"_s),
        [self] {
            if (self)
                runInBackground(self->carregar(), u"typing style load"_s);
        },
        std::nullopt, true);
    _reload->setObjectName(u"typing-style-reload"_s);

    auto *buttons = new QWidget;
    auto *buttonFlow = new WrapLayout(8, 8, WrapLayout::Lines::packed, buttons);
    for (QWidget *button :
         {static_cast<QWidget *>(_save), static_cast<QWidget *>(_default), static_cast<QWidget *>(_reload)})
        buttonFlow->addWidget(button);

    Column{
        title,        Space{6}, _progress,     Space{10},
        _phrase,      Space{8}, suggestions,   Space{14},
        _itemsTitle,  Space{6}, _itemsBox,     Space{14},
        previewTitle, Space{6}, previewHolder, Space{8},
        _reduce,      Space{6}, _locked,       Row{Expanded{_statusLine}, Aligned{_retry, Qt::AlignVCenter}}.spacing(8),
        Space{10},    buttons}
        .attachTo(this);

    // The controls must exist by now, since the callback leads to refresh(), which writes to them.
    _listener.listen(controller, [self] {
        if (self)
            self->refresh();
    });
    // Draws the state before any load: _loading starts as true, so the controls stay disabled
    // until carregar() has run.
    rebuildPreview();
    refresh();
}

QString EditorDigitando::t(const QString &text) const
{
    return td(text, _language);
}

// Null when the field's editor is not a QLineEdit, so callers must check it as the constructor
// does.
QLineEdit *EditorDigitando::phraseEditor() const
{
    return qobject_cast<QLineEdit *>(_phrase->editor());
}

QString EditorDigitando::phrase() const
{
    return _phrase->text();
}

void EditorDigitando::setPhrase(const QString &phrase)
{
    _phrase->setText(phrase);
    setStatus({});
    rebuildPreview();
}

// With three items picked, a further one returns before the status is cleared, so nothing on
// screen changes. Unlike a phrase edit, a pick needs refresh(), because the chips' selected look
// and savable() depend on _selected.
void EditorDigitando::toggleItem(const ItemDigitando &item)
{
    if (_selected.contains(item))
        _selected.removeAll(item);
    else if (_selected.size() < maxItems)
        _selected.append(item);
    else
        return;
    setStatus({});
    rebuildPreview();
    refresh();
}

// The controller must exist, be loaded and not be busy. _loading covers the editor's own load as
// well, so editing is off from construction until the first carregar() ends.
bool EditorDigitando::editable() const
{
    const ControleDigitando *live = _listener.controller();
    return live && live->vivo() && live->carregado() && !live->ocupado() && !_loading;
}

bool EditorDigitando::savable() const
{
    const ControleDigitando *live = _listener.controller();
    // editable() has to come first: it is true only when `live` is not null, which allows the call
    // after it.
    if (!editable() || !live->podePersonalizar())
        return false;
    // A locked item only blocks saving: it may be picked to see it.
    for (const ItemDigitando &item : _selected) {
        // An item missing from the options counts as locked too. With nothing picked the loop is
        // skipped, and the phrase alone can be saved.
        bool unlocked = false;
        for (const OpcaoDigitando &option : live->opcoes())
            unlocked = unlocked || (option.item == item && option.liberado);
        if (!unlocked)
            return false;
    }
    return true;
}

void EditorDigitando::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Only the first show loads by itself. Loading again on a later show would overwrite edits
    // that are not saved yet.
    if (_started)
        return;
    _started = true;
    runInBackground(carregar(), u"typing style load"_s);
}

QCoro::Task<> EditorDigitando::carregar()
{
    QPointer<EditorDigitando> self(this);
    ControleDigitando *controller = _listener.controller();
    if (!controller) {
        // Without a controller there is nothing to wait for, so the progress bar goes away, while
        // editable() keeps the form disabled.
        _loading = false;
        refresh();
        co_return;
    }
    _loading = true;
    // Refreshed before the wait, so that the bar shows and the controls are disabled while the
    // load runs.
    refresh();
    // Results for another controller, or after this one went, are dropped.
    const auto current = [self, controller] { return self && self->_listener.controller() == controller; };
    try {
        co_await controller->carregar();
        if (current()) {
            // The loaded style replaces whatever was edited, so a reload discards unsaved changes.
            // A failed load leaves them in place.
            const EstiloDigitando &mine = controller->meuEstilo();
            self->_phrase->setText(mine.frase());
            self->_selected = mine.itens();
            self->_loadFailed = false;
            self->setStatus({});
        }
    } catch (...) {
        if (current()) {
            // Set before setStatus(), which decides from this flag whether the retry button shows
            // and clears it for every other text.
            self->_loadFailed = true;
            self->setStatus(u"Não foi possível carregar."_s);
        }
    }
    if (!current())
        co_return;
    self->_loading = false;
    self->rebuildPreview();
    self->refresh();
}

QCoro::Task<> EditorDigitando::salvar(bool padrao)
{
    QPointer<EditorDigitando> self(this);
    ControleDigitando *controller = _listener.controller();
    const auto current = [self, controller] {
        return self && controller && self->_listener.controller() == controller;
    };
    QString failure = u"Não foi possível salvar. Tente novamente."_s;
    try {
        // The throw is caught below. As a null controller never counts as current, the form is
        // then left as it was.
        if (!controller)
            throw DigitandoIndisponivel();
        // An empty style stands for the default. It is built inside the try because the
        // constructor can throw on the phrase or items, which then ends as a failed save. It is
        // also built before the wait, so later edits are not part of this save.
        const EstiloDigitando estilo = padrao ? EstiloDigitando() : EstiloDigitando({}, phrase(), _selected);
        co_await controller->salvar(estilo);
        if (current()) {
            // The form is filled from the controller again, so that it shows the style held there
            // rather than what was typed.
            const EstiloDigitando &mine = controller->meuEstilo();
            self->_phrase->setText(mine.frase());
            self->_selected = mine.itens();
            self->setStatus(u"Salvo"_s);
            self->rebuildPreview();
            self->refresh();
        }
        co_return;
    } catch (const ApiError &error) {
        // A conflict gets its own text because it asks the user to reload first, where other
        // failures ask for another try.
        if (typingRevisionConflict(error))
            failure = typingConflictText;
    } catch (...) {}
    // The edited phrase and items stay for another try.
    if (current()) {
        self->setStatus(failure);
        self->refresh();
    }
}

void EditorDigitando::setStatus(const QString &status)
{
    // A repeated status stops here, so a screen reader does not hear it twice.
    if (_status == status)
        return;
    // The key is kept rather than the translation, so the comparisons below hold in every
    // language.
    _status = status;
    const QString shown = status.isEmpty() ? QString() : t(status);
    _statusLine->setText(shown);
    QPalette palette = _statusLine->palette();
    // "Salvo" is the one good outcome; any other text shown is a failure and takes the error
    // colour.
    palette.setColor(QPalette::WindowText,
                     status == u"Salvo"_s ? _context.colors().onSurfaceVariant : _context.colors().error);
    _statusLine->setPalette(palette);
    _statusLine->setAccessibleName(shown);
    _statusLine->setVisible(!shown.isEmpty());
    // Any status other than a failed load, including the empty one set by an edit, withdraws the
    // retry button. A failed save is tried again with the save button instead.
    if (status != u"Não foi possível carregar."_s)
        _loadFailed = false;
    _retry->setVisible(_loadFailed);
    // The status line is a live region: a screen reader reads each new one.
    if (!shown.isEmpty() && QAccessible::isActive()) {
        // The accessible name was set above, so a reader that asks for it on this event gets the
        // new text.
        QAccessibleEvent announce(_statusLine, QAccessible::NameChanged);
        QAccessible::updateAccessibility(&announce);
    }
}

void EditorDigitando::rebuildOptions()
{
    const ControleDigitando *live = _listener.controller();
    const QList<OpcaoDigitando> options = live ? live->opcoes() : QList<OpcaoDigitando>();
    // refresh() runs after every pick, so chips for unchanged options are kept; otherwise the chip
    // just pressed would be replaced each time.
    if (!_itemChips.isEmpty() && sameOptions(options, _shownOptions))
        return;
    _shownOptions = options;
    for (TypingChip *chip : std::as_const(_itemChips)) {
        _itemsBox->layout()->removeWidget(chip);
        chip->hide();
        // Deleted later, because this can run from inside a chip's own click. Until then the chip
        // is hidden and out of the layout.
        chip->deleteLater();
    }
    _itemChips.clear();
    QPointer<EditorDigitando> self(this);
    for (const OpcaoDigitando &option : options) {
        const ItemDigitando item = option.item;
        auto *chip = new TypingChip(_context, option.nome(_language), [self, item] {
            if (self)
                self->toggleItem(item);
        });
        // The false asks for still art, which leaves motion to the preview.
        if (_art)
            chip->setLeading(_art(item, false, chip));
        chip->setObjectName(u"typing-item-"_s + item.id());
        if (!option.liberado)
            chip->setToolTip(t(u"Item ainda não liberado"_s));
        _itemsBox->layout()->addWidget(chip);
        // Appended in the order of the options, so that index i means the same option in
        // _itemChips and _shownOptions.
        _itemChips.append(chip);
    }
    // Without options there is nothing to pick from.
    _itemsTitle->setVisible(!options.isEmpty());
    _itemsBox->setVisible(!options.isEmpty());
}

void EditorDigitando::rebuildPreview()
{
    if (_preview) {
        _previewBox->removeWidget(_preview);
        _preview->hide();
        _preview->deleteLater();
    }
    EstiloDigitando estilo;
    try {
        estilo = EstiloDigitando({}, phrase(), _selected);
    } catch (...) {
        // Not a style yet: the preview shows the plain line.
    }
    // Any one of the switch, disabled animations or an active accessibility client holds the
    // preview still. This is read when the preview is built, so a later change shows at the next
    // rebuild.
    const bool animate = !_reduceMotion && !_context.animationsDisabled() && !QAccessible::isActive();
    _preview = new LinhaDigitando(_context, _name, _language, estilo, _art, animate);
    _previewBox->addWidget(_preview, 0, Qt::AlignLeft);
}

void EditorDigitando::refresh()
{
    // Must come first: the loop below indexes _shownOptions by chip, and the two lists match only
    // after this.
    rebuildOptions();
    const ControleDigitando *live = _listener.controller();
    const bool canEdit = editable();
    // Kept apart from canEdit: when a failed load leaves the controller not loaded, editing stays
    // off, yet the retry and reload buttons must still work.
    const bool busy = _loading || (live && live->ocupado());
    _progress->setVisible(_loading);
    _phrase->setEnabled(canEdit);
    for (TypingChip *chip : std::as_const(_suggestions))
        chip->setEnabled(canEdit);
    for (qsizetype i = 0; i < _itemChips.size(); ++i) {
        _itemChips[i]->setEnabled(canEdit);
        _itemChips[i]->setSelected(_selected.contains(_shownOptions[i].item));
    }
    // Waits for a finished load, so the notice does not appear before it is known whether the user
    // may personalise.
    _locked->setVisible(live && live->carregado() && !live->podePersonalizar());
    _statusLine->setVisible(!_status.isEmpty());
    _retry->setVisible(_loadFailed && !busy);
    _save->setEnabled(savable());
    // Does not ask for podePersonalizar(), so a user without that right can still return to the
    // default.
    _default->setEnabled(canEdit);
    _reload->setEnabled(live && !busy);
}

} // namespace plimor

#include "moc_editor_digitando.cpp"
