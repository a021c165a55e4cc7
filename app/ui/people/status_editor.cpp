/*
 * Builds the form for presence, note and duration, and sends what was chosen as one sequence. The
 * constructor makes either menu rows or list tiles from the same status table, and the setters
 * keep those controls in step with `_status` and `_seconds`. Pressing save copies the values into
 * a background coroutine that outlives the editor if need be. That coroutine compares the
 * signed-in account with the one it started from after the note and status requests, and at the
 * end closes the surrounding frame if the editor still exists.
 */
#include "ui/people/status_editor.h"

#include "core/async/async.h"
#include "core/json/readers.h"
#include "data/http/http_api.h"
#include "state/plimor_state.h"
#include "state/session/session_state.h"
#include "state/settings/settings_state.h"
#include "state/state_services.h"
#include "ui/kit/controls/action_runner.h"
#include "ui/kit/controls/choice_row.h"
#include "ui/kit/controls/glyph_view.h"
#include "ui/kit/controls/p_field.h"
#include "ui/kit/controls/plain_label.h"
#include "ui/kit/controls/plimor_dialog.h"
#include "ui/kit/controls/plimor_tile.h"
#include "ui/kit/images/avatar.h"
#include "ui/kit/menus/anchored_menu_route.h"
#include "ui/kit/menus/p_menu_item.h"
#include "ui/kit/menus/p_menu_panel.h"
#include "ui/kit/menus/p_selection_menu_button.h"
#include "ui/kit/phone/mobile_sheet.h"
#include "ui/kit/theme/plimor_context.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QTextBoundaryFinder>
#include <QVBoxLayout>

#include <memory>

namespace plimor {

using namespace Qt::StringLiterals;

namespace {

constexpr int editorInset = 8;
constexpr int editorTileHeight = 56;
constexpr int editorSymbolSize = 24;
constexpr char32_t durationCaretGlyph = 59662;

// "dnd" and "invisible" say what they do under their name.
std::optional<QString> statusHintKey(const QString &status)
{
    if (status == u"dnd" || status == u"invisible")
        return status + u"Hint"_s;
    return std::nullopt;
}

QString ownStatusNote(const PlimorContext &context)
{
    PlimorState *state = context.app();
    const std::optional<User> &user = state ? state->session().user() : std::optional<User>();
    return user ? string(user->record()[u"status_text"]) : QString();
}

// The account a save began for is still the one signed in: the same user
// in the same session, on the same state.
bool saveAccountHolds(const QPointer<PlimorContext> &context, PlimorState *state, const QString &userId,
                      const std::optional<QString> &family)
{
    // The order matters: the context must still exist before it is asked for its state, and
    // `state` is dereferenced only once the context is known to hold that same pointer. The
    // session family tells apart two sessions of the same user, which the user id alone would not.
    return context && context->app() == state && !state->disposed() && state->session().userId() == userId &&
           state->session().sessionFamily() == family;
}

} // namespace

QString ownPresence(const PlimorContext &context)
{
    PlimorState *state = context.app();
    return state ? string(state->settings().settings()[u"status"], u"online"_s) : u"online"_s;
}

const QStringList &presenceStatuses()
{
    static const QStringList statuses{u"online"_s, u"idle"_s, u"dnd"_s, u"invisible"_s};
    return statuses;
}

// The entry for 0 seconds has to stay first: showDuration falls back to the first entry, and the
// drop-down treats a missing choice as 0.
const QList<StatusEditorDuration> &statusEditorDurations()
{
    static const QList<StatusEditorDuration> durations{{0, u"never"_s},
                                                       {900, u"fifteenMinutes"_s},
                                                       {3600, u"oneHour"_s},
                                                       {28800, u"eightHours"_s},
                                                       {86400, u"oneDay"_s}};
    return durations;
}

// Counts grapheme boundaries after the start. For "e" with a combining accent followed by "x" the
// finder stops at 2 and 3, then returns -1, so the length is 2 although the string holds three
// code units. An empty note gives 0.
int statusNoteLength(const QString &note)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, note);
    int count = 0;
    while (finder.toNextBoundary() > 0)
        ++count;
    return count;
}

// Moves `end` from boundary to boundary, so the cut never splits a character a reader sees as one.
// With 130 such characters it stops after 128; a shorter note runs out of boundaries with `end` at
// its full length and comes back whole.
QString statusNoteCut(const QString &note)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, note);
    int count = 0;
    qsizetype end = 0;
    while (count < statusNoteLimit) {
        const qsizetype next = finder.toNextBoundary();
        if (next < 0)
            break;
        end = next;
        ++count;
    }
    return note.left(end);
}

StatusEditor::StatusEditor(PlimorContext &context, Form form, QWidget *parent)
    : QWidget(parent),
      _context(context),
      _form(form),
      _status(ownPresence(context))
{
    setObjectName(u"status-editor"_s);
    const PlimorTheme &theme = context.theme();
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    QPointer<StatusEditor> self(this);
    for (const QString &status : presenceStatuses()) {
        const std::optional<QString> hint = statusHintKey(status);
        // The rows may call back at a time when the editor is going away, so the callback holds a
        // guarded pointer. Both forms share it, which keeps their behaviour the same.
        const auto choose = [self, status] {
            if (self)
                self->choose(status);
        };
        if (form == Form::menu) {
            PMenuItem::Options options;
            if (hint)
                options.caption = context.t(*hint);
            options.leading = new PresenceSymbol(context, status, editorSymbolSize);
            options.checked = status == _status;
            // A choice changes the editor only: the popover stays.
            options.closeOnTap = false;
            options.onTap = choose;
            auto *row = new PMenuItem(context, PresenceSymbol::label(context, status), std::move(options));
            row->setObjectName(u"status-editor-"_s + status);
            _rows.append({status, row});
            column->addWidget(row);
        } else {
            PlimorTile::Options options;
            if (hint)
                options.subtitle = context.t(*hint);
            options.leading = new PresenceSymbol(context, status, editorSymbolSize);
            options.minHeight = editorTileHeight;
            options.selected = status == _status;
            options.onTap = choose;
            auto *tile = new PlimorTile(context, PresenceSymbol::label(context, status), options);
            tile->setObjectName(u"status-editor-"_s + status);
            _tiles.append({status, tile});
            column->addWidget(tile);
        }
    }
    column->addSpacing(8);
    column->addWidget(new PMenuDivider(context));
    column->addSpacing(12);

    PField::Options noteOptions;
    noteOptions.onChanged = [self](const QString &text) {
        if (!self)
            return;
        // The field refuses what passes the limit: the cut text goes back
        // once the editor is done with the keystroke.
        const QString kept = statusNoteLength(text) > statusNoteLimit ? statusNoteCut(text) : text;
        // Pasting 130 characters shows 128/128 at once, while the field itself is corrected on the
        // next turn of the event loop. By then the editor may be gone or the text already right,
        // so both are checked again. Should the correction be reported as a change, the text
        // equals `kept` and nothing more is queued.
        if (kept != text)
            QMetaObject::invokeMethod(
                self.data(),
                [self, kept] {
                    if (self && self->_note->text() != kept)
                        self->_note->setText(kept);
                },
                Qt::QueuedConnection);
        self->showCount(kept);
    };
    noteOptions.onSubmitted = [self] {
        if (self)
            self->save();
    };
    // The stored note is cut before it enters the field, so the editor starts within the limit.
    // Saving sends the field's text, so a longer stored note would be replaced by its cut form.
    _note = new PField(context, u"customStatus"_s, statusNoteCut(ownStatusNote(context)), noteOptions);
    _note->setObjectName(u"status-editor-note"_s);
    if (auto *line = qobject_cast<QLineEdit *>(_note->editor()))
        line->setPlaceholderText(context.t(u"statusNoteHint"_s));
    column->addWidget(_note);
    _count = plainLabel(context, QString(), theme.text.bodySmall, theme.colors.onSurfaceVariant);
    _count->setObjectName(u"status-editor-count"_s);
    _count->setAlignment(Qt::AlignRight);
    column->addWidget(_count);
    showCount(_note->text());
    column->addSpacing(8);

    QLabel *durationTitle =
        plainLabel(context, context.t(u"statusDuration"_s), theme.text.labelLarge, theme.colors.onSurface);
    durationTitle->setObjectName(u"status-editor-duration-title"_s);
    column->addWidget(durationTitle);
    column->addSpacing(8);
    if (form == Form::menu) {
        _durationSlot = new QHBoxLayout;
        _durationSlot->setContentsMargins(0, 0, 0, 0);
        column->addLayout(_durationSlot);
    } else {
        _durationBox = new ChoiceBox(context);
        _durationBox->setObjectName(u"status-editor-duration"_s);
        _durationBox->setAccessibleName(context.t(u"statusDuration"_s));
        for (const StatusEditorDuration &duration : statusEditorDurations())
            _durationBox->addItem(context.t(duration.key), QVariant::fromValue(duration.seconds));
        // Connected after the list is filled: the first item added to an empty combo box becomes
        // the current one, and that must not pass for a choice by the user.
        connect(_durationBox, &QComboBox::currentIndexChanged, this, [this](int index) {
            // A list that reports no choice means "never".
            chooseSeconds(index < 0 ? 0 : _durationBox->itemData(index).toLongLong());
        });
        column->addWidget(_durationBox);
    }
    // In the menu form this first call is what creates the duration button; in the list form it
    // only brings the index into line.
    showDuration();
}

QString StatusEditor::note() const
{
    return _note->text();
}

// Keeps the preferred width constant whatever the texts need, while the height still follows the
// layout.
QSize StatusEditor::sizeHint() const
{
    return QSize(editorWidth, QWidget::sizeHint().height());
}

void StatusEditor::choose(const QString &status)
{
    _status = status;
    // The constructor fills just one of these two lists, depending on the form, so the other loop
    // has nothing to do.
    for (const auto &[value, row] : _rows)
        row->setTicked(value == status);
    for (const auto &[value, tile] : _tiles)
        tile->setSelected(value == status);
}

void StatusEditor::chooseSeconds(qint64 seconds)
{
    // Stops the round trip in the list form, where showDuration sets the index, which signals back
    // here with the same value. It also spares the menu form a needless new button.
    if (seconds == _seconds)
        return;
    _seconds = seconds;
    showDuration();
}

void StatusEditor::showCount(const QString &note)
{
    _count->setText(QString::number(statusNoteLength(note)) + u'/' + QString::number(statusNoteLimit));
}

void StatusEditor::showDuration()
{
    // The first entry is the fallback for a value the table does not hold. With `_seconds` at 3600
    // the loop ends with index 2 and the key "oneHour".
    QString key = statusEditorDurations().first().key;
    int index = 0;
    for (int at = 0; at < statusEditorDurations().size(); ++at)
        if (statusEditorDurations()[at].seconds == _seconds) {
            key = statusEditorDurations()[at].key;
            index = at;
        }
    // The drop-down exists only in the list form; the menu form goes on to build its button.
    if (_durationBox) {
        if (_durationBox->currentIndex() != index)
            _durationBox->setCurrentIndex(index);
        return;
    }
    // The button shows the choice and ticks it in its menu: made again for
    // each choice, the old one going once its menu has answered.
    QList<PMenuOption> options;
    for (const StatusEditorDuration &duration : statusEditorDurations())
        options.append(
            PMenuOption{QVariant::fromValue(duration.seconds), _context.t(duration.key), duration.seconds == _seconds});
    const PlimorTheme &theme = _context.theme();
    auto *shown = new QWidget;
    auto *line = new QHBoxLayout(shown);
    line->setContentsMargins(editorInset, editorInset, editorInset, editorInset);
    line->setSpacing(6);
    line->addWidget(plainLabel(_context, _context.t(key), theme.text.bodyMedium, theme.colors.onSurface));
    line->addWidget(new GlyphView(PGlyph::line(durationCaretGlyph), 14, theme.colors.onSurfaceVariant), 0,
                    Qt::AlignVCenter);
    QPointer<StatusEditor> self(this);
    auto *button = new PSelectionMenuButton(
        _context, _context.t(u"statusDuration"_s), options,
        [self](const QVariant &value) {
            if (self)
                self->chooseSeconds(value.toLongLong());
        },
        true, std::nullopt, shown);
    button->setObjectName(u"status-editor-duration"_s);
    // The replacement takes the old button's place in the layout, so the stretch is added just
    // once, with the first button. The old one is hidden at once, and its deletion waits because
    // this code can be running inside that button's own selection callback.
    if (_durationButton) {
        // The layout hands back the old button's item, which is ours to free.
        delete _durationSlot->replaceWidget(_durationButton, button);
        _durationButton->hide();
        _durationButton->deleteLater();
    } else {
        _durationSlot->addWidget(button);
        _durationSlot->addStretch(1);
    }
    _durationButton = button;
}

// Emits only on a real change, so listeners can count on each signal meaning a switch.
void StatusEditor::setSaving(bool saving)
{
    if (saving == _saving)
        return;
    _saving = saving;
    Q_EMIT savingChanged(saving);
}

void StatusEditor::save()
{
    if (_saving || !_context.app())
        return;
    // Set before the coroutine starts, so a second press meets the guard above. The note, status
    // and seconds are passed by value: edits made while the save runs do not alter what is sent.
    setSaving(true);
    runInBackground(runSave(this, &_context, _note->text().trimmed(), _status, _seconds), u"status save"_s);
}

QCoro::Task<> StatusEditor::runSave(QPointer<StatusEditor> self, PlimorContext *plimor, QString note, QString status,
                                    qint64 seconds)
{
    // save() has checked that the state exists. The user and session family are recorded here,
    // before anything is awaited, as the identity that later steps are compared with.
    PlimorState *state = plimor->app();
    const QPointer<PlimorContext> context(plimor);
    const QString userId = state->session().userId();
    const std::optional<QString> family = state->session().sessionFamily();
    // The outcome, read once the action is over: done, or stopped because
    // the account changed under it.
    const auto done = std::make_shared<bool>(false);
    const auto stopped = std::make_shared<bool>(false);
    // The lambda captures values and guarded pointers, never the editor, so it can finish after
    // the editor is gone. A coroutine lambda reads its captures from the closure, so `action` must
    // stay alive until the sequence ends; as a local of this coroutine it does so across the wait
    // below.
    const ActionFactory action = [context, state, userId, family, note, status, seconds, done,
                                  stopped]() -> QCoro::Task<> {
        const JsonMap body{{u"status_text"_s, note}};
        co_await state->services().rest().request(HttpMethod::Patch, u"/users/@me"_s, body);
        // The account may have changed during the request. Without this check, the status chosen
        // for one account would be set on the next.
        if (!saveAccountHolds(context, state, userId, family)) {
            *stopped = true;
            co_return;
        }
        // 0 seconds means no expiry and is passed as no duration, while 900 is passed as 900.
        const std::optional<qint64> duration = seconds > 0 ? std::optional<qint64>(seconds) : std::nullopt;
        co_await state->settings().setStatus(status, duration);
        // Checked again because setStatus was awaited too, and the profile reload should concern
        // the same account.
        if (!saveAccountHolds(context, state, userId, family)) {
            *stopped = true;
            co_return;
        }
        co_await state->refreshProfile();
        *done = true;
    };
    // The toast goes to the window: closing the editor does not stop the
    // save, and its failure is still worth telling.
    const QPointer<QWidget> window = self ? self->window() : nullptr;
    co_await perform(window, plimor, action);
    // The editor can be destroyed while the action runs, so nothing of it may be touched before
    // this test.
    if (!self)
        co_return;
    self->setSaving(false);
    // An editor left from another account has nothing more to offer.
    if (*done || *stopped)
        self->close();
}

// Walks up the parents to the nearest menu, sheet or dialog and closes just that one; an editor
// placed in none of them is left as it is. A frame already closing is not closed twice, as can
// happen when the user dismisses it during a save. This hides QWidget::close, which is not
// virtual, so a call through a QWidget pointer does not come here.
void StatusEditor::close()
{
    for (QWidget *frame = parentWidget(); frame; frame = frame->parentWidget()) {
        if (auto *menu = qobject_cast<AnchoredMenuRoute *>(frame)) {
            if (!menu->closing())
                menu->close();
            return;
        }
        if (auto *sheet = qobject_cast<MobileSheetRoute *>(frame)) {
            if (!sheet->closing())
                sheet->close();
            return;
        }
        if (auto *dialog = qobject_cast<DialogRoute *>(frame)) {
            dialog->close();
            return;
        }
    }
}

} // namespace plimor

#include "moc_status_editor.cpp"
