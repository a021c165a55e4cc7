#pragma once

#include <QEvent>

namespace plimor {

// The events after which a view laid over or around another (a halo, a
// layer floated past its owner) takes its place again.
inline bool changesPlace(const QEvent *event)
{
    switch (event->type()) {
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::ParentChange:
        return true;
    default:
        return false;
    }
}

} // namespace plimor
