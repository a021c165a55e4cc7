#pragma once

// The client of the maker's cosmetics feed: a tree of static JSON documents
// and pictures under one origin, outside the service's REST API. It reads
// the current edition, pages through listings by type and rarity, and
// fetches single cards (remembered, so that every line of a conversation
// showing one piece costs one request). It checks every document against
// the request that fetched it.

#include "cosmetics/cosmetico_item.h"

#include "core/async/clock.h"
#include "core/json/json.h"

#include <QByteArrayView>
#include <QCoro/QCoroTask>
#include <QString>
#include <QUrl>

#include <memory>
#include <optional>
#include <stdexcept>

namespace plimor {

// A reply other than a 200 of "application/json": "HTTP " and the status
// (a 200 of another type says "HTTP 200"), with the address asked for.
class CosmeticoHttpError : public std::runtime_error {
public:
    CosmeticoHttpError(int status, QUrl endereco);

    int status() const { return _status; }
    const QUrl &endereco() const { return _endereco; }
    QString message() const { return QString::fromUtf8(what()); }

private:
    int _status;
    QUrl _endereco;
};

namespace detail {
struct CatalogoEstado;
}

class CosmeticoCatalogo {
public:
    // Every document is at most this long, counted as it streams in.
    static constexpr qint64 limiteDocumento = 262144;
    // The head, and each piece of the body after it, are due within this.
    static constexpr Milliseconds limiteEspera{10000};
    // Cards remembered at most; the oldest goes first.
    static constexpr int limiteFichas = 128;
    // A listing page holds at most this many items.
    static constexpr int limitePagina = 24;

    // `origem` is the feed's root, ending in "/": https with a host and no
    // user, query or fragment, or http on this machine's loopback (the
    // local double). None: the product's web host under
    // "/assets/conteudo/cosmeticos/". Throws ArgumentError naming "origem",
    // with the value refused as its message.
    explicit CosmeticoCatalogo(std::optional<QString> origem = {}, Clock &clock = Clock::instance());
    // Closes the client: what is still running fails.
    ~CosmeticoCatalogo();
    CosmeticoCatalogo(const CosmeticoCatalogo &) = delete;
    CosmeticoCatalogo &operator=(const CosmeticoCatalogo &) = delete;

    // The default root: the product's web host's cosmetics folder.
    static QString origemPadrao();
    // Whether an address passes as a root (the rule above).
    static bool origemAceita(const QString &origem);
    // The facet key of a listing: "todos", "raridade/<r>", "tipo/<t>" or
    // "tipo/<t>/raridade/<r>".
    static QString faceta(std::optional<CosmeticoRaridade> raridade, std::optional<CosmeticoTipo> tipo);

    const QUrl &origem() const;

    // "atual.json". Not remembered: callers keep it.
    QCoro::Task<CosmeticoEdicao> edicao();
    // Page `numero` (from 1) of the listing of a facet; the shared empty page,
    // asked of no one, when the edition does not list the facet. Throws
    // ArgumentError "Página ou faceta inválida" for a number below 1, and
    // FormatError "Página inconsistente" or "Quantidade da página" for a
    // page that disagrees with the edition or the request.
    QCoro::Task<CosmeticoPagina> pagina(CosmeticoEdicao edicao, int numero,
                                        std::optional<CosmeticoRaridade> raridade = {},
                                        std::optional<CosmeticoTipo> tipo = {});
    // The card of `id` in edition `edicao`, remembered: overlapping calls
    // share one request and a failure is forgotten. Throws FormatError
    // "Referência do acervo" (asking no one) for a version or id the feed
    // cannot hold, "Ficha inconsistente" for a card of another item.
    QCoro::Task<CosmeticoItem> ficha(QString edicao, QString id);
    // Closes the client; every call afterwards fails with TransportError.
    void fechar();
    bool fechado() const;

    // The one fetch every document goes through: `relativo` against the
    // root, no redirect followed, the head and each piece of the body within
    // `limiteEspera`, the body within `limiteDocumento` (failing with
    // FormatError "Página do acervo acima do limite" the moment it passes),
    // a JSON object in UTF-8 whose "schema" is 1 (FormatError "Schema").
    QCoro::Task<JsonMap> ler(QString relativo);

    // How many cards the memo holds, pending ones included; for tests.
    int fichasGuardadas() const;

    // The readers behind the calls, over what a fetch received, each
    // throwing FormatError as its call fails. A body: UTF-8 JSON, an object,
    // "schema" 1.
    static JsonMap lerDocumento(QByteArrayView corpo);
    static CosmeticoEdicao lerEdicao(const JsonMap &documento);
    // Page `numero` of facet `faceta` of `edicao`, its media in `midia`.
    static CosmeticoPagina lerPagina(const JsonMap &documento, const CosmeticoEdicao &edicao, int numero,
                                     const QString &faceta, const QUrl &midia);
    // The card of `id` in edition `edicao`.
    static CosmeticoItem lerFicha(const JsonMap &documento, const QString &edicao, const QString &id,
                                  const QUrl &midia);
    // The media folder of an edition below a root.
    static QUrl pastaDeMidia(const QUrl &origem, const QString &versao);

private:
    std::shared_ptr<detail::CatalogoEstado> _estado;
};

} // namespace plimor
