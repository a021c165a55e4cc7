/*
 * Reads, edits and writes the server rail, an ordered list of nodes that are either single servers
 * or folders of servers. parseRail builds a rail from JSON, resolveRail fits it to the joined
 * servers, the move and folder functions rearrange it, and railToJson turns it back into JSON.
 * Edits do not alter the given rail: they build a new node list that shares the untouched nodes.
 * Nearly all of them finish in keepIfUnchanged, which hands back the given rail when the outcome
 * is equal.
 */
#include "core/rules/guild_rail.h"

#include "core/json/readers.h"
#include "core/rules/guild_order.h"

#include <QSet>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace plimor {

namespace {

// Keeps the low 24 bits as two's complement would, also for fractional and
// very large numbers, which a cast to an integer could not hold.
std::optional<int> readColor(const Json &value)
{
    if (value.isInteger())
        return int(value.toInteger() & 0xFFFFFF);
    if (value.isFractional()) {
        const double whole = std::trunc(value.toNumber());
        // Infinity and NaN have no low bits to keep, so they count as no color.
        if (!std::isfinite(whole))
            return std::nullopt;
        // fmod keeps the sign of its first operand, so a negative remainder is lifted into range:
        // -1.5 truncates to -1 and becomes 16777215, the same as the integer -1.
        double low = std::fmod(whole, 16777216.0);
        if (low < 0)
            low += 16777216.0;
        return int(low);
    }
    return std::nullopt;
}

QString cutToCodePoints(const QString &text, qsizetype limit)
{
    qsizetype end = 0;
    // A surrogate pair counts once but advances by two units, so the cut never falls inside a
    // pair.
    for (qsizetype count = 0; count < limit && end < text.size(); ++count)
        end += text[end].isHighSurrogate() && end + 1 < text.size() && text[end + 1].isLowSurrogate() ? 2 : 1;
    return text.first(end);
}

bool sameContent(const RailNode &a, const RailNode &b)
{
    if (!detail::same(a, b))
        return false;
    // The kinds are equal from here on, so one null check covers both pointers, and for two
    // servers the id has already decided.
    const RailFolder *folderA = a.asFolder();
    const RailFolder *folderB = b.asFolder();
    if (!folderA)
        return true;
    return folderA->name() == folderB->name() && folderA->color() == folderB->color() &&
           folderA->guilds() == folderB->guilds();
}

// The given rail when the result holds the same nodes, so that callers see by
// identity that there is nothing to save.
Rail keepIfUnchanged(const Rail &given, QList<RailNodePtr> result)
{
    if (result.size() == given.size()) {
        bool unchanged = true;
        // Shared nodes are settled by the pointer comparison. Contents are compared as well
        // because copyWith makes a new node even when its values are the same.
        for (qsizetype i = 0; unchanged && i < result.size(); ++i)
            unchanged = result[i] == given.at(i) || sameContent(*result[i], *given.at(i));
        if (unchanged)
            return given;
    }
    return Rail(std::move(result));
}

// The match is by kind and id, not by pointer, because withoutGuild may have replaced the anchor
// folder with a shortened copy.
qsizetype indexOfSame(const QList<RailNodePtr> &nodes, const RailNode &anchor)
{
    for (qsizetype i = 0; i < nodes.size(); ++i)
        if (detail::same(*nodes[i], anchor))
            return i;
    return -1;
}

qsizetype folderCount(const QList<RailNodePtr> &nodes)
{
    return std::count_if(nodes.begin(), nodes.end(), [](const RailNodePtr &node) { return node->isFolder(); });
}

qsizetype indexOfFolder(const QList<RailNodePtr> &nodes, const QString &folderId)
{
    for (qsizetype i = 0; i < nodes.size(); ++i)
        if (nodes[i]->isFolder() && nodes[i]->id() == folderId)
            return i;
    return -1;
}

// The rail with the dragged server taken out of wherever it is, and for every
// node of the rail the position the working list had reached before it.
struct Working {
    QList<RailNodePtr> nodes;
    // Indexed by position in the original rail, not in nodes.
    QList<qsizetype> startOf;
};

Working withoutGuild(const Rail &rail, const QString &guildId)
{
    Working working;
    working.startOf.reserve(rail.size());
    for (const RailNodePtr &node : rail) {
        // Recorded before the node is kept or dropped, so a dropped node still has a place: taking
        // X out of [A, folder{X}, B] gives nodes [A, B] and startOf 0, 1, 1.
        working.startOf.append(working.nodes.size());
        if (const RailFolder *folder = node->asFolder()) {
            if (!folder->guilds().contains(guildId)) {
                working.nodes.append(node);
                continue;
            }
            QList<QString> guilds = folder->guilds();
            guilds.removeOne(guildId);
            // A folder left without servers is dropped instead of staying behind empty.
            if (!guilds.isEmpty())
                working.nodes.append(folder->copyWith({.guilds = std::move(guilds)}));
        } else if (node->id() != guildId) {
            working.nodes.append(node);
        }
    }
    return working;
}

} // namespace

// Null for a server node, so callers can test and convert in one step.
const RailFolder *RailNode::asFolder() const
{
    return isFolder() ? static_cast<const RailFolder *>(this) : nullptr;
}

JsonMap RailGuild::toJson() const
{
    return JsonMap{{u"type"_s, u"guild"}, {u"id"_s, id()}};
}

std::shared_ptr<const RailFolder> RailFolder::copyWith(const Changes &changes) const
{
    // An absent color in the changes means "keep the present one", so removing it needs the
    // separate clearColor flag, which wins over a given color.
    std::optional<int> color = changes.clearColor ? std::nullopt : changes.color ? changes.color : _color;
    return create(id(), changes.name.value_or(_name), color, changes.guilds.value_or(_guilds));
}

JsonMap RailFolder::toJson() const
{
    JsonList guilds;
    for (const QString &guild : _guilds)
        guilds.append(guild);
    // A missing color is written as null, which readColor turns back into no color.
    return JsonMap{{u"type"_s, u"folder"},
                   {u"id"_s, id()},
                   {u"name"_s, _name},
                   {u"color"_s, _color ? Json(*_color) : Json(nullptr)},
                   {u"guilds"_s, guilds}};
}

Rail::Rail() : _nodes(std::make_shared<const QList<RailNodePtr>>()) {}

Rail::Rail(QList<RailNodePtr> nodes) : _nodes(std::make_shared<const QList<RailNodePtr>>(std::move(nodes))) {}

Rail parseRail(const Json &value)
{
    QList<RailNodePtr> nodes;
    const JsonList *list = value.asList();
    if (!list)
        return Rail();
    for (const Json &element : *list) {
        const JsonMap *record = element.asMap();
        // Bad elements are skipped one at a time, so one broken entry does not lose the rest of
        // the rail. Entries without an id or with an unknown type are dropped the same way.
        if (!record)
            continue;
        const QString type = string(record->value(u"type"));
        QString id = string(record->value(u"id"));
        if (id.isEmpty())
            continue;
        if (type == u"guild") {
            nodes.append(RailGuild::create(std::move(id)));
        } else if (type == u"folder") {
            QList<QString> guilds;
            if (const JsonList *stored = record->value(u"guilds").asList())
                for (const Json &guild : *stored)
                    if (QString guildId = string(guild); !guildId.isEmpty())
                        guilds.append(std::move(guildId));
            // Repeated servers and empty folders are accepted here; resolveRail is what removes
            // them.
            nodes.append(RailFolder::create(std::move(id), string(record->value(u"name")),
                                            readColor(record->value(u"color")), std::move(guilds)));
        }
    }
    return Rail(std::move(nodes));
}

JsonList railToJson(const Rail &rail)
{
    JsonList result;
    for (const RailNodePtr &node : rail) {
        if (const RailFolder *folder = node->asFolder(); folder && folder->guilds().isEmpty())
            continue;
        result.append(node->toJson());
    }
    return result;
}

Rail resolveRail(const Rail &rail, const QList<Guild> &guilds, const QList<QString> &pinned, const QString &sort)
{
    QSet<QString> available;
    for (const Guild &guild : guilds)
        available.insert(guild.id());
    // Pinned servers are taken out of the available set, so they get no node on the rail as well.
    for (const QString &id : pinned)
        available.remove(id);

    QSet<QString> seen;
    // Claims a server: true only the first time an available id is asked for. The first place in
    // rail order therefore wins, and later repeats, inside or outside folders, disappear.
    auto take = [&](const QString &id) {
        if (!available.contains(id) || seen.contains(id))
            return false;
        seen.insert(id);
        return true;
    };

    QList<RailNodePtr> kept;
    for (const RailNodePtr &node : rail) {
        const RailFolder *folder = node->asFolder();
        if (!folder) {
            if (take(node->id()))
                kept.append(node);
            continue;
        }
        QList<QString> remaining;
        for (const QString &id : folder->guilds())
            if (take(id))
                remaining.append(id);
        if (remaining.isEmpty())
            continue;
        // An intact folder keeps its node; a copy is made only when servers were dropped from it.
        if (remaining == folder->guilds())
            kept.append(node);
        else
            kept.append(folder->copyWith({.guilds = std::move(remaining)}));
    }

    // A server listed twice among the joined ones still gets one node.
    QList<Guild> missing;
    // This must follow the loop over the rail. Run earlier, it would claim every server and leave
    // the stored nodes with nothing.
    for (const Guild &guild : guilds)
        if (take(guild.id()))
            missing.append(guild);

    // Servers without a place go to the top, sorted among themselves: rail [B, folder{C, X}] with
    // A, B and C joined and none pinned becomes [A, B, folder{C}].
    QList<RailNodePtr> result;
    for (const Guild &guild : orderGuilds(missing, sort).unpinned)
        result.append(RailGuild::create(guild.id()));
    result.append(kept);
    return keepIfUnchanged(rail, std::move(result));
}

Rail keepOnlyFolders(const Rail &rail)
{
    QList<RailNodePtr> folders;
    for (const RailNodePtr &node : rail)
        if (node->isFolder())
            folders.append(node);
    return keepIfUnchanged(rail, std::move(folders));
}

Rail moveGuild(const Rail &rail, const QString &guildId, const RailDrop &drop)
{
    // A server dropped on itself has to stop here, because withoutGuild would remove the very
    // target that is searched for later.
    if (const auto *onGuild = std::get_if<DropOnGuild>(&drop); onGuild && onGuild->guildId == guildId)
        return rail;

    if (const auto *at = std::get_if<DropAt>(&drop)) {
        const RailGuild dragged(guildId);
        qsizetype index = std::clamp<qsizetype>(at->index, 0, rail.size());
        // The dragged server cannot be its own anchor, as it is about to be removed, so the node
        // after it is used. Dropping A at 0 or 1 in [A, B] thus changes nothing.
        if (index < rail.size() && detail::same(*rail.at(index), dragged))
            ++index;
        Working working = withoutGuild(rail, guildId);
        qsizetype insertAt = working.nodes.size();
        if (index < rail.size()) {
            // The index refers to the rail before the removal, so the anchor is looked up again: A
            // dropped at 2 in [A, B, C] lands before C, giving [B, A, C].
            insertAt = indexOfSame(working.nodes, *rail.at(index));
            // The anchor was the folder this server alone filled: the server
            // takes the folder's place rather than going to the end.
            if (insertAt < 0)
                insertAt = working.startOf[index];
        }
        working.nodes.insert(insertAt, RailGuild::create(guildId));
        return keepIfUnchanged(rail, std::move(working.nodes));
    }

    Working working = withoutGuild(rail, guildId);
    QList<RailNodePtr> &nodes = working.nodes;

    if (const auto *inFolder = std::get_if<DropInFolder>(&drop)) {
        // The search runs after the removal, so a folder that held only the dragged server is
        // already gone. Dropping the server back into it leaves the rail as it was.
        const qsizetype at = indexOfFolder(nodes, inFolder->folderId);
        if (at < 0)
            return rail;
        const RailFolder *folder = nodes[at]->asFolder();
        QList<QString> guilds = folder->guilds();
        // The position counts places in the folder without the dragged server: moving A to 1 in A,
        // B, C gives B, A, C. Without a position it goes last.
        const qsizetype position = std::clamp<qsizetype>(inFolder->position.value_or(guilds.size()), 0, guilds.size());
        guilds.insert(position, guildId);
        nodes[at] = folder->copyWith({.guilds = std::move(guilds)});
        return keepIfUnchanged(rail, std::move(nodes));
    }

    // std::get throws for any other alternative, so a new kind of drop must be handled above this
    // line.
    const QString &target = std::get<DropOnGuild>(drop).guildId;
    if (const qsizetype at = detail::topIndexOfGuild(nodes, target); at >= 0) {
        // Folders are counted after the removal, so one that the drag has just emptied frees its
        // place under the limit.
        if (folderCount(nodes) >= railFolderLimit)
            return rail;
        // The new folder replaces the target in its place, with the target first and the dragged
        // server second.
        nodes[at] = RailFolder::create(newFolderId(), QString(), std::nullopt, {target, guildId});
        return Rail(std::move(nodes));
    }
    for (RailNodePtr &node : nodes) {
        const RailFolder *folder = node->asFolder();
        if (!folder || !folder->guilds().contains(target))
            continue;
        QList<QString> guilds = folder->guilds();
        // A target inside a folder draws the dragged server in right after it: X dropped on T in
        // T, U gives T, X, U.
        guilds.insert(guilds.indexOf(target) + 1, guildId);
        node = folder->copyWith({.guilds = std::move(guilds)});
        return keepIfUnchanged(rail, std::move(nodes));
    }
    // The target is nowhere on the rail, so the working list is discarded and the dragged server
    // stays where it was.
    return rail;
}

Rail moveFolder(const Rail &rail, const QString &folderId, qsizetype index)
{
    const qsizetype from = indexOfFolder(rail.nodes(), folderId);
    if (from < 0)
        return rail;
    const RailNodePtr folder = rail.at(from);
    index = std::clamp<qsizetype>(index, 0, rail.size());
    if (index < rail.size() && detail::same(*rail.at(index), *folder))
        ++index;

    // As in moveGuild, the index counts before the removal and the node found there serves as
    // anchor: folder F moved to 2 in [F, A, B] gives [A, F, B].
    QList<RailNodePtr> working = rail.nodes();
    working.removeAt(from);
    qsizetype insertAt = working.size();
    if (index < rail.size()) {
        insertAt = indexOfSame(working, *rail.at(index));
        if (insertAt < 0)
            insertAt = std::clamp<qsizetype>(from, 0, working.size());
    }
    working.insert(insertAt, folder);
    return keepIfUnchanged(rail, std::move(working));
}

Rail ungroupFolder(const Rail &rail, const QString &folderId)
{
    QList<RailNodePtr> result;
    for (const RailNodePtr &node : rail) {
        const RailFolder *folder = node->asFolder();
        if (!folder || folder->id() != folderId) {
            result.append(node);
            continue;
        }
        // The servers take the folder's place in their folder order. An unknown folder id copies
        // every node, so the given rail comes back.
        for (const QString &guild : folder->guilds())
            result.append(RailGuild::create(guild));
    }
    return keepIfUnchanged(rail, std::move(result));
}

Rail updateFolder(const Rail &rail, const QString &folderId, const FolderEdit &edit)
{
    std::optional<QString> name;
    // Trimming comes before the cut, so surrounding spaces do not use up the length limit.
    if (edit.name)
        name = cutToCodePoints(edit.name->trimmed(), railFolderNameLimit);
    std::optional<int> color;
    // Masked to the 24 bits that readColor also keeps, so a stored color reads back unchanged.
    if (edit.color)
        color = *edit.color & 0xFFFFFF;

    QList<RailNodePtr> result;
    for (const RailNodePtr &node : rail) {
        const RailFolder *folder = node->asFolder();
        // Fields the edit leaves unset stay unset here, and copyWith then keeps the folder's own
        // values.
        if (folder && folder->id() == folderId)
            result.append(folder->copyWith({.clearColor = edit.clearColor, .color = color, .name = name}));
        else
            result.append(node);
    }
    return keepIfUnchanged(rail, std::move(result));
}

QString newFolderId(QRandomGenerator &random)
{
    static constexpr char16_t alphabet[] = u"abcdefghijklmnopqrstuvwxyz0123456789";
    QString id(11, u'f');
    // bounded(36) yields 0 to 35, which covers the letters and digits but not the terminating null
    // of the literal. The first character stays "f".
    for (qsizetype i = 1; i < id.size(); ++i)
        id[i] = QChar(alphabet[random.bounded(36)]);
    return id;
}

namespace detail {

// Tells whether two nodes stand for the same item, even if a folder's name, color or servers
// differ; sameContent compares those too.
bool same(const RailNode &a, const RailNode &b)
{
    return a.kind() == b.kind() && a.id() == b.id();
}

// Servers inside folders are not found here. moveGuild relies on that to tell a drop on a single
// server from a drop on one in a folder.
qsizetype topIndexOfGuild(const QList<RailNodePtr> &nodes, const QString &guildId)
{
    for (qsizetype i = 0; i < nodes.size(); ++i)
        if (!nodes[i]->isFolder() && nodes[i]->id() == guildId)
            return i;
    return -1;
}

} // namespace detail

} // namespace plimor
