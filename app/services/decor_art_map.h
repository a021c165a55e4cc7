#pragma once

#include "core/models/decor_spec.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <optional>

namespace plimor {

// Decoration id to art reference: its own entries, in the order they were
// set (every built-in decoration as "decor:" and its id first), else the art
// learned from user records, which it reads and never changes.
class DecorArtMap {
public:
    explicit DecorArtMap(const DecorArtEntries &seed = proceduralDecorArt());

    std::optional<QString> operator[](const QString &id) const;
    // Sets an own entry; a key already present keeps its place.
    void insert(const QString &id, const QString &art);
    // Removes and returns the own entry; the learned art under the same key
    // still reads afterwards.
    std::optional<QString> remove(const QString &id);
    // The own keys in insertion order, then the learned keys not among them.
    QStringList keys() const;
    qsizetype size() const { return keys().size(); }
    bool contains(const QString &id) const { return operator[](id).has_value(); }

private:
    QStringList _order;
    QHash<QString, QString> _entries;
};

} // namespace plimor
