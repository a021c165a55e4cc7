#include "services/screen_projection.h"

namespace plimor {

bool beginScreenProjection(std::function<void()>)
{
    return true;
}

void endScreenProjection() {}

} // namespace plimor
