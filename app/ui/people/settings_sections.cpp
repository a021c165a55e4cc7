/*
 * Opens a settings section, or the live studio page, through the navigation state and returns
 * whether it took. A settings section is followed by a change notice, a refused one by none.
 */
#include "ui/people/settings_sections.h"

#include "state/navigation/navigation_state.h"
#include "state/plimor_state.h"

namespace plimor {

using namespace Qt::StringLiterals;

bool openSettingsSection(PlimorState &state, const QString &section)
{
    if (section == u"liveStudio") {
        state.navigation().open(u"liveStudio"_s);
        return state.navigation().page() == u"liveStudio";
    }
    if (!state.navigation().openSettings(section))
        return false;
    state.changed();
    return true;
}

} // namespace plimor
