#pragma once

// The encoding parameters a call writes on the senders of one peer
// connection: the video rate from the limits and the peer's adaptation,
// the resolution scale, the screen's frame rate, whether a screen is sent
// at all, and the voice's rate.

#include "core/json/json.h"
#include "services/call_adaptation.h"
#include "services/screen_demand.h"

#include <QString>
#include <QVariantMap>

#include <optional>

namespace plimor {

// What decides one video sender's encodings.
struct VideoSenderTuning {
    JsonMap limits;
    // A voice room shares its limit among the peers; a private call does not.
    bool voiceRoom = false;
    int peers = 1;
    // The call's chosen screen preset.
    QString screenQuality = QStringLiteral("720p30");
    // The peer's available outgoing rate, from its selected candidate pair.
    std::optional<double> available;
    // Video senders on the connection, who share that rate.
    int videoCount = 0;
    CallAdaptation adaptation;
    ScreenDemand demand;
    // The sender carries this side's screen (else the camera).
    bool screen = false;
    std::optional<QString> trackId;
    // How far the captured screen must shrink to fit its preset (at least 1).
    double sourceScale = 1;
    // The screen sender has sent no packet yet. The far end learns of the
    // track only from its packets, so a screen the peer does not watch
    // still sends until then, at its smallest and cheapest.
    bool unsent = false;
};

// The sender's parameters with their encodings tuned; an encoding is made
// when there is none. Fails with ArgumentError for a "max_bitrate" limit
// that is not a number.
QVariantMap tunedVideoParameters(QVariantMap parameters, const VideoSenderTuning &tuning);

// The sender's parameters with every encoding at that rate and active flag;
// none when they already are, so the sender is left alone.
std::optional<QVariantMap> tunedAudioParameters(QVariantMap parameters, int bitrate, bool active);

} // namespace plimor
