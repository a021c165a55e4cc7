#include "services/camera_effect_options.h"

namespace plimor {

void CameraEffectOptions::validate(bool) const {}

} // namespace plimor
