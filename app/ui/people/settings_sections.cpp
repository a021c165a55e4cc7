#include "ui/people/settings_sections.h"

#include "state/navigation/navigation_state.h"
#include "state/plimor_state.h"

namespace plimor {

using namespace Qt::StringLiterals;

void openSettingsSection(PlimorState &state, const QString &section)
{
    if (section == u"liveStudio") {
        state.navigation().open(u"liveStudio"_s);
        return;
    }
    state.navigation().open(u"settings"_s);
    state.navigation().setSettingsSection(section);
    state.changed();
}

} // namespace plimor
