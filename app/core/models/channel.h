#pragma once

#include "core/json/readers.h"

#include <optional>

namespace plimor {

// A view over one channel record, shared with the cache that holds it. The
// viewer id (the signed-in user) is given for direct-message views, whose
// name and recipient depend on who is looking.
class Channel {
public:
    explicit Channel(JsonMap record, std::optional<QString> viewerId = {})
        : _record(std::move(record)),
          _viewerId(std::move(viewerId))
    {}

    const JsonMap &record() const { return _record; }
    const std::optional<QString> &viewerId() const { return _viewerId; }

    QString id() const { return string(_record[u"id"]); }
    // A missing type reads as "text"; an empty one stays empty.
    QString type() const { return string(_record[u"type"], QStringLiteral("text")); }
    QString name() const;
    // The other participant of a direct message (a copy), if any.
    std::optional<JsonMap> recipient() const;
    QString guildId() const { return string(_record[u"guild_id"]); }
    bool voice() const;
    bool stage() const { return type() == u"stage"; }
    bool forum() const { return type() == u"forum"; }
    QString topic() const;
    // Why the viewer may not write into this direct conversation, if so.
    std::optional<QString> dmSendCode() const;
    // The one-line subtitle of a direct-message row; `presence` is the other
    // participant's presence record, when known.
    QString dmSubtitle(const std::optional<JsonMap> &presence = {}) const;

private:
    JsonMap _record;
    std::optional<QString> _viewerId;
};

// Public texts shown for direct messages: trimmed, and blanked when they
// carry something that looks like an e-mail address.
QString dmPublicText(const Json &value);
// A username made only of letters, digits, "_", "." and "-", else empty.
QString dmUsername(const Json &value);

} // namespace plimor
