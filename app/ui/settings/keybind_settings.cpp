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
#include <QHBoxLayout>
#include <QHash>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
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

// The saved push-to-talk key, F13 when none is.
QString pushToTalkLabel(const JsonMap &settings)
{
    return string(object(settings[u"keybinds"])[u"push_to_talk"], u"F13"_s);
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

KeyRecorder::KeyRecorder(PlimorContext &context, QString bound, QWidget *parent)
    : QWidget(parent),
      _context(context),
      _bound(std::move(bound))
{
    setObjectName(u"key-recorder"_s);
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(context.t(u"ptt"_s));
    const PlimorTheme &theme = context.theme();
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(12, 10, 12, 10);
    column->setSpacing(8);
    _hint = plainLabel(context, QString(), theme.text.bodySmall, theme.colors.onSurfaceVariant);
    _hint->setObjectName(u"key-recorder-hint"_s);
    _hint->setWordWrap(true);
    column->addWidget(_hint);
    _row = new QHBoxLayout;
    _row->setSpacing(12);
    // The button takes no focus: pressing it must leave the focus, and with
    // it the recording, where it is.
    _toggle = new PButton(
        context, u"pttRecord"_s,
        [this] {
            if (_armed)
                disarm();
            else
                arm();
        },
        {}, true);
    _toggle->setObjectName(u"key-recorder-toggle"_s);
    _toggle->setFocusPolicy(Qt::NoFocus);
    _row->addWidget(_toggle);
    _row->addStretch(1);
    column->addLayout(_row);
    showState();
}

KeyRecorder::~KeyRecorder()
{
    if (_armed && qApp)
        qApp->removeEventFilter(this);
}

QString KeyRecorder::shownKeys() const
{
    return _recorded ? _recorded->text() : _bound;
}

void KeyRecorder::setBound(QString label)
{
    if (label == _bound)
        return;
    _bound = std::move(label);
    showState();
}

void KeyRecorder::arm()
{
    if (!_armed) {
        _armed = true;
        // Installed last, the filter hears the keys before the window's
        // shortcuts do.
        qApp->installEventFilter(this);
        showState();
    }
    setFocus(Qt::OtherFocusReason);
}

void KeyRecorder::disarm()
{
    if (!_armed)
        return;
    _armed = false;
    qApp->removeEventFilter(this);
    showState();
}

void KeyRecorder::showState()
{
    _hint->setText(_context.t(_armed ? u"pttRecordHint"_s : u"pttRecordStart"_s));
    _toggle->setLabel(_armed ? u"pttRecordStop"_s : u"pttRecord"_s);
    const QString keys = shownKeys();
    if (!_keys || _keys->accessibleName() != keys) {
        auto *tag = new Tag(_context, keys, _context.colors().primary);
        tag->setObjectName(u"key-recorder-keys"_s);
        if (_keys) {
            delete _row->replaceWidget(_keys, tag);
            retireWidget(_keys);
        } else {
            _row->insertWidget(0, tag);
        }
        _keys = tag;
    }
    update();
}

bool KeyRecorder::eventFilter(QObject *watched, QEvent *event)
{
    // Only keys sent to the recorder itself, that is while it has the focus.
    if (!_armed || watched != this)
        return false;
    switch (event->type()) {
    case QEvent::ShortcutOverride:
        // Taken here, no shortcut of the window acts on the key.
        event->accept();
        return true;
    case QEvent::KeyPress: {
        auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() == Qt::Key_Escape && !(key->modifiers() & ~Qt::KeypadModifier)) {
            disarm();
            return true;
        }
        if (key->key() == 0 || key->key() == Qt::Key_unknown)
            return true;
        _recorded = KeyCombination{key->key(), key->modifiers()};
        showState();
        Q_EMIT recorded(*_recorded);
        return true;
    }
    case QEvent::KeyRelease:
        return true;
    default:
        return false;
    }
}

void KeyRecorder::keyPressEvent(QKeyEvent *event)
{
    // Not armed: Space or Enter arms it, as a press does; other keys go on
    // their way (Escape closes the settings).
    if (!_armed && !event->isAutoRepeat() &&
        (event->key() == Qt::Key_Space || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
        arm();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void KeyRecorder::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        arm();
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

void KeyRecorder::focusOutEvent(QFocusEvent *event)
{
    QWidget::focusOutEvent(event);
    disarm();
}

void KeyRecorder::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    disarm();
}

void KeyRecorder::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal line = _armed ? 2 : 1;
    painter.setPen(QPen(_armed ? _context.colors().primary : _context.colors().outlineVariant, line));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(QRectF(rect()).adjusted(line / 2, line / 2, -line / 2, -line / 2), 8, 8);
}

KeybindSettings::KeybindSettings(PlimorContext &context, QWidget *parent) : QWidget(parent), _context(context)
{
    setObjectName(u"KeybindSettings"_s);
    // The recorded key and its save's "Saved" stay through the write: the
    // record's change has nothing here to show.
    markFollowsSettings(this);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    build();
    // The saved key, shown while nothing is recorded, follows the record.
    _context.watch(
        this,
        [this] {
            PlimorState *state = _context.app();
            return state ? pushToTalkLabel(state->settings().settings()) : u"F13"_s;
        },
        [this] {
            if (PlimorState *state = _context.app())
                _recorder->setBound(pushToTalkLabel(state->settings().settings()));
        });
}

void KeybindSettings::build()
{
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
    PlimorState *state = _context.app();
    _recorder = new KeyRecorder(_context, state ? pushToTalkLabel(state->settings().settings()) : u"F13"_s);
    // Shown in place: the recorder keeps its recording and the focus.
    connect(_recorder, &KeyRecorder::recorded, this, [this](KeyCombination combination) {
        _combination = combination;
        _save->show();
    });
    column->addWidget(_recorder);
    auto *save = new PButton(_context, u"save"_s, [this] { this->save(); });
    save->setObjectName(u"keybind-save"_s);
    save->setFocusPolicy(Qt::NoFocus);
    save->setVisible(_combination.has_value());
    _save = save;
    column->addWidget(save, 0, Qt::AlignLeft);
    layout()->addWidget(new Panel(_context, content));
}

void KeybindSettings::save()
{
    PlimorState *state = _context.app();
    if (!state || !_combination)
        return;
    // The key is chosen: the recording ends with its save.
    _recorder->disarm();
    const QString label = _combination->label();
    perform(
        this, &_context,
        [state, label]() -> QCoro::Task<> {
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
