// The decoration picker's list rule over any reply: bytes taken as JSON are
// read as the catalogue, the entitlements, a collection page and a slot's
// listing, then merged, ordered and searched for every slot. Only a
// FormatError of the entitlements may escape, and the list keeps its rules:
// one entry per id, of the slot's kind, owned entries first, and a search
// that only drops entries.

#include "fuzz_support.h"

#include "core/format_error.h"
#include "core/json/readers.h"
#include "cosmetics/cosmetic_browsing.h"
#include "cosmetics/decoration_choices.h"

#include <QSet>

using namespace plimor;
using namespace plimor::fuzz;
using namespace Qt::StringLiterals;

namespace {

// The search and its check share this text. With the id appended, an entry without a name can
// still be found.
QString nameOf(const JsonMap &item)
{
    return string(item[u"name"]) + u' ' + decorationIdText(item[u"id"]);
}

// Rebuilds the expected ids by itself and compares them with the list, then checks the search
// against that list. The listing is taken as already belonging to the slot, while items may hold
// every kind.
void checkSlot(const QList<JsonMap> &listing, const QList<JsonMap> &items, const QString &slot,
               const QSet<QString> &owned, const QString &query, const QString &detail)
{
    const QList<JsonMap> list = decorationList(listing, items, slot, owned);
    QSet<QString> ids;
    QSet<QString> expected;
    for (const QList<JsonMap> *source : {&listing, &items})
        for (const JsonMap &item : *source)
            if (source == &listing || string(item[u"kind"]) == slot)
                expected.insert(decorationIdText(item[u"id"]));
    bool lockedSeen = false;
    for (const JsonMap &item : list) {
        const QString id = decorationIdText(item[u"id"]);
        check(!ids.contains(id), "an id is listed once", detail);
        ids.insert(id);
        const bool owns = ownsDecoration(item, owned);
        check(!(owns && lockedSeen), "owned entries stand before locked ones", detail);
        // Once set, this stays set: owned, locked, locked passes, while owned, locked, owned stops
        // at the third entry.
        lockedSeen = lockedSeen || !owns;
    }
    check(ids == expected, "every id of the listing and of the slot's items is listed", detail);

    const QList<JsonMap> searched = searchedDecorations(list, nameOf, owned, query);
    const QStringList words = cosmeticSearchWords(query);
    if (words.isEmpty())
        check(searched.size() == list.size(), "a blank search keeps every entry", detail);
    // Walks both lists once to show that the result is a subsequence. For a, b, c searched down to
    // a, c, the position skips b and ends at 3; the order c, a would run off the end and fail.
    qsizetype at = 0;
    for (const JsonMap &item : searched) {
        // The strict comparison also catches an entry whose number kinds or key order changed on
        // the way.
        while (at < list.size() && !sameJson(Json(list[at]), Json(item)))
            ++at;
        check(at < list.size(), "the search keeps the list's order and adds nothing", detail);
        // Stepping past the match keeps one list entry from vouching for two results.
        ++at;
        const QString form = cosmeticSearchForm(nameOf(item));
        for (const QString &word : words)
            check(form.contains(word), "a kept entry holds every word", detail);
    }
    for (const QString &word : words) {
        // An empty word is contained in every form, so it would make the check above pass without
        // testing anything.
        check(!word.isEmpty(), "no empty word", detail);
        for (const QChar unit : word)
            check(!unit.isSpace(), "a word holds no white space", detail);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArrayView bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const QString text = QString::fromUtf8(bytes);
    // Bytes that are no JSON do not end the run here: they go on as an absent value, so the
    // readers also meet wholly missing input.
    const Json value = decodedOrAbsent(bytes);
    const JsonMap map = object(value);

    QSet<QString> entitled;
    // After a refusal the set stays empty and the remaining readers still run.
    try {
        entitled = entitledDecorationIds(map[u"entitlements"]);
    } catch (const FormatError &) {
        const Json &ids = object(map[u"entitlements"])[u"decorations"];
        // A list must therefore be read without throwing, however odd its elements are.
        check(!ids.isMissing() && !ids.isList(), "only a present non-list refuses the entitlements", text);
    }

    // Stands outside any try, so a malformed page has to be read, not refused.
    const DecorationCollectionPage page = decorationCollectionPage(map[u"page"]);
    const Json &pageItems = object(map[u"page"])[u"items"];
    // Elements that are no maps count too: a list of 1 and {} must give two items.
    check(page.items.size() == (pageItems.isList() ? pageItems.toList().size() : 0),
          "a page reads every element of its list", text);
    const Json &cursor = object(map[u"page"])[u"next_cursor"];
    // Any other cursor has to be kept, even an empty text.
    check(page.nextCursor.has_value() == !cursor.isMissing(), "only a missing or null cursor ends the walk", text);

    QList<JsonMap> collection;
    for (const JsonMap &item : page.items)
        if (isDecorationSlot(string(item[u"kind"])))
            collection.append(item);
    const DecorationChoices choices = decorationChoices(map[u"catalog"], entitled, collection);
    // Only the collection was filtered beforehand, so decorationChoices has to drop unfit
    // catalogue entries itself.
    for (const JsonMap &item : choices.items)
        check(isDecorationSlot(string(item[u"kind"])), "every item fits a slot", text);
    // This holds even for an id that no item carries.
    for (const QString &id : entitled)
        check(choices.ownedIds.contains(id), "the entitled ids are owned", text);
    for (const JsonMap &item : collection)
        check(choices.ownedIds.contains(decorationIdText(item[u"id"])), "collection items are owned", text);

    // Entries are neither filtered by kind nor dropped when they are no maps, and anything but a
    // list leaves the listing empty.
    QList<JsonMap> listing;
    if (const JsonList *entries = map[u"listing"].asList())
        for (const Json &entry : *entries)
            listing.append(object(entry));
    // A text q is used even when empty, which tests the blank search. Otherwise the first 64
    // UTF-16 units of the input serve as the query, so inputs without q search as well.
    const QString query = map[u"q"].isText() ? map[u"q"].toText() : text.left(64);
    // The same listing goes to every slot, so it also meets slots that its entries' kinds do not
    // match.
    for (const QString &slot : decorationSlots())
        checkSlot(listing, choices.items, slot, choices.ownedIds, query, text);
    return 0;
}
