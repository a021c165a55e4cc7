#pragma once

#include <QHash>
#include <QString>

#include <optional>

namespace plimor {

// Decoration id to art reference: its own entries (every built-in decoration
// as "decor:" and its id), else the art learned from user records.
class DecorArtMap {
public:
    explicit DecorArtMap(QHash<QString, QString> seed = {}) : _entries(std::move(seed)) {}

    // The seed of the built-in decorations.
    static QHash<QString, QString> proceduralDecorArt(const QStringList &builtInIds);

    std::optional<QString> operator[](const QString &id) const;
    void insert(const QString &id, const QString &art) { _entries.insert(id, art); }

private:
    QHash<QString, QString> _entries;
};

} // namespace plimor
