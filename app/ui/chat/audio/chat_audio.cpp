#include "ui/chat/audio/chat_audio.h"

namespace plimor {

// Stand-in: draws nothing and plays nothing until the player exists.
ChatAudio::ChatAudio(PlimorContext &context, JsonMap item, bool librarySound, QWidget *parent)
    : QWidget(parent),
      _context(context),
      _item(std::move(item)),
      _librarySound(librarySound)
{}

ChatAudio::~ChatAudio() = default;

} // namespace plimor
