#pragma once

#include <QString>

namespace plimor {

class PlimorState;

// Opens the settings on `section`; "liveStudio" is a page of its own. The
// page opens first because opening the settings from another page resets
// the section.
bool openSettingsSection(PlimorState &state, const QString &section);

} // namespace plimor
