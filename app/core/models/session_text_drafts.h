#pragma once

// The unsent text of the message composer, per account and channel, for the
// life of the session only: it is never written to disk.

#include <QHash>
#include <QString>

#include <utility>

namespace plimor {

class SessionTextDrafts {
public:
    // Bumped by `clear`. A composer notes it when it opens and passes it to
    // every save, so saves from a composer opened before a clear are dropped.
    int generation() const { return _generation; }

    // The draft, or the empty text.
    QString read(const QString &accountId, const QString &channelId) const;
    // Stores a non-empty text, removes the draft for an empty one. Ignored
    // for a stale generation or an empty account or channel id.
    void save(const QString &accountId, const QString &channelId, const QString &text, int generation);
    void clear();

private:
    QHash<std::pair<QString, QString>, QString> _drafts;
    int _generation = 0;
};

} // namespace plimor
