#pragma once

#include "core/json/json.h"

#include <QWidget>

namespace plimor {

class PlimorContext;

// The compact player of a voice note or a library sound: play or stop, a
// waveform with the played part in the accent colour, and the time. Voice
// notes download and play through a player of their own; library sounds
// through the application's soundboard player.
class ChatAudio : public QWidget {
    Q_OBJECT

public:
    ChatAudio(PlimorContext &context, JsonMap item, bool librarySound, QWidget *parent = nullptr);
    ~ChatAudio() override;

private:
    PlimorContext &_context;
    JsonMap _item;
    bool _librarySound;
};

} // namespace plimor
