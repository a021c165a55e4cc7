#pragma once

#include "state/plimor_state.h"
#include "ui/kit/theme/plimor_context.h"

#include <memory>

namespace plimor::test {

// The context a widget test draws with: the state's own texts, and
// animations still, so that each view is seen at its end.
inline std::unique_ptr<PlimorContext> stateContext(PlimorState *state)
{
    auto made = std::make_unique<PlimorContext>(state, [state](const QString &key) { return state->t(key); });
    made->setAnimationsDisabled(true);
    return made;
}

} // namespace plimor::test
