#include "ui/chat/attachments/model_preview.h"

namespace plimor {

ChatModelPreview::ChatModelPreview(PlimorContext &context, std::shared_ptr<const ChatModel> model, QWidget *parent)
    : QWidget(parent),
      _context(context)
{
    _wireframe.model = std::move(model);
}

ChatModelPreview::~ChatModelPreview() = default;

double ChatModelPreview::yaw() const
{
    return _wireframe.yaw;
}

double ChatModelPreview::pitch() const
{
    return _wireframe.pitch;
}

} // namespace plimor
