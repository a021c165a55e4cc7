#pragma once

#include "core/async/async.h"
#include "core/models/guild.h"
#include "core/rules/guild_order.h"
#include "core/rules/guild_rail.h"

#include <QList>
#include <QString>

#include <memory>
#include <optional>
#include <utility>

namespace plimor {

class PlimorState;

// The rail's edits and totals: pins and sort (kept in the settings record),
// folders and moves (kept by the service's rail endpoint), the open folders
// (kept on this device), unread and mention totals per server and folder, and
// opening a server from the rail. The rail itself, as loaded, is held by the
// unread area.
class ServerRail {
public:
    // Mentions first, then unread.
    using Totals = std::pair<qint64, qint64>;

    explicit ServerRail(PlimorState &hub);
    ~ServerRail();

    QString guildSort() const;
    QList<QString> pinnedGuilds() const;
    OrderedGuilds railGuilds() const;
    Rail guildRail() const;

    // Goes through the settings queue, so it is ordered with every other
    // settings change; a change the service does not save, 400 included, is
    // taken back by the queue and raised to the caller.
    QCoro::Task<> setRailPreferences(std::optional<QList<QString>> pins, std::optional<QString> sort = std::nullopt);
    // False, with nothing changed, when the pin limit is reached.
    QCoro::Task<bool> toggleGuildPin(QString guildId);
    QCoro::Task<> moveGuildPin(QString guildId, qsizetype offset);
    // Takes effect at once; a rail the service refuses is replaced by the
    // service's own, and the refusal reaches the caller.
    QCoro::Task<> arrangeRail(Rail rail);
    QCoro::Task<> dragGuildInRail(QString guildId, RailDrop drop);
    QCoro::Task<> dragFolderInRail(QString folderId, qsizetype index);
    QCoro::Task<> editRailFolder(QString folderId, FolderEdit edit);
    QCoro::Task<> ungroupRailFolder(QString folderId);
    QCoro::Task<> toggleRailFolder(QString folderId);

    Totals guildUnread(const Guild &guild) const;
    Totals folderUnread(const RailFolder &folder) const;
    QCoro::Task<> markGuildRead(Guild guild);
    QCoro::Task<> openGuildFromRail(QString guildId);

private:
    PlimorState &_hub;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

} // namespace plimor
