#include "ui/shell/soundboard_keys.h"

#include "state/plimor_state.h"
#include "state/voice/soundboard_state.h"
#include "ui/kit/theme/plimor_context.h"

#include <QApplication>
#include <QKeyEvent>

namespace plimor {

SoundboardKeys::SoundboardKeys(PlimorContext &context, QObject *parent) : QObject(parent), _context(context)
{
    qApp->installEventFilter(this);
}

SoundboardKeys::~SoundboardKeys()
{
    qApp->removeEventFilter(this);
}

bool SoundboardKeys::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::KeyPress)
        return QObject::eventFilter(watched, event);
    PlimorState *state = _context.app();
    // A press the soundboard leaves reaches this filter again on its way
    // from the window to the focused widget; the answer is the same.
    if (!state || state->disposed() || !state->soundboard()._soundboardKeyEvent(*static_cast<QKeyEvent *>(event)))
        return QObject::eventFilter(watched, event);
    return true;
}

} // namespace plimor
