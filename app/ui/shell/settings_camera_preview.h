#pragma once

namespace plimor {

// Gives the voice settings' camera preview the program's camera: the calls'
// camera track through the media plugin, drawn by the calls' video view.
void registerSettingsCameraPreview();

} // namespace plimor
