#include "services/focus_push_to_talk.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QHash>
#include <QKeyEvent>
#include <QMouseEvent>

using namespace Qt::StringLiterals;

namespace plimor {

namespace {

// The labels of the named keys, as the keybind recorder writes them. The
// recorder gives Backspace and the left arrow the same label, so that label
// binds both keys.
const QHash<QString, QList<int>> &labelKeys()
{
    static const QHash<QString, QList<int>> keys = {
        {u"\u21A9\uFE0E"_s, {Qt::Key_Return, Qt::Key_Enter}},
        {u"\u21A9"_s, {Qt::Key_Return, Qt::Key_Enter}},
        {u"\u238B"_s, {Qt::Key_Escape}},
        {u"\u2190"_s, {Qt::Key_Backspace, Qt::Key_Left}},
        {u"\u21E5"_s, {Qt::Key_Tab, Qt::Key_Backtab}},
        {u"\u2423"_s, {Qt::Key_Space}},
        {u"-"_s, {Qt::Key_Minus, Qt::Key_Underscore}},
        {u"="_s, {Qt::Key_Equal, Qt::Key_Plus}},
        {u"["_s, {Qt::Key_BracketLeft, Qt::Key_BraceLeft}},
        {u"]"_s, {Qt::Key_BracketRight, Qt::Key_BraceRight}},
        {u"\\"_s, {Qt::Key_Backslash, Qt::Key_Bar}},
        {u";"_s, {Qt::Key_Semicolon, Qt::Key_Colon}},
        {u"\""_s, {Qt::Key_Apostrophe, Qt::Key_QuoteDbl}},
        {u"`"_s, {Qt::Key_QuoteLeft, Qt::Key_AsciiTilde}},
        {u","_s, {Qt::Key_Comma, Qt::Key_Less}},
        {u"."_s, {Qt::Key_Period, Qt::Key_Greater}},
        {u"/"_s, {Qt::Key_Slash, Qt::Key_Question}},
        {u"\u21EA"_s, {Qt::Key_CapsLock}},
        {u"\u2196"_s, {Qt::Key_Home}},
        {u"\u21DE"_s, {Qt::Key_PageUp}},
        {u"\u232B"_s, {Qt::Key_Delete}},
        {u"\u2198"_s, {Qt::Key_End}},
        {u"\u21DF"_s, {Qt::Key_PageDown}},
        {u"\u2192"_s, {Qt::Key_Right}},
        {u"\u2193"_s, {Qt::Key_Down}},
        {u"\u2191"_s, {Qt::Key_Up}},
        {u"\u2303"_s, {Qt::Key_Control}},
        {u"\u21E7"_s, {Qt::Key_Shift}},
        {u"\u2325"_s, {Qt::Key_Alt, Qt::Key_AltGr}},
        {u"\u2318"_s, {Qt::Key_Meta, Qt::Key_Super_L, Qt::Key_Super_R}},
    };
    return keys;
}

// Virtual-key codes (as `virtualKeyFor` gives them) that are not a letter,
// a digit or a function key.
const QHash<int, QList<int>> &virtualKeys()
{
    static const QHash<int, QList<int>> keys = {
        {8, {Qt::Key_Backspace}},
        {9, {Qt::Key_Tab, Qt::Key_Backtab}},
        {13, {Qt::Key_Return, Qt::Key_Enter}},
        {16, {Qt::Key_Shift}},
        {17, {Qt::Key_Control}},
        {18, {Qt::Key_Alt, Qt::Key_AltGr}},
        {20, {Qt::Key_CapsLock}},
        {27, {Qt::Key_Escape}},
        {32, {Qt::Key_Space}},
        {33, {Qt::Key_PageUp}},
        {34, {Qt::Key_PageDown}},
        {35, {Qt::Key_End}},
        {36, {Qt::Key_Home}},
        {37, {Qt::Key_Left}},
        {38, {Qt::Key_Up}},
        {39, {Qt::Key_Right}},
        {40, {Qt::Key_Down}},
        {46, {Qt::Key_Delete}},
        {91, {Qt::Key_Meta, Qt::Key_Super_L, Qt::Key_Super_R}},
        {186, {Qt::Key_Semicolon, Qt::Key_Colon}},
        {187, {Qt::Key_Equal, Qt::Key_Plus}},
        {188, {Qt::Key_Comma, Qt::Key_Less}},
        {189, {Qt::Key_Minus, Qt::Key_Underscore}},
        {190, {Qt::Key_Period, Qt::Key_Greater}},
        {191, {Qt::Key_Slash, Qt::Key_Question}},
        {192, {Qt::Key_QuoteLeft, Qt::Key_AsciiTilde}},
        {219, {Qt::Key_BracketLeft, Qt::Key_BraceLeft}},
        {220, {Qt::Key_Backslash, Qt::Key_Bar}},
        {221, {Qt::Key_BracketRight, Qt::Key_BraceRight}},
        {222, {Qt::Key_Apostrophe, Qt::Key_QuoteDbl}},
    };
    return keys;
}

std::optional<PushToTalkBinding> bindingForCode(int code)
{
    if (code >= 112 && code <= 135)
        return PushToTalkBinding{{Qt::Key_F1 + (code - 112)}, {}};
    if ((code >= '0' && code <= '9') || (code >= 'A' && code <= 'Z'))
        // Qt's codes of digits and letters are their characters.
        return PushToTalkBinding{{code}, {}};
    if (code == 5)
        return PushToTalkBinding{{}, Qt::BackButton};
    if (code == 6)
        return PushToTalkBinding{{}, Qt::ForwardButton};
    if (const auto found = virtualKeys().constFind(code); found != virtualKeys().constEnd())
        return PushToTalkBinding{*found, {}};
    return std::nullopt;
}

} // namespace

PushToTalkBinding pushToTalkBindingFor(const QString &name)
{
    if (const auto found = labelKeys().constFind(name); found != labelKeys().constEnd())
        return PushToTalkBinding{*found, {}};
    const QString trimmed = name.trimmed();
    bool number = false;
    const int code = trimmed.toInt(&number);
    // A lone digit is the digit's key, not the code of the digit.
    if (number && trimmed.size() > 1) {
        if (std::optional<PushToTalkBinding> binding = bindingForCode(code))
            return *binding;
    }
    if (std::optional<PushToTalkBinding> binding = bindingForCode(virtualKeyFor(name)))
        return *binding;
    return PushToTalkBinding{{Qt::Key_F13}, {}};
}

FocusPushToTalk::FocusPushToTalk(QObject *parent) : QObject(parent) {}

FocusPushToTalk::~FocusPushToTalk()
{
    if (QCoreApplication *application = QCoreApplication::instance(); application && _active)
        application->removeEventFilter(this);
}

void FocusPushToTalk::start(QString key, std::function<void(bool pressed)> onChange)
{
    stop();
    _key = std::move(key);
    _binding = pushToTalkBindingFor(_key);
    _onChange = std::move(onChange);
    QCoreApplication *application = QCoreApplication::instance();
    if (!application)
        return;
    application->installEventFilter(this);
    _active = true;
}

void FocusPushToTalk::stop()
{
    if (_active) {
        if (QCoreApplication *application = QCoreApplication::instance())
            application->removeEventFilter(this);
    }
    // Silent: every reconfiguration unbinds first, and the caller decides
    // what the microphone does next.
    _onChange = nullptr;
    _pressed = false;
    _active = false;
    _key.clear();
    _binding = PushToTalkBinding();
}

void FocusPushToTalk::setPressed(bool pressed)
{
    // A key event travels through the window and each widget that passes it
    // on, and this filter sees every step: only a change counts.
    if (pressed == _pressed)
        return;
    _pressed = pressed;
    if (_onChange) {
        // A copy: the callback may rebind and so replace the stored one.
        const std::function<void(bool)> onChange = _onChange;
        onChange(pressed);
    }
}

bool FocusPushToTalk::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease: {
        const auto *key = static_cast<QKeyEvent *>(event);
        if (key->isAutoRepeat() || !_binding.keys.contains(key->key()))
            break;
        setPressed(event->type() == QEvent::KeyPress);
        break;
    }
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease: {
        const auto *mouse = static_cast<QMouseEvent *>(event);
        if (!(_binding.buttons & mouse->button()))
            break;
        setPressed(event->type() == QEvent::MouseButtonPress);
        break;
    }
    case QEvent::ApplicationStateChange:
        // The release may happen in another application, where no event of
        // ours sees it.
        if (static_cast<QApplicationStateChangeEvent *>(event)->applicationState() != Qt::ApplicationActive)
            setPressed(false);
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

} // namespace plimor
