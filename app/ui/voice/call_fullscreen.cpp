/*
 * One full-screen hook awaits the other, which returns without doing anything.
 */
#include "ui/voice/call_fullscreen.h"

namespace plimor {

QCoro::Task<> mediaSystemFullscreen()
{
    co_return;
}

QCoro::Task<> callSystemFullscreen(QVariant, QVariant)
{
    co_await mediaSystemFullscreen();
}

} // namespace plimor
