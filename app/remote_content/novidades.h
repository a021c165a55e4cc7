#pragma once

// The maker's what's-new notes: release notes built into the client and
// short messages the service publishes to everyone, read from the built-in
// history document or the public feed.

#include "core/json/json.h"

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

namespace plimor {

// The three languages the module writes, in this order.
inline const QStringList idiomasNovidades = {QStringLiteral("pt"), QStringLiteral("en"), QStringLiteral("ja")};

struct TextoNovidade {
    QString titulo;
    QString frase;
    QStringList itens;

    bool completo() const { return !titulo.isEmpty() && !frase.isEmpty() && !itens.isEmpty(); }
    friend bool operator==(const TextoNovidade &, const TextoNovidade &) = default;
};

class Novidade {
public:
    QString versao;
    std::optional<qint64> build;
    std::optional<QString> tipo;
    std::optional<QString> id;
    std::optional<QString> noAr;
    QString imagem;
    QString imagemLocal;
    std::optional<QStringList> plataformas;
    std::optional<QDateTime> publicadoEm;
    // Never empty for a note that was read.
    QMap<QString, TextoNovidade> textos;

    bool completa() const;
    bool doServidor() const { return tipo == QStringLiteral("servidor"); }
    // The identity of merges and seen marks.
    QString chave() const;
    // An empty platform list applies nowhere; none applies everywhere.
    bool valeEm(const QString &plataforma) const;
    // The language's text when complete, else the Portuguese one, else the
    // first there is.
    TextoNovidade texto(const QString &idioma) const;
    Novidade comImagemLocal(const QString &local, bool preferir) const;

    friend bool operator==(const Novidade &, const Novidade &) = default;
};

// Negative, zero or positive as `a` is older than, equal to or newer than
// `b`; the build after "+" does not count, and a piece that is no number
// counts as 0.
int compararVersoes(const QString &a, const QString &b);

// The running client's version without its build ("0.3.88").
QString versaoDoCliente();

// A document in either form; throws std::runtime_error when it cannot be
// read as a whole (not JSON, or a text member that is neither an object nor
// null). Entries that break the rules are dropped one by one.
QList<Novidade> lerNovidades(const QString &texto);
QList<Novidade> lerNovidades(const Json &documento);
// One entry of each form; none for an entry without any text, or without a
// version when it is no service message. Throws like `lerNovidades` for a
// text member of the wrong kind.
std::optional<Novidade> novidadeDoHistory(const JsonMap &objeto);
std::optional<Novidade> novidadeDoFeed(const JsonMap &objeto);

} // namespace plimor
