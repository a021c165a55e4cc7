#include "ui/voice/screen_share_dialog.h"

#include "ui/design/p_icon.h"
#include "ui/shell/slot_dialog.h"
#include "ui/voice/voice_status.h"

namespace plimor {

using namespace Qt::StringLiterals;

// The dialog arrives with its own screen; until then the button opens its
// place, which starts nothing.
QCoro::Task<> screenShareDialog(QPointer<QWidget> context, PlimorContext *plimor, bool broadcast)
{
    Q_UNUSED(broadcast);
    co_await openSlotDialog(context, plimor, u"ScreenShareDialog"_s, PGlyph::line(voice_glyphs::screen));
}

} // namespace plimor
