#pragma once

#include "core/async/async.h"
#include "core/json/json.h"

#include <QMetaType>
#include <QString>

#include <memory>
#include <optional>
#include <utility>

namespace plimor {

class PlimorState;

// Where a link came from. Only the desktop (the program's own links) and
// the QR scanner may hand over a browser sign-in code or a QR action: text
// inside the client (a message, a profile) is written by other people.
enum class LinkSource { desktop, qrScanner, text };

// What each link means and where it leads: messages, servers, channels,
// invites, profiles, live streams, family and sign-in prompts. A link never
// joins, accepts or approves by itself; it opens the page or prompt that asks
// the user. Links that arrive before sign-in wait here (or in the
// preferences) and are opened by the bootstrap.
class DeepLinks {
public:
    explicit DeepLinks(PlimorState &hub);
    ~DeepLinks();

    QCoro::Task<> handleLink(QString link, LinkSource source, bool previewVoice = true);
    // The preview page of a server the user has not joined; a failed request
    // still opens it, with the error in "preview_error".
    QCoro::Task<> openGuildPreview(QString guildId);

    const std::optional<QString> &pendingLink() const { return _pendingLink; }
    const std::optional<QString> &pendingInvite() const { return _pendingInvite; }
    // Forgets the invite here and in the preferences once it is used.
    QCoro::Task<> clearPendingInvite();
    const std::optional<QString> &groupInvite() const { return _groupInvite; }
    void setGroupInvite(std::optional<QString> token) { _groupInvite = std::move(token); }
    const std::optional<JsonMap> &guildPreview() const { return _guildPreview; }
    const std::optional<QString> &pendingQr() const { return _pendingQr; }
    // The QR action for the settings page, only in the session it arrived
    // in; taking it forgets it.
    std::optional<QString> takePendingQr();
    void _clearPendingQr();

    // The bootstrap's last steps: the invite, profile, server and message
    // links kept from before sign-in.
    QCoro::Task<> _openPendingLinks();
    void clearSignedOut();

private:
    QCoro::Task<> appLink(QString link, LinkSource source, bool previewVoice);
    QCoro::Task<> openChannelLink(QString channelId, QString guildId, bool previewVoice);
    QCoro::Task<> reloadAccount(bool connections);

    PlimorState &_hub;
    std::optional<QString> _pendingLink;
    std::optional<QString> _pendingInvite;
    std::optional<QString> _groupInvite;
    std::optional<QString> _pendingQr;
    std::optional<std::pair<QString, std::optional<QString>>> _pendingQrOwner;
    std::optional<JsonMap> _guildPreview;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

} // namespace plimor

Q_DECLARE_METATYPE(plimor::LinkSource)
