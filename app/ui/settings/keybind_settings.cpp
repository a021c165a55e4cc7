/*
 * Lists the fixed shortcuts and lets the user record a key for push to talk. While visible,
 * KeyRecorder filters the whole application's events and emits each key press once.
 * KeybindSettings keeps the latest press and rebuilds its panel around it, with a new recorder
 * showing the keys and a save button. Saving stores the key's label without the modifiers held
 * with it, so a changed label also changes what gets written.
 */
#include "ui/settings/keybind_settings.h"

#include "core/json/readers.h"
#include "state/plimor_state.h"
#include "state/settings/settings_state.h"
#include "ui/kit/controls/action_runner.h"
#include "ui/kit/controls/p_button.h"
#include "ui/kit/controls/panel.h"
#include "ui/kit/controls/plain_label.h"
#include "ui/kit/controls/tag.h"
#include "ui/kit/layout/layouting.h"
#include "ui/kit/slots/shell_slot.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/settings/section_views.h"
#include "ui/settings/settings_writes.h"

#include <QApplication>
#include <QHash>
#include <QKeyEvent>
#include <QLabel>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace plimor {

namespace {

// Named keys and their labels; a shifted sign shares its key's label, since
// Qt names the key by what it types.
const QHash<int, QString> &namedKeyLabels()
{
    // Labels are not unique: Return and Enter share one, and so do Backspace and the left arrow. A
    // label therefore cannot be turned back into a single key.
    static const QHash<int, QString> labels{
        {Qt::Key_Return, u"\u21A9\uFE0E"_s},
        {Qt::Key_Enter, u"\u21A9\uFE0E"_s},
        {Qt::Key_Escape, u"\u238B"_s},
        {Qt::Key_Backspace, u"\u2190"_s},
        {Qt::Key_Tab, u"\u21E5"_s},
        {Qt::Key_Backtab, u"\u21E5"_s},
        {Qt::Key_Space, u"\u2423"_s},
        {Qt::Key_Minus, u"-"_s},
        {Qt::Key_Underscore, u"-"_s},
        {Qt::Key_Equal, u"="_s},
        {Qt::Key_Plus, u"="_s},
        {Qt::Key_BracketLeft, u"["_s},
        {Qt::Key_BraceLeft, u"["_s},
        {Qt::Key_BracketRight, u"]"_s},
        {Qt::Key_BraceRight, u"]"_s},
        {Qt::Key_Backslash, u"\\"_s},
        {Qt::Key_Bar, u"\\"_s},
        {Qt::Key_Semicolon, u";"_s},
        {Qt::Key_Colon, u";"_s},
        {Qt::Key_Apostrophe, u"\""_s},
        {Qt::Key_QuoteDbl, u"\""_s},
        {Qt::Key_QuoteLeft, u"`"_s},
        {Qt::Key_AsciiTilde, u"`"_s},
        {Qt::Key_Comma, u","_s},
        {Qt::Key_Less, u","_s},
        {Qt::Key_Period, u"."_s},
        {Qt::Key_Greater, u"."_s},
        {Qt::Key_Slash, u"/"_s},
        {Qt::Key_Question, u"/"_s},
        {Qt::Key_CapsLock, u"\u21EA"_s},
        {Qt::Key_Home, u"\u2196"_s},
        {Qt::Key_PageUp, u"\u21DE"_s},
        {Qt::Key_Delete, u"\u232B"_s},
        {Qt::Key_End, u"\u2198"_s},
        {Qt::Key_PageDown, u"\u21DF"_s},
        {Qt::Key_Right, u"\u2192"_s},
        {Qt::Key_Left, u"\u2190"_s},
        {Qt::Key_Down, u"\u2193"_s},
        {Qt::Key_Up, u"\u2191"_s},
        {Qt::Key_Control, u"\u2303"_s},
        {Qt::Key_Shift, u"\u21E7"_s},
        {Qt::Key_Alt, u"\u2325"_s},
        {Qt::Key_AltGr, u"\u2325"_s},
        {Qt::Key_Meta, u"\u2318"_s},
        {Qt::Key_Super_L, u"\u2318"_s},
        {Qt::Key_Super_R, u"\u2318"_s},
    };
    return labels;
}

// The label is a translation key that build() passes to t(), while the keys are shown as written.
struct ShortcutRow {
    QString label;
    QString keys;
};

// These rows are only displayed; editing the text here changes no binding.
const QList<ShortcutRow> &fixedShortcuts()
{
    static const QList<ShortcutRow> rows{
        {u"quickSwitch"_s, u"Ctrl + K"_s},     {u"mute"_s, u"Ctrl + Shift + M"_s},
        {u"deafen"_s, u"Ctrl + Shift + D"_s},  {u"previousChannel"_s, u"Alt + \u2191"_s},
        {u"nextChannel"_s, u"Alt + \u2193"_s}, {u"markRead"_s, u"Esc"_s},
        {u"shortcuts"_s, u"Ctrl + /"_s},
    };
    return rows;
}

} // namespace

QString keyLabel(int key, Qt::KeyboardModifiers modifiers)
{
    // Has to come first: Qt reports a keypad 5 as Key_5 with this modifier, which would otherwise
    // be labelled like the 5 of the main row.
    if (modifiers & Qt::KeypadModifier)
        return u"Unknown"_s;
    // Qt numbers the letters consecutively, so the distance from Key_A is the distance from 'A':
    // Key_C is 2 further and gives "C". Digits work the same way.
    if (key >= Qt::Key_A && key <= Qt::Key_Z)
        return QString(QChar(u'A' + (key - Qt::Key_A)));
    if (key >= Qt::Key_0 && key <= Qt::Key_9)
        return QString(QChar(u'0' + (key - Qt::Key_0)));
    // For F5 the difference is 4, and adding 1 gives "F5". F13 and above fall through to
    // "Unknown".
    if (key >= Qt::Key_F1 && key <= Qt::Key_F12)
        return u"F"_s + QString::number(key - Qt::Key_F1 + 1);
    return namedKeyLabels().value(key, u"Unknown"_s);
}

QString KeyCombination::text() const
{
    // The key itself is never shown among what was held with it.
    Qt::KeyboardModifiers held = modifiers;
    // Shift pressed alone can carry its own modifier, which would show the sign twice, once as
    // held and once as the key.
    if (key == Qt::Key_Shift)
        held &= ~Qt::ShiftModifier;
    if (key == Qt::Key_Control)
        held &= ~Qt::ControlModifier;
    if (key == Qt::Key_Alt || key == Qt::Key_AltGr)
        held &= ~Qt::AltModifier;
    if (key == Qt::Key_Meta || key == Qt::Key_Super_L || key == Qt::Key_Super_R)
        held &= ~Qt::MetaModifier;
    // The order is fixed, whatever order the keys went down in: K with Control and Shift always
    // reads as the Control sign, the Shift sign, then K.
    QStringList parts;
    if (held & Qt::ControlModifier)
        parts.append(u"\u2303"_s);
    if (held & Qt::AltModifier)
        parts.append(u"\u2325"_s);
    if (held & Qt::ShiftModifier)
        parts.append(u"\u21E7"_s);
    if (held & Qt::MetaModifier)
        parts.append(u"\u2318"_s);
    parts.append(label());
    return parts.join(u" + "_s);
}

// Shows the combination it is given and does not update it; a new press only goes out as a signal.
// Listening starts with the show event, not here.
KeyRecorder::KeyRecorder(PlimorContext &context, std::optional<KeyCombination> shown, QWidget *parent) : QWidget(parent)
{
    setObjectName(u"key-recorder"_s);
    const PlimorTheme &theme = context.theme();
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    QLabel *hint =
        plainLabel(context, context.t(u"pttRecordHint"_s), theme.text.bodySmall, theme.colors.onSurfaceVariant);
    hint->setWordWrap(true);
    column->addWidget(hint);
    auto *keys = new Tag(context, shown ? shown->text() : QString(), theme.colors.primary);
    keys->setObjectName(u"key-recorder-keys"_s);
    keys->setVisible(shown.has_value());
    column->addWidget(keys, 0, Qt::AlignLeft);
}

// Covers destruction while still listening; after a hide event the call does nothing.
KeyRecorder::~KeyRecorder()
{
    listen(false);
}

void KeyRecorder::listen(bool on)
{
    // Makes repeated calls harmless, so the filter is installed once at a time. qApp is null once
    // the application object is gone.
    if (on == _listening || !qApp)
        return;
    _listening = on;
    if (on)
        qApp->installEventFilter(this);
    else
        qApp->removeEventFilter(this);
}

void KeyRecorder::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    listen(true);
}

void KeyRecorder::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    listen(false);
}

// Returns false for every event, so a recorded key still does its usual work in the focused
// widget.
bool KeyRecorder::eventFilter(QObject *watched, QEvent *event)
{
    Q_UNUSED(watched);
    // A key passes the filter once for each object on its way (the window,
    // the focused widget, its parents); its first passage counts. Each press
    // is released before the next one starts, though a modifier held with
    // a key is not: the key tells their presses apart.
    if (event->type() == QEvent::KeyRelease) {
        // Forgets the address, because a later press may be delivered in an event object at the
        // same place and would then pass for a repeat.
        _lastPress = nullptr;
    } else if (event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        // When K follows a held Control there is no release in between and both events may share
        // an address. The differing key still lets the second one through.
        if (event == _lastPress && key->key() == _lastKey)
            return false;
        // Kept only for comparison and not dereferenced, as the event does not outlive its
        // delivery.
        _lastPress = event;
        _lastKey = key->key();
        // Control and then K emits twice, first Control alone and then K with Control held; the
        // receiver keeps the later one.
        Q_EMIT recorded(KeyCombination{key->key(), key->modifiers()});
    }
    return false;
}

KeybindSettings::KeybindSettings(PlimorContext &context, QWidget *parent) : QWidget(parent), _context(context)
{
    setObjectName(u"KeybindSettings"_s);
    // The recorded key and its save's "Saved" stay through the write: the
    // record's change has nothing here to show.
    markFollowsSettings(this);
    // Has to exist before build(), which adds the panel through layout().
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    build();
}

// Runs once from the constructor and again after each recorded key, replacing the whole panel.
void KeybindSettings::build()
{
    retireWidget(_body);
    const PlimorTheme &theme = _context.theme();
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    for (const ShortcutRow &shortcut : fixedShortcuts()) {
        QLabel *label = plainLabel(_context, _context.t(shortcut.label), theme.text.bodyMedium, theme.colors.onSurface);
        label->setWordWrap(true);
        auto *keys = new Tag(_context, shortcut.keys, theme.colors.secondary);
        column->addWidget(layout::Row{layout::Expanded{label}, keys}.spacing(12).emerge());
    }
    auto *line = new QWidget;
    line->setFixedHeight(1);
    line->setAutoFillBackground(true);
    QPalette palette = line->palette();
    palette.setColor(QPalette::Window, theme.colors.outlineVariant);
    line->setPalette(palette);
    column->addWidget(line);
    column->addWidget(plainLabel(_context, _context.t(u"ptt"_s), theme.text.titleMedium, theme.colors.onSurface));
    // The new recorder is given the stored combination, which is how a key recorded by its
    // predecessor becomes visible.
    auto *recorder = new KeyRecorder(_context, _combination);
    connect(recorder, &KeyRecorder::recorded, this, [this](KeyCombination combination) {
        // Stored at once while the rebuild is queued, so if two presses arrive before it runs, the
        // later one is shown.
        _combination = combination;
        // Rebuilt once the key's own delivery is over: the recorder hears it
        // from inside the application's dispatch.
        QMetaObject::invokeMethod(
            this, [this] { build(); }, Qt::QueuedConnection);
    });
    column->addWidget(recorder);
    // Until a key has been recorded there is nothing to write, so no button is offered.
    if (_combination) {
        auto *save = new PButton(_context, u"save"_s, [this] { this->save(); });
        save->setObjectName(u"keybind-save"_s);
        // The recorder lets keys pass, so with focus on this button a Space meant for recording
        // would also press it.
        save->setFocusPolicy(Qt::NoFocus);
        column->addWidget(save, 0, Qt::AlignLeft);
    }
    _body = new Panel(_context, content);
    layout()->addWidget(_body);
}

void KeybindSettings::save()
{
    PlimorState *state = _context.app();
    if (!state || !_combination)
        return;
    // Taken before the task starts, so a key recorded during the write does not change what is
    // saved, and the task needs no access to this widget.
    const QString label = _combination->label();
    perform(
        this, &_context,
        [state, label]() -> QCoro::Task<> {
            // The patch carries the whole keybinds object, so the existing entries are copied and
            // only push_to_talk is replaced. Sending that entry alone would leave the others out
            // of the patch.
            JsonMap keybinds = object(state->settings().settings()[u"keybinds"]).copy();
            keybinds.insert(u"push_to_talk"_s, label);
            co_await state->settings().updateSettings(onePatch(u"keybinds"_s, Json(keybinds)));
        },
        true);
}

QWidget *keybindSettingsView(PlimorContext &context)
{
    return new KeybindSettings(context);
}

} // namespace plimor
