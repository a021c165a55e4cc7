#pragma once

#include "core/json/readers.h"
#include "core/models/message.h"
#include "ui/kit/controls/p_control.h"

#include <QColor>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <optional>

namespace plimor {

class LinkEmbedImage;
class PlimorContext;
class PlimorState;

// The edge colour of a preview card: its "color" as hexadecimal RGB (one
// leading "#" allowed), always fully opaque; `fallback` when unreadable.
QColor linkEmbedAccent(const Json &color, const QColor &fallback);

// Whether a preview's picture may be loaded: only the service's own image
// proxy (same scheme, host and port as `serviceBase`, exactly its proxy
// path, no user information) is asked for pictures of other sites.
bool linkPreviewImageAllowed(const QString &imageUrl, const QString &serviceBase);

// The preview as a card shows it: a copy without "image_url" unless that
// address is the service's proxy.
JsonMap linkPreviewForDisplay(const JsonMap &preview, const QString &serviceBase);

// What decides how previews under one message show, read from the state.
struct LinkPreviewViewer {
    // Previews show at all: signed in, outside streamer mode, previews on,
    // author not blocked, channel found and open to the user.
    bool shown = false;
    QString userId;
    QString filter;
    bool teen = false;
    bool trusted = false;

    friend bool operator==(const LinkPreviewViewer &, const LinkPreviewViewer &) = default;
};
LinkPreviewViewer linkPreviewViewer(PlimorState &state, const Message &message);

// One preview card: site, title, description and picture; a tap opens the
// address.
class LinkEmbed : public QWidget {
    Q_OBJECT

public:
    static constexpr int maxWidth = 432;
    static constexpr int topGap = 8;

    LinkEmbed(PlimorContext &context, JsonMap preview, bool blurred, QWidget *parent = nullptr);

    const JsonMap &preview() const { return _preview; }
    bool blurred() const { return _blurred; }
    // Empty when the preview's address is not a web link (then nothing shows).
    const QString &url() const { return _url; }
    QColor accent() const;
    // The card, null when nothing shows.
    PControl *card() const { return _card; }
    LinkEmbedImage *image() const { return _image; }
    // The texts of the card's lines, top to bottom, without the picture.
    QStringList lines() const;

private:
    void open();

    PlimorContext &_context;
    JsonMap _preview;
    bool _blurred;
    QString _url;
    PControl *_card = nullptr;
    LinkEmbedImage *_image = nullptr;
};

// The preview cards of the links in a message's text, where the viewer
// wants them and may see them.
class MessageLinkPreviews : public QWidget {
    Q_OBJECT

public:
    MessageLinkPreviews(PlimorContext &context, Message message, QWidget *parent = nullptr);

    // The card slots in order, keyed by the user id, ":" and the address.
    QStringList slotKeys() const;
    // The cards shown now, in order.
    QList<LinkEmbed *> embeds() const;

private:
    class CardSlot;

    void rebuild();
    void clearSlots();

    PlimorContext &_context;
    Message _message;
    LinkPreviewViewer _viewer;
    QList<CardSlot *> _cards;
};

} // namespace plimor
