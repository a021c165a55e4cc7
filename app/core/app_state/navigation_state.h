#pragma once

#include "core/models/channel.h"
#include "core/models/guild.h"

#include <QString>

#include <optional>

namespace plimor {

// Where the user is: the main page, the open server and channel. Page
// navigation, history and deep links come with their own operations.
class NavigationState {
public:
    const QString &page() const { return _page; }
    void setPage(QString page) { _page = std::move(page); }
    const QString &settingsSection() const { return _settingsSection; }
    void setSettingsSection(QString section) { _settingsSection = std::move(section); }

    const std::optional<Guild> &guild() const { return _guild; }
    void setGuild(std::optional<Guild> guild) { _guild = std::move(guild); }
    const std::optional<Channel> &channel() const { return _channel; }
    void setChannel(std::optional<Channel> channel) { _channel = std::move(channel); }

private:
    QString _page = QStringLiteral("chat");
    QString _settingsSection = QStringLiteral("myAccount");
    std::optional<Guild> _guild;
    std::optional<Channel> _channel;
};

} // namespace plimor
