#pragma once

#include "core/json/json.h"

#include <QList>
#include <QMap>
#include <QString>

#include <optional>

namespace plimor {

// One piece of collection art: the catalogue entry `id` in edition `edicao`.
// Both are checked on construction (FormatError "item_invalido").
class ItemDigitando {
public:
    ItemDigitando(QString id, QString edicao);

    const QString &id() const { return _id; }
    const QString &edicao() const { return _edicao; }

    bool operator==(const ItemDigitando &other) const = default;

    JsonMap toJson() const;
    // Throws FormatError when either field is missing, not text or breaks
    // its rule.
    static ItemDigitando deJson(const JsonMap &map);

private:
    QString _id;
    QString _edicao;
};

// Whether `id` is a valid style or item id.
bool idDigitandoValido(const QString &id);

// The phrase rule: at most 24 graphemes counted before trimming and no
// angle brackets, control, separator or bidirectional characters; returns
// the trimmed phrase or throws FormatError "frase_invalida".
QString fraseDigitando(const QString &phrase);

// A typing style: an optional phrase and up to three items. The default
// (empty) style draws the plain "is typing…" line.
class EstiloDigitando {
public:
    // Throws FormatError "estilo_invalido" or "frase_invalida".
    explicit EstiloDigitando(QString id = {}, QString frase = {}, QList<ItemDigitando> itens = {});

    const QString &id() const { return _id; }
    const QString &frase() const { return _frase; }
    const QList<ItemDigitando> &itens() const { return _itens; }
    bool vazio() const { return _frase.isEmpty() && _itens.isEmpty(); }

    bool operator==(const EstiloDigitando &other) const = default;

    // {"frase", "itens"}; the id is never written.
    JsonMap toJson() const;
    static EstiloDigitando deJson(const JsonMap &map);

private:
    QString _id;
    QString _frase;
    QList<ItemDigitando> _itens;
};

// An item the user may pick, with its names by language.
struct OpcaoDigitando {
    ItemDigitando item;
    QMap<QString, QString> nomes;
    bool liberado = false;

    // The name in `language`, else the English one, else the item id.
    QString nome(const QString &language) const;
};

} // namespace plimor
