/*
 * Looks up decoration art in two layers, where an own entry hides the learned one under the same
 * key. `_order` and `_entries` must hold the same keys, so `insert` and `remove` change both.
 */
#include "services/decor_art_map.h"

#include "core/models/user.h"

#include <QSet>

namespace plimor {

DecorArtMap::DecorArtMap(const DecorArtEntries &seed)
{
    for (const auto &[id, art] : seed)
        insert(id, art);
}

std::optional<QString> DecorArtMap::operator[](const QString &id) const
{
    if (const auto found = _entries.constFind(id); found != _entries.constEnd())
        return *found;
    if (const auto known = User::knownArt().constFind(id); known != User::knownArt().constEnd())
        return *known;
    return std::nullopt;
}

void DecorArtMap::insert(const QString &id, const QString &art)
{
    // Only a new key joins the order; appending a known one again would list it twice.
    if (!_entries.contains(id))
        _order.append(id);
    _entries.insert(id, art);
}

std::optional<QString> DecorArtMap::remove(const QString &id)
{
    const auto found = _entries.constFind(id);
    if (found == _entries.constEnd())
        return std::nullopt;
    // Copied out first, because erasing invalidates the iterator.
    QString art = *found;
    _entries.erase(found);
    _order.removeOne(id);
    return art;
}

QStringList DecorArtMap::keys() const
{
    QStringList all = _order;
    // The learned map is a hash: its keys come sorted so that the listing
    // does not change from run to run.
    QStringList learned = User::knownArt().keys();
    learned.sort();
    // Skipping own keys keeps a key found in both layers from being listed, and counted by `size`,
    // twice.
    for (const QString &id : std::as_const(learned))
        if (!_entries.contains(id))
            all.append(id);
    return all;
}

} // namespace plimor
