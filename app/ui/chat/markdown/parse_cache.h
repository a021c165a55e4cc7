#pragma once

#include "core/models/rich_text.h"
#include "ui/chat/markdown/markdown_nodes.h"

#include <QHash>
#include <QString>

#include <list>

namespace plimor {

// Which text of which message: the message's id and edit stamp are part of
// the key, so one text in two messages has two entries and an edit makes a
// new one while the old one ages out.
struct ParseKey {
    QString messageId;
    QString editedAt;
    QString text;

    friend bool operator==(const ParseKey &, const ParseKey &) = default;
    friend size_t qHash(const ParseKey &key, size_t seed = 0)
    {
        return qHashMulti(seed, key.messageId, key.editedAt, key.text);
    }
};

// A bounded cache of parse results, least recently read first. Each read
// moves its entry to the newest place and evicts at most one entry, so it
// never holds more than `capacity`.
template <typename Value>
class ParseCache {
public:
    static constexpr int capacity = 512;

    template <typename Compute>
    Value read(const ParseKey &key, Compute compute)
    {
        Value value;
        if (const auto found = _index.constFind(key); found != _index.constEnd()) {
            value = std::move((*found)->second);
            _entries.erase(*found);
            _index.erase(found);
        } else {
            ++_computed;
            value = compute();
        }
        _entries.emplace_back(key, value);
        _index.insert(key, std::prev(_entries.end()));
        if (_entries.size() > std::size_t(capacity)) {
            _index.remove(_entries.front().first);
            _entries.pop_front();
        }
        return value;
    }

    bool contains(const ParseKey &key) const { return _index.contains(key); }
    int size() const { return int(_entries.size()); }
    // How many reads had to compute, for the checks that a rebuild parses
    // nothing.
    qint64 computed() const { return _computed; }
    // The oldest entry's key; the next one evicted.
    const ParseKey *oldest() const { return _entries.empty() ? nullptr : &_entries.front().first; }

private:
    using Entry = std::pair<ParseKey, Value>;
    std::list<Entry> _entries;
    QHash<ParseKey, typename std::list<Entry>::iterator> _index;
    qint64 _computed = 0;
};

// The two caches of the process, made at first use and never cleared:
// rich-text tokens by raw text, Markdown nodes by Markdown source.
ParseCache<QList<RichToken>> &richTokenCache();
ParseCache<MarkdownNodes> &markdownNodeCache();

} // namespace plimor
