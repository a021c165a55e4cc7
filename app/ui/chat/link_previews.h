#pragma once

#include "core/json/readers.h"
#include "core/models/message.h"

#include <QWidget>

namespace plimor {

class PlimorContext;

// The preview cards of the links in a message's text, where the viewer
// wants them and may see them.
class MessageLinkPreviews : public QWidget {
    Q_OBJECT

public:
    MessageLinkPreviews(PlimorContext &context, Message message, QWidget *parent = nullptr);

private:
    Message _message;
};

// One preview card: site, title, description and picture; a tap opens the
// address.
class LinkEmbed : public QWidget {
    Q_OBJECT

public:
    LinkEmbed(PlimorContext &context, JsonMap preview, bool blurred, QWidget *parent = nullptr);

private:
    JsonMap _preview;
    bool _blurred;
};

} // namespace plimor
