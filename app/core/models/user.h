#pragma once

#include "core/json/readers.h"

#include <QHash>

namespace plimor {

// A view over one user record, shared with the cache that holds it: every
// getter reads the record afresh, so in-place updates show at once.
class User {
public:
    // Also learns the record's decoration art into `knownArt`.
    explicit User(JsonMap record);

    const JsonMap &record() const { return _record; }

    QString id() const { return string(_record[u"id"]); }
    QString name() const;
    QString username() const { return string(_record[u"username"]); }
    QString avatar() const { return string(_record[u"avatar_url"]); }
    bool bot() const;
    bool officialBot() const;
    bool staff() const { return flag(u"staff"); }
    // An owner of the platform, not of a server.
    bool owner() const { return flag(u"owner"); }
    bool gm() const { return flag(u"gm"); }
    bool admin() const { return staff() || owner() || gm(); }
    bool teen() const;
    bool verifiedAdult() const { return flag(u"verified_adult"); }
    bool needsGuardian() const;
    bool orvane() const { return flag(u"orvane"); }

    // Decoration-art key to https URL, learned from every user seen in this
    // process, so art that arrived with one user can be drawn for any later
    // user or item naming the same key. Never trimmed.
    static QHash<QString, QString> &knownArt();

private:
    bool flag(QStringView key) const;

    JsonMap _record;
};

} // namespace plimor
