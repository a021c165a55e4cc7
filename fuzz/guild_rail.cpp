// The guild rail rules over random rail records, joined servers and pins:
// the rail as shown places every joined, unpinned server exactly once, and
// every move of a drag or folder edit keeps it so.

#include "fuzz_support.h"

#include "core/rules/guild_order.h"
#include "core/rules/guild_rail.h"

#include <QHash>
#include <QSet>

using namespace plimor;
using namespace plimor::fuzz;
using namespace Qt::StringLiterals;

namespace {

// Few ids, so that records, servers, pins and moves keep meeting.
QString anyId(FuzzInput &input)
{
    // The list mixes numeric ids with "x" and the empty id. Once the input is used up, below()
    // gives 0 and each further pick is "1".
    static const QString ids[] = {u"1"_s, u"2"_s, u"3"_s, u"10"_s, u"11"_s, u"20"_s, u"x"_s, u""_s};
    return ids[input.below(std::size(ids))];
}

// Whole numbers and doubles come from 64 raw bits, so they may be negative, huge or NaN; text and
// null stand for colours of the wrong kind. After parsing, placed() accepts just no colour or one
// from 0 to 0xFFFFFF.
Json anyColor(FuzzInput &input)
{
    switch (input.below(4)) {
    case 0:
        return Json(input.integer());
    case 1:
        return Json(input.number());
    case 2:
        return Json(anyId(input));
    default:
        return Json(nullptr);
    }
}

Json anyRailRecord(FuzzInput &input)
{
    JsonMap record;
    // Shape 0 is a guild, 1 and 2 are folders, 3 has a number as its type but a folder's fields,
    // and 4 is a bare text where an object is expected.
    const std::uint32_t shape = input.below(5);
    if (shape == 4)
        return Json(anyId(input));
    record.insert(u"type"_s, shape == 0 ? Json(u"guild"_s) : shape == 3 ? Json(input.integer()) : Json(u"folder"_s));
    record.insert(u"id"_s, input.flag() ? Json(u"f"_s + anyId(input)) : Json(anyId(input)));
    if (shape != 0) {
        record.insert(u"name"_s, input.text(40));
        record.insert(u"color"_s, anyColor(input));
        JsonList guilds;
        // Up to five members. The remainder keeps its sign, so number members run from -29 to 29
        // and 10 can stand beside the text "10"; repeats within and across folders are welcome.
        for (std::uint32_t i = input.below(6); i > 0; --i)
            guilds.append(input.flag() ? Json(anyId(input)) : Json(input.integer() % 30));
        record.insert(u"guilds"_s, guilds);
    }
    return Json(record);
}

// Every server the rail places, with how often.
QHash<QString, int> placed(const Rail &rail)
{
    QHash<QString, int> count;
    for (const RailNodePtr &node : rail) {
        if (const RailFolder *folder = node->asFolder()) {
            check(!folder->guilds().isEmpty(), "a shown folder is never empty");
            check(!folder->color() || (*folder->color() >= 0 && *folder->color() <= 0xFFFFFF),
                  "a folder colour is 0xRRGGBB");
            for (const QString &id : folder->guilds())
                ++count[id];
        } else {
            ++count[node->id()];
        }
    }
    return count;
}

// Equal sizes alone would let a stranger stand in for a missing server: with servers 1 and 2, a
// rail of 1 and 3 has the right size but fails on 3. A rail of 1, 1 and 2 fails on the count of 1.
void checkPlacesEach(const Rail &rail, const QSet<QString> &servers, const char *after)
{
    const QHash<QString, int> count = placed(rail);
    check(count.size() == servers.size(), after);
    for (auto it = count.cbegin(); it != count.cend(); ++it)
        check(it.value() == 1 && servers.contains(it.key()), after);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    FuzzInput input(data, size);

    JsonList records;
    for (std::uint32_t i = input.below(10); i > 0; --i)
        records.append(anyRailRecord(input));
    QList<Guild> guilds;
    // Ids may repeat or be empty here; the set of servers built below folds repeats into one.
    for (std::uint32_t i = input.below(9); i > 0; --i) {
        JsonMap channel{{u"last_message_id"_s, anyId(input)}};
        guilds.append(
            Guild(JsonMap{{u"id"_s, anyId(input)}, {u"name"_s, input.text(8)}, {u"channels"_s, JsonList{channel}}}));
    }
    JsonList storedPins;
    for (std::uint32_t i = input.below(8); i > 0; --i)
        storedPins.append(anyId(input));
    const QString sort = input.flag() ? u"recent"_s : u"name"_s;

    // The random records themselves are not compared, since parsing may drop or normalize them.
    // The first written form is the reference, and reading and writing it once more must change
    // nothing, key order included.
    const Rail stored = parseRail(Json(records));
    const JsonList written = railToJson(stored);
    check(sameJson(Json(railToJson(parseRail(Json(written)))), Json(written)), "a rail reads back from its JSON");

    const QList<QString> pins = validPins(Json(storedPins), guilds);
    check(pins.size() <= guildPinLimit, "pins stay within the limit");
    check(QSet<QString>(pins.begin(), pins.end()).size() == pins.size(), "a server is pinned once");

    QSet<QString> servers;
    for (const Guild &guild : guilds)
        servers.insert(guild.id());
    // Leaves in servers just what the rail has to place, which each later checkPlacesEach relies
    // on.
    for (const QString &pin : pins) {
        check(servers.contains(pin), "only joined servers are pinned");
        servers.remove(pin);
    }

    Rail rail = resolveRail(stored, guilds, pins, sort);
    checkPlacesEach(rail, servers, "the shown rail places every unpinned server once");
    check(resolveRail(rail, guilds, pins, sort).isSameAs(rail), "resolving a shown rail changes nothing");
    const OrderedGuilds ordered = orderGuilds(guilds, sort, pins);
    check(ordered.pinned.size() == pins.size(), "every pin is shown pinned");

    // Each step works on the rail the previous one left, so up to twelve moves build on one
    // another.
    for (std::uint32_t step = 0; step < 12 && !input.empty(); ++step) {
        const QString guildId = anyId(input);
        QString folderId;
        // One value past the last node is possible; then, or when the node is no folder, folderId
        // stays empty and the folder moves are tried without a real target.
        const qsizetype pick = input.below(std::uint32_t(rail.size()) + 1);
        if (pick < rail.size() && rail.at(pick)->isFolder())
            folderId = rail.at(pick)->id();
        // Runs from -1 to size + 1: for a rail of 4 nodes, below(7) gives 0 to 6 and the index is
        // -1 to 5, so both ends are overstepped by one.
        const qsizetype index = qsizetype(input.below(std::uint32_t(rail.size()) + 3)) - 1;
        Rail next;
        switch (input.below(6)) {
        case 0:
            // A pinned or unjoined server has no place in the rail, and moving one in would break
            // the count, so such a pick leaves the rail as it is.
            next = servers.contains(guildId) ? moveGuild(rail, guildId, DropAt{index}) : rail;
            break;
        case 1:
            next =
                servers.contains(guildId)
                    ? moveGuild(rail, guildId,
                                DropInFolder{folderId, input.flag() ? std::optional<qsizetype>(index) : std::nullopt})
                    : rail;
            break;
        case 2:
            // Just the moved server is screened; the target may be pinned, unjoined or the moved
            // server itself.
            next = servers.contains(guildId) ? moveGuild(rail, guildId, DropOnGuild{anyId(input)}) : rail;
            break;
        case 3:
            next = moveFolder(rail, folderId, index);
            break;
        case 4:
            next = ungroupFolder(rail, folderId);
            break;
        default: {
            FolderEdit edit;
            edit.clearColor = input.flag();
            // Any 32-bit value, possibly together with clearColor; placed() then demands that the
            // stored colour is in range.
            if (input.flag())
                edit.color = int(input.integer());
            if (input.flag())
                edit.name = input.text(80);
            next = updateFolder(rail, folderId, edit);
            for (const RailNodePtr &node : next)
                if (const RailFolder *folder = node->asFolder(); folder && folder->id() == folderId && edit.name)
                    check(folder->name().toUcs4().size() <= railFolderNameLimit, "a folder name is cut to its limit");
            break;
        }
        }
        checkPlacesEach(next, servers, "a rail move keeps every server once");
        rail = next;
    }
    // Moves must leave the rail in the form resolveRail itself produces, or the next resolve would
    // rearrange what the user just dropped.
    check(resolveRail(rail, guilds, pins, sort).isSameAs(rail), "a moved rail is still as shown");
    return 0;
}
