/*
 * Asks for a channel name and sends it as a PATCH, with prompt and request in one action handed to
 * `perform`.
 */
#include "ui/community/channel_rename.h"

#include "data/http/api_path.h"
#include "data/http/http_api.h"
#include "state/plimor_state.h"
#include "state/state_services.h"
#include "ui/kit/controls/action_runner.h"
#include "ui/kit/controls/plimor_dialog.h"
#include "ui/kit/theme/plimor_context.h"

namespace plimor {

using namespace Qt::StringLiterals;

QCoro::Task<> renameChannel(QPointer<QWidget> view, PlimorContext *plimor, Channel channel, bool whileMounted)
{
    PlimorState *state = plimor->app();
    if (!state || !view)
        co_return;
    // Held apart from `view`, so it does not go null when only the row is destroyed during the
    // prompt.
    const QPointer<QWidget> reportTarget = view->window();
    const ActionFactory action = [view, plimor, state, channel, whileMounted]() -> QCoro::Task<> {
        const std::optional<QString> name = co_await prompt(view, plimor, u"name"_s, channel.name());
        if (!name)
            co_return;
        // The QPointer is null if `view` was destroyed while the prompt waited; without
        // `whileMounted` the rename is sent all the same.
        if (whileMounted && !view)
            co_return;
        JsonMap body;
        body.insert(u"name"_s, *name);
        const QString path = apiPathOf(u"channels"_s, channel.id());
        co_await state->services().rest().request(HttpMethod::Patch, path, body);
    };
    co_await perform(reportTarget, plimor, action);
}

} // namespace plimor
