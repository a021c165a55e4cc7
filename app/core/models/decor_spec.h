#pragma once

#include "core/json/readers.h"

#include <QHash>
#include <QList>
#include <QMetaType>
#include <QString>

#include <utility>
#include <vector>

namespace plimor {

enum class DecorKind { frame, effect, theme };

// When a decoration's art moves; the art view applies it.
enum class DecorMotion { always, hover, never };

// One built-in decoration, drawn procedurally instead of downloaded.
struct DecorSpec {
    QString id;
    DecorKind kind = DecorKind::frame;
    // The recipe the painters pick, compared exactly.
    QString style;
    // ARGB colours; every built-in row has at least three.
    QList<quint32> palette;
    QHash<QString, QString> names;
    bool animated = false;
    double period = 4;

    // The name for an exact language code, else the English one, else the id.
    QString name(const QString &language) const;
};

// The built-in decorations in their fixed order: lookup by id, iteration in
// table order.
class DecorTable {
public:
    explicit DecorTable(std::vector<DecorSpec> rows);

    const DecorSpec *find(const QString &id) const;
    qsizetype size() const { return qsizetype(_rows.size()); }
    auto begin() const { return _rows.cbegin(); }
    auto end() const { return _rows.cend(); }

private:
    std::vector<DecorSpec> _rows;
    QHash<QString, qsizetype> _index;
};

// Built once on first use and shared by every reader.
const DecorTable &plimorDecor();

// The built-in definition a decoration reference names: "decor:" and an id,
// or a picture address ending in "/static/decor/<id>.png"; else null.
const DecorSpec *decorSpecFor(const QString &reference);

// A picture under "/static/decor/theme_…png": laid out as a banner even when
// its name is not built in.
bool decorThemePicture(const QString &reference);

// Item id to art reference, in insertion order.
using DecorArtEntries = QList<std::pair<QString, QString>>;

// Every built-in id mapped to "decor:" and the id, in table order.
DecorArtEntries proceduralDecorArt();

// The user record's "decorations" map: slot ("frame", "effect", "theme" or
// "avatar") to the id of the equipped item. The id in a slot, empty when
// nothing is equipped there (also when the record holds no such map).
QString equippedDecoration(const JsonMap &userRecord, const QString &slot);

// What equipping sends back as "decorations": the user's whole map with one
// slot set, so that the other slots are kept.
JsonMap decorationsEquipping(const JsonMap &userRecord, const QString &slot, const QString &itemId);

} // namespace plimor

Q_DECLARE_METATYPE(plimor::DecorMotion)
