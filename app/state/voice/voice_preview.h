#pragma once

#include "core/async/async.h"
#include "core/models/channel.h"

#include <QString>

#include <memory>
#include <optional>

namespace plimor {

class PlimorState;

// The voice channel shown before the user joins it, and the warm-up that
// prepares the voice connection ahead of a likely join.
class VoicePreview {
public:
    explicit VoicePreview(PlimorState &hub);
    ~VoicePreview();

    const std::optional<QString> &voicePreviewChannelId() const { return _voicePreviewChannelId; }
    // A voice join clears the preview and puts it back when it fails.
    void setVoicePreviewChannelId(std::optional<QString> id) { _voicePreviewChannelId = std::move(id); }
    // A channel was selected: a voice channel opened with a preview shows
    // as one, unless it is the room the user is already in, and the
    // connection warms up either way.
    void channelSelected(const Channel &channel, bool previewVoice);
    // Never fails: a voice engine that cannot prepare is only logged.
    QCoro::Task<> warmVoiceConnection();
    void clearSignedOut() { _voicePreviewChannelId = std::nullopt; }
    // True while the phone's join sheet of this state is open, from just
    // before it shows until its join or chat has ended, so that a second
    // tap or the voice page opens no second one.
    bool joinSheetOpen() const { return _joinSheetOpen; }
    void setJoinSheetOpen(bool open) { _joinSheetOpen = open; }

private:
    PlimorState &_hub;
    std::optional<QString> _voicePreviewChannelId;
    bool _joinSheetOpen = false;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

} // namespace plimor
