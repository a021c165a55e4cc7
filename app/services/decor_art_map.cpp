#include "services/decor_art_map.h"

#include "core/models/user.h"

#include <QStringList>

using namespace Qt::StringLiterals;

namespace plimor {

QHash<QString, QString> DecorArtMap::proceduralDecorArt(const QStringList &builtInIds)
{
    QHash<QString, QString> seed;
    for (const QString &id : builtInIds)
        seed.insert(id, u"decor:"_s + id);
    return seed;
}

std::optional<QString> DecorArtMap::operator[](const QString &id) const
{
    if (const auto found = _entries.constFind(id); found != _entries.constEnd())
        return *found;
    if (const auto known = User::knownArt().constFind(id); known != User::knownArt().constEnd())
        return *known;
    return std::nullopt;
}

} // namespace plimor
