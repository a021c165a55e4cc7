#include "ui/people/profile_note.h"

#include "core/async/async.h"
#include "data/preferences/preference_store.h"
#include "state/plimor_state.h"
#include "state/session/session_state.h"
#include "state/state_services.h"
#include "ui/kit/controls/p_field.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/people/profile_card_parts.h"

#include <QAbstractTextDocumentLayout>
#include <QHash>
#include <QPlainTextEdit>
#include <QVBoxLayout>

#include <cmath>

namespace plimor {

using namespace Qt::StringLiterals;

namespace {

// The dense field's padding and its focused border, both sides.
constexpr int noteFieldFrame = 2 * (6 + 2);

bool storeOpen(PlimorState *state)
{
    return state && state->services().preferences && state->services().preferences->isLoaded();
}

// Notes saved while the preference store was not open yet. The state keeps
// them, so they outlive the card they were typed in, and writes them once
// the store opens; a card opened meanwhile shows them.
class PendingNotes : public QObject {
public:
    static PendingNotes *find(PlimorState &state)
    {
        for (QObject *child : state.children())
            if (auto *found = dynamic_cast<PendingNotes *>(child))
                return found;
        return nullptr;
    }
    static PendingNotes &of(PlimorState &state)
    {
        PendingNotes *found = find(state);
        return found ? *found : *new PendingNotes(state);
    }

    void keep(const QString &key, const QString &text) { _notes.insert(key, text); }
    std::optional<QString> text(const QString &key) const
    {
        const auto found = _notes.constFind(key);
        return found == _notes.constEnd() ? std::nullopt : std::optional<QString>(*found);
    }

private:
    explicit PendingNotes(PlimorState &state) : QObject(&state), _state(state)
    {
        connect(&state, &PlimorState::changed, this, [this] { write(); });
    }

    void write()
    {
        if (_notes.isEmpty() || !storeOpen(&_state))
            return;
        PreferenceStore &store = *_state.services().preferences;
        for (auto note = _notes.constBegin(); note != _notes.constEnd(); ++note) {
            // The label names the operation only: the note stays out of logs.
            if (note.value().isEmpty())
                runInBackground(store.remove(note.key()), u"profile note"_s);
            else
                runInBackground(store.setText(note.key(), note.value()), u"profile note"_s);
        }
        _notes.clear();
    }

    PlimorState &_state;
    QHash<QString, QString> _notes;
};

} // namespace

QString ProfileNote::key(const QString &viewerId, const QString &userId)
{
    return u"profile-note:"_s + viewerId + u':' + userId;
}

ProfileNote::ProfileNote(PlimorContext &context, QWidget *parent) : QWidget(parent), _context(context)
{
    setObjectName(u"card-section-profileNote"_s);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(12, 12, 12, 0);
    column->setSpacing(0);
    column->addWidget(new CardText(context, context.t(u"profileNote"_s),
                                   context.theme().text.labelSmall.withSize(11).withWeight(700),
                                   context.colors().onSurface, 0));
    column->addSpacing(5);
    _field = new QPlainTextEdit;
    _field->setPlaceholderText(context.t(u"profileNoteHint"_s));
    _field->setAccessibleName(context.t(u"profileNote"_s));
    _field->setTabChangesFocus(true);
    applyFieldStyle(_field, context);
    // The dense form of the theme's field: half the padding.
    _field->setStyleSheet(_field->styleSheet()
                              .replace(u"padding: 12px 14px"_s, u"padding: 6px 8px"_s)
                              .replace(u"padding: 11px 13px"_s, u"padding: 5px 7px"_s));
    _field->setFont(context.font(context.theme().text.bodySmall.withSize(12)));
    _field->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _field->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    connect(_field->document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
            [this] { fit(); });
    connect(_field, &QPlainTextEdit::textChanged, this, [this] { edited(); });
    fit();
    column->addWidget(_field);
    context.watch(
        this, [this] { return storeOpen(_context.app()); }, [this] { storeOpened(); });
    column->addSpacing(3);
    column->addWidget(new CardText(context, context.t(u"profileNotePrivate"_s),
                                   context.theme().text.labelSmall.withSize(11), context.colors().onSurfaceVariant, 0));
}

ProfileNote::~ProfileNote()
{
    save();
}

void ProfileNote::fit()
{
    // One to three lines: the field grows with its text, then scrolls.
    const QFontMetricsF metrics(_field->font());
    const int lines = std::clamp(int(_field->document()->size().height()), 1, 3);
    const qreal documentMargin = _field->document()->documentMargin();
    const int height = int(std::ceil(lines * metrics.lineSpacing() + 2 * documentMargin)) + noteFieldFrame;
    if (_field->height() == height && _field->minimumHeight() == height)
        return;
    _field->setFixedHeight(height);
    Q_EMIT resized();
}

void ProfileNote::open(const QString &userId)
{
    save();
    PlimorState *state = _context.app();
    const std::optional<User> viewer = state ? state->session().user() : std::nullopt;
    _key = viewer && !viewer->id().isEmpty() ? key(viewer->id(), userId) : QString();
    _dirty = false;
    _field->setObjectName(u"profile-note-"_s + userId);
    fill();
}

void ProfileNote::fill()
{
    PlimorState *state = _context.app();
    // Until the store opens the stored note is unknown, and typing would
    // replace it: the field waits, read-only, and fills in then.
    _waitingForStore = !storeOpen(state);
    _field->setReadOnly(_waitingForStore && !_key.isEmpty());
    std::optional<QString> text;
    if (state && !_key.isEmpty()) {
        if (const PendingNotes *pending = PendingNotes::find(*state))
            text = pending->text(_key);
        if (!text && !_waitingForStore)
            text = state->services().preferences->text(_key);
    }
    _filling = true;
    _field->setPlainText(text.value_or(QString()));
    _filling = false;
}

void ProfileNote::storeOpened()
{
    if (_waitingForStore && !_dirty && storeOpen(_context.app()))
        fill();
}

void ProfileNote::edited()
{
    if (_filling)
        return;
    _dirty = true;
    PlimorState *state = _context.app();
    Clock &clock = state ? *state->services().clock : Clock::instance();
    _timer = clock.schedule(saveDelay, [this] { save(); });
}

void ProfileNote::save()
{
    _timer.cancel();
    if (!_dirty || _key.isEmpty())
        return;
    PlimorState *state = _context.app();
    if (!state)
        return;
    _dirty = false;
    const QString text = _field->toPlainText();
    // A store that is not open yet gets the note when it opens, card or not.
    if (!storeOpen(state)) {
        PendingNotes::of(*state).keep(_key, text);
        return;
    }
    const std::shared_ptr<PreferenceStore> store = state->services().preferences;
    // The label names the operation only: the note itself stays out of logs.
    if (text.isEmpty())
        runInBackground(store->remove(_key), u"profile note"_s);
    else
        runInBackground(store->setText(_key, text), u"profile note"_s);
}

void ProfileNote::hideEvent(QHideEvent *event)
{
    save();
    QWidget::hideEvent(event);
}

} // namespace plimor

#include "moc_profile_note.cpp"
