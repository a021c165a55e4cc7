#pragma once

// One server found outside the user's own list: its card, banner and counts
// line, the placeholder shown while a page of them loads, the preview that
// lets the user join, and the button that copies its public page's address.
// Everything reads the service's JSON object for the server (the "server
// map"); none of it keeps state of its own beyond what a press is running.

#include "core/json/json.h"
#include "ui/kit/controls/p_control.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QRectF>
#include <QString>
#include <QUrl>
#include <QWidget>

#include <functional>

namespace plimor {

class PButton;
class PlimorContext;
class PlimorImage;

// "5 online · 120 members"; the members part is left out for the user's own
// servers ("member" true) that carry no "member_count". Numbers as received.
QString discoveryCounts(PlimorContext &context, const JsonMap &server);

// The address of the server's public page on the product's web host.
QUrl discoveryPublicPageUrl(const JsonMap &server);

// The server's banner in 16 by 9, sized to the width it is given: the
// banner picture, or a gradient with the server's avatar while it loads,
// when it fails or when there is none; a fan community's logo on a panel
// above it.
class DiscoveryBanner : public QWidget {
    Q_OBJECT

public:
    DiscoveryBanner(PlimorContext &context, JsonMap server, QWidget *parent = nullptr);

    // Rounds only the top corners (the grid card's banner).
    void setTopRounded(bool topOnly);
    bool hasFanLogo() const;
    // True once the banner picture has loaded and shows instead of the
    // fallback.
    bool showsPicture() const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void layoutParts();
    void resizeEvent(QResizeEvent *event) override;

    PlimorContext &_context;
    JsonMap _server;
    bool _topOnly = false;
    QWidget *_fallbackAvatar = nullptr;
    PlimorImage *_picture = nullptr;
    QWidget *_fanPanel = nullptr;
    PlimorImage *_fanLogo = nullptr;
    QWidget *_fanName = nullptr;
};

// One server as a grid card (banner above the text) or, compact, as a list
// row. A press calls `open` with the card's rectangle on screen. Its object
// name is "discovery-guild-" and the server's id.
class DiscoveryGuildCard : public PControl {
    Q_OBJECT

public:
    using OpenAction = std::function<void(const QRectF &anchor)>;

    DiscoveryGuildCard(PlimorContext &context, JsonMap server, OpenAction open, bool compact,
                       QWidget *parent = nullptr);

    // The height of every grid card at `width`: the banner, the hanging
    // avatar and a line for each text a card may show (name, description,
    // counts, kind), so that a row's cards are even and none ends in a band
    // of nothing.
    static int gridHeight(PlimorContext &context, int width);

    const JsonMap &server() const { return _server; }
    bool compact() const { return _compact; }
    // Presses the card as a click would.
    void activate();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void build();

    PlimorContext &_context;
    JsonMap _server;
    OpenAction _open;
    bool _compact;
};

// The card-shaped placeholder shown while the first page of servers loads;
// announced as "loading".
class DiscoverySkeleton : public QWidget {
    Q_OBJECT

public:
    explicit DiscoverySkeleton(PlimorContext &context, QWidget *parent = nullptr);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    PlimorContext &_context;
};

// Shows the server's preview, anchored at `anchor` on the desktop or as a
// bottom sheet on a phone, and completes when it closes. Its main button
// joins or enters the server (once, however often it is pressed).
QCoro::Task<> openDiscoveryGuild(QPointer<QWidget> context, PlimorContext *plimor, JsonMap server, QRectF anchor);

// Enters the server, joining it first when the user is not a member, under
// the shared runner that reports a failure as a toast. A map holding only
// "id" is enough.
QCoro::Task<> joinDiscoveryGuild(QPointer<QWidget> context, PlimorContext *plimor, JsonMap server);

// The outlined "copyLink" button: copies the server's public page address
// and then says "mobileLinkCopied".
PButton *publicPageLink(PlimorContext &context, const JsonMap &server, QWidget *parent = nullptr);

} // namespace plimor
