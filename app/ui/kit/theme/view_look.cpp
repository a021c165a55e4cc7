#include "ui/kit/theme/view_look.h"

#include "state/plimor_state.h"
#include "state/state_texts.h"
#include "ui/kit/theme/plimor_context.h"

namespace plimor {

using namespace Qt::StringLiterals;

QString viewLook(const PlimorContext &context)
{
    // Themes are cached, one for each key, so the address names the theme.
    PlimorState *state = context.app();
    const PTextScaler &scaler = context.textScaler();
    return u"%1:%2:%3:%4"_s.arg(quintptr(&context.theme()))
        .arg(scaler.base())
        .arg(scaler.factor())
        .arg(state ? state->texts().languageRevision() : 0);
}

} // namespace plimor
