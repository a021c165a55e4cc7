#include "ui/voice/voice_occupancy.h"

#include "core/json/readers.h"
#include "ui/kit/controls/plimor_dialog.h"
#include "ui/kit/slots/shell_slot.h"
#include "ui/kit/theme/plimor_context.h"

namespace plimor {

using namespace Qt::StringLiterals;

namespace {

constexpr char32_t voicePreviewGlyph = 59736;

} // namespace

QString voiceOccupancy(int members, const Json &userLimit)
{
    const std::int64_t limit = userLimit.isNumber() ? truncatedToInteger(userLimit.toNumber()) : 0;
    return limit > 0 ? u"%1/%2"_s.arg(members).arg(limit) : QString::number(members);
}

QCoro::Task<> showMobileVoicePreview(QPointer<QWidget> context, PlimorContext *plimor, Channel channel)
{
    // Named first: a temporary inside a co_await is freed twice by g++ 12.
    const DialogBuilder builder = [plimor, channel](DialogRoute &) {
        auto *panel = new ShellSlot(*plimor, u"MobileVoicePreview"_s, ShellSlot::Surface::raised,
                                    PGlyph::line(voicePreviewGlyph));
        panel->setProperty("channelId", channel.id());
        panel->setFixedSize(360, 420);
        return panel;
    };
    co_await plimorDialog(context, plimor, builder);
}

} // namespace plimor
