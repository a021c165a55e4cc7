#include "ui/chat/link_previews.h"

namespace plimor {

// Stand-ins until the preview cards arrive: they show nothing.

MessageLinkPreviews::MessageLinkPreviews(PlimorContext &, Message message, QWidget *parent)
    : QWidget(parent),
      _message(std::move(message))
{
    hide();
}

LinkEmbed::LinkEmbed(PlimorContext &, JsonMap preview, bool blurred, QWidget *parent)
    : QWidget(parent),
      _preview(std::move(preview)),
      _blurred(blurred)
{
    hide();
}

} // namespace plimor

#include "moc_link_previews.cpp"
