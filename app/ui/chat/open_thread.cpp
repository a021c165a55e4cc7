#include "ui/chat/open_thread.h"

#include "core/async/async.h"
#include "state/chat/threads_state.h"
#include "state/plimor_state.h"
#include "ui/chat/threads/thread_pane.h"
#include "ui/kit/layout/anchored_menus.h"
#include "ui/kit/theme/plimor_context.h"

namespace plimor {

using namespace Qt::StringLiterals;

namespace {

bool openThreadIsRoot(PlimorState *state, const QString &rootId)
{
    if (!state)
        return false;
    const std::shared_ptr<ThreadConversation> thread = state->threads().activeThread();
    return thread && thread->rootId() == rootId;
}

} // namespace

QCoro::Task<> openMessageThread(QPointer<QWidget> from, PlimorContext *context, Message message)
{
    PlimorState *state = context ? context->app() : nullptr;
    if (!state)
        co_return;
    const bool desktop = from && desktopPopovers(from);
    // The state makes the thread active at once and loads its replies in the
    // background; the page beside the conversation shows it when notified.
    runInBackground(state->threads().openThread(message), u"open thread"_s);
    if (desktop || !openThreadIsRoot(state, message.id()))
        co_return;
    co_await showThreadPage(from, context, message);
    // Closing the page closes its thread, unless another one took its place.
    if (openThreadIsRoot(state, message.id()))
        state->threads().closeThread();
}

} // namespace plimor
