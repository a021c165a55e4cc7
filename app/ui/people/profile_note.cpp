/*
 * Keeps one private text per viewer and person in the preference store, edited in a field that
 * grows with it. open() first saves the earlier text, then sets the key and fills the field;
 * typing marks the note dirty and schedules save(), which hiding and destruction also call. save()
 * writes only with _dirty set, a key present and the store loaded. Without a signed-in viewer the
 * key is empty, so nothing is read or written.
 */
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
#include <QPlainTextEdit>
#include <QVBoxLayout>

#include <cmath>

namespace plimor {

using namespace Qt::StringLiterals;

namespace {

// The dense field's padding and its focused border, both sides.
constexpr int noteFieldFrame = 2 * (6 + 2);

} // namespace

// Both ids are part of the key, so two accounts on one device keep separate notes: viewer 7
// writing about 42 gives "profile-note:7:42".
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
    // Has to come before the padding replacement, which edits the sheet the field holds by then;
    // noteFieldFrame counts on the reduced padding.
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
    column->addSpacing(3);
    column->addWidget(new CardText(context, context.t(u"profileNotePrivate"_s),
                                   context.theme().text.labelSmall.withSize(11), context.colors().onSurfaceVariant, 0));
}

ProfileNote::~ProfileNote()
{
    // Runs while _field still exists: QWidget deletes its children only after this body.
    save();
}

void ProfileNote::fit()
{
    // One to three lines: the field grows with its text, then scrolls.
    const QFontMetricsF metrics(_field->font());
    // A plain text edit's document reports its height in lines, not pixels. Five lines are held to
    // 3; with 2 lines, a 15 px line spacing and a 4 px margin the height below is 30 + 8 + 16 =
    // 54.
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
    // Must come before _key and the text change: save() reads both, and would otherwise file the
    // earlier person's text under the new key.
    save();
    PlimorState *state = _context.app();
    const std::optional<User> viewer = state ? state->session().user() : std::nullopt;
    _key = viewer && !viewer->id().isEmpty() ? key(viewer->id(), userId) : QString();
    _dirty = false;
    const std::shared_ptr<PreferenceStore> store = state ? state->services().preferences : nullptr;
    QString text;
    if (store && store->isLoaded() && !_key.isEmpty())
        text = store->text(_key).value_or(QString());
    _field->setObjectName(u"profile-note-"_s + userId);
    // setPlainText() emits textChanged at once, so without the flag just opening a note would mark
    // it dirty and schedule a write.
    _filling = true;
    _field->setPlainText(text);
    _filling = false;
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
    const std::shared_ptr<PreferenceStore> store = state ? state->services().preferences : nullptr;
    // A store that is not open yet keeps the note pending for the next try.
    if (!store || !store->isLoaded())
        return;
    // Cleared before the write starts, so typing that arrives while it runs marks the note dirty
    // again.
    _dirty = false;
    const QString text = _field->toPlainText();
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
