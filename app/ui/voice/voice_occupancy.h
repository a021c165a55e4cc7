#pragma once

#include "core/json/json.h"
#include "core/models/channel.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>
#include <QWidget>

namespace plimor {

class PlimorContext;

// How full a voice channel is: "3/10" with a limit above 0, else "3".
QString voiceOccupancy(int members, const Json &userLimit);

// The phone's sheet that shows a voice channel before joining it; it
// decides what follows. The voice screens bring it; until then it opens its
// place. Ends when closed.
QCoro::Task<> showMobileVoicePreview(QPointer<QWidget> context, PlimorContext *plimor, Channel channel);

} // namespace plimor
