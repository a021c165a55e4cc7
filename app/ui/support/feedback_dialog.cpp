/*
 * Opens the feedback slot in a dialog, guarded by one flag for the whole process so that a second
 * call returns at once while the first is still waiting.
 */
#include "ui/support/feedback_dialog.h"

#include "state/plimor_state.h"
#include "state/session/session_state.h"
#include "ui/kit/controls/glyph.h"
#include "ui/kit/slots/shell_slot.h"
#include "ui/kit/slots/slot_dialog.h"
#include "ui/kit/theme/plimor_context.h"

namespace plimor {

using namespace Qt::StringLiterals;

namespace {

constexpr char32_t feedbackGlyph = 59697;
bool feedbackOpen = false;

} // namespace

bool feedbackDialogOpen()
{
    return feedbackOpen;
}

QCoro::Task<> feedbackDialog(QPointer<QWidget> context, PlimorContext *plimor)
{
    PlimorState *state = plimor->app();
    if (feedbackOpen || !state || !state->session().user() || state->session().sanction())
        co_return;
    // Set before the await, and cleared on both ways out: a flag left set after an exception would
    // block every later call.
    feedbackOpen = true;
    try {
        co_await openSlotDialog(context, plimor, u"feedbackDialog"_s, PGlyph::line(feedbackGlyph));
    } catch (...) {
        feedbackOpen = false;
        throw;
    }
    feedbackOpen = false;
}

} // namespace plimor
