#pragma once

// The search over cosmetics that the profile shop and the decoration picker
// share: words of the query, each found in an item's text, accents and case
// aside.

#include <QList>
#include <QString>
#include <QStringList>

#include <utility>

namespace plimor {

// The form a text is compared in: trimmed, lower-case, the accented Latin
// vowels, "ç" and "ñ" as their plain letters, and no combining accents.
QString cosmeticSearchForm(const QString &text);

// The query's search form split at white space, empty words dropped.
QStringList cosmeticSearchWords(const QString &query);

// The items, in their order, that pass: owned ones only when `ownedOnly`,
// and every word of the query inside the search form of `searchText(item)`.
template <typename Item, typename SearchText, typename Owned>
QList<Item> browseCosmetics(const QList<Item> &items, SearchText &&searchText, Owned &&owned, const QString &query,
                            bool ownedOnly = false)
{
    const QStringList words = cosmeticSearchWords(query);
    QList<Item> kept;
    for (const Item &item : items) {
        if (ownedOnly && !owned(item))
            continue;
        if (!words.isEmpty()) {
            const QString text = cosmeticSearchForm(searchText(item));
            bool all = true;
            for (const QString &word : words)
                if (!text.contains(word)) {
                    all = false;
                    break;
                }
            if (!all)
                continue;
        }
        kept.append(item);
    }
    return kept;
}

} // namespace plimor
