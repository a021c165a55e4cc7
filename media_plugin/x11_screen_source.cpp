#include "media_plugin/x11_screen_source.h"

namespace plimor {

std::unique_ptr<ScreenSource> makeX11ScreenSource()
{
    return nullptr;
}

} // namespace plimor
