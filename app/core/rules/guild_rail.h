#pragma once

// The server rail: loose servers and user-made folders in the order the user
// arranged them, its JSON form (the same for the local copy and the service),
// its resolution against the joined servers and the moves of every drag and
// folder edit.
//
// A `Rail` is an immutable, shared list of immutable nodes. Every rule takes a
// rail and returns one; a rule that changes nothing returns the very rail it
// was given, so `isSameAs` tells the caller there is nothing to save. Nodes
// the rule leaves alone are shared between the old and the new rail.

#include "core/json/json.h"
#include "core/models/guild.h"

#include <QRandomGenerator>

#include <memory>
#include <optional>
#include <variant>

namespace plimor {

class RailFolder;

class RailNode {
public:
    enum class Kind : std::uint8_t { Guild, Folder };

    virtual ~RailNode() = default;

    Kind kind() const { return _kind; }
    bool isFolder() const { return _kind == Kind::Folder; }
    // The server id of a loose server, the folder's own id for a folder.
    const QString &id() const { return _id; }
    // This node as a folder, or null for a loose server.
    const RailFolder *asFolder() const;
    virtual JsonMap toJson() const = 0;

protected:
    RailNode(Kind kind, QString id) : _kind(kind), _id(std::move(id)) {}

private:
    Kind _kind;
    QString _id;
};

using RailNodePtr = std::shared_ptr<const RailNode>;

// A loose server; two are equal when they name the same server.
class RailGuild final : public RailNode {
public:
    explicit RailGuild(QString id) : RailNode(Kind::Guild, std::move(id)) {}
    static RailNodePtr create(QString id) { return std::make_shared<const RailGuild>(std::move(id)); }

    JsonMap toJson() const override;
    friend bool operator==(const RailGuild &a, const RailGuild &b) { return a.id() == b.id(); }
};

// A folder of servers. Folders have no equality of their own: two folder
// nodes are the same object or different ones.
class RailFolder final : public RailNode {
public:
    // The fields `copyWith` replaces; what is not given stays.
    struct Changes {
        bool clearColor = false;
        std::optional<int> color;
        std::optional<QList<QString>> guilds;
        std::optional<QString> name;
    };

    RailFolder(QString id, QString name, std::optional<int> color, QList<QString> guilds)
        : RailNode(Kind::Folder, std::move(id)),
          _name(std::move(name)),
          _color(color),
          _guilds(std::move(guilds))
    {}
    static std::shared_ptr<const RailFolder> create(QString id, QString name, std::optional<int> color,
                                                    QList<QString> guilds)
    {
        return std::make_shared<const RailFolder>(std::move(id), std::move(name), color, std::move(guilds));
    }

    const QString &name() const { return _name; }
    // 0xRRGGBB, or nothing.
    std::optional<int> color() const { return _color; }
    const QList<QString> &guilds() const { return _guilds; }

    // A folder with the same id; the colour is taken as given (not masked).
    std::shared_ptr<const RailFolder> copyWith(const Changes &changes) const;
    JsonMap toJson() const override;

private:
    QString _name;
    std::optional<int> _color;
    QList<QString> _guilds;
};

class Rail {
public:
    Rail();
    explicit Rail(QList<RailNodePtr> nodes);

    qsizetype size() const { return _nodes->size(); }
    bool isEmpty() const { return _nodes->isEmpty(); }
    const RailNodePtr &at(qsizetype index) const { return _nodes->at(index); }
    const QList<RailNodePtr> &nodes() const { return *_nodes; }
    QList<RailNodePtr>::const_iterator begin() const { return _nodes->cbegin(); }
    QList<RailNodePtr>::const_iterator end() const { return _nodes->cend(); }

    bool isSameAs(const Rail &other) const { return _nodes == other._nodes; }

private:
    std::shared_ptr<const QList<RailNodePtr>> _nodes;
};

// Where a dragged server is dropped.
struct DropAt {
    qsizetype index = 0; // a top-level position of the rail as shown, 0..length
};
struct DropInFolder {
    QString folderId;
    std::optional<qsizetype> position; // in the folder's server list; nothing: at the end
};
struct DropOnGuild {
    QString guildId; // both servers end up in one folder
};
using RailDrop = std::variant<DropAt, DropInFolder, DropOnGuild>;

// What a folder edit changes: a name (trimmed, cut to `railFolderNameLimit`
// characters) and a colour (masked to 0xRRGGBB), or the colour cleared.
struct FolderEdit {
    bool clearColor = false;
    std::optional<int> color;
    std::optional<QString> name;
};

// A drop makes a new folder only while the rail holds fewer folders than this;
// rails read from storage are not cut to it.
inline constexpr qsizetype railFolderLimit = 50;
inline constexpr qsizetype railFolderNameLimit = 32;

// Reads any decoded value; malformed elements are skipped, never refused.
Rail parseRail(const Json &value);
// The JSON array of the rail; folders without servers are left out.
JsonList railToJson(const Rail &rail);

// The rail as shown: pinned, unknown and repeated servers dropped, emptied
// folders dropped, and the joined servers the rail does not place first, in
// the order of `orderGuilds` with `sort`.
Rail resolveRail(const Rail &rail, const QList<Guild> &guilds, const QList<QString> &pinned, const QString &sort);
// The folders alone, so that the loose servers are sorted again on resolving.
Rail keepOnlyFolders(const Rail &rail);

// The moves take the rail as shown (the result of `resolveRail`).
Rail moveGuild(const Rail &rail, const QString &guildId, const RailDrop &drop);
Rail moveFolder(const Rail &rail, const QString &folderId, qsizetype index);
Rail ungroupFolder(const Rail &rail, const QString &folderId);
Rail updateFolder(const Rail &rail, const QString &folderId, const FolderEdit &edit);

// "f" and 10 characters of [a-z0-9].
QString newFolderId(QRandomGenerator &random = *QRandomGenerator::global());

namespace detail {
// Same kind and same id; a server and a folder are never the same.
bool same(const RailNode &a, const RailNode &b);
// The position of the first loose server with that id, or -1.
qsizetype topIndexOfGuild(const QList<RailNodePtr> &nodes, const QString &guildId);
} // namespace detail

} // namespace plimor
