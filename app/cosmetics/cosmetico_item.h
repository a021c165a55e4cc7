#pragma once

// The records of the maker's cosmetics feed: what one edition lists, a page
// of a listing, one item and its pictures. Every record is read whole from
// its document and never changes afterwards; media addresses are already
// resolved against the edition's media folder.

#include "core/async/clock.h"
#include "core/json/json.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <memory>
#include <optional>
#include <utility>

namespace plimor {

// The value names are the feed's own texts and its listing paths' segments.
// Their order matters: the collection maps a type to a slot by position.
enum class CosmeticoTipo { moldura, avatar, fundo, efeito };
enum class CosmeticoRaridade { comum, rara, epica, lendaria };
enum class CosmeticoMovimento { rotacao, pulso, flutuar };

inline constexpr CosmeticoTipo cosmeticoTipos[] = {CosmeticoTipo::moldura, CosmeticoTipo::avatar, CosmeticoTipo::fundo,
                                                   CosmeticoTipo::efeito};
inline constexpr CosmeticoRaridade cosmeticoRaridades[] = {CosmeticoRaridade::comum, CosmeticoRaridade::rara,
                                                           CosmeticoRaridade::epica, CosmeticoRaridade::lendaria};
inline constexpr CosmeticoMovimento cosmeticoMovimentos[] = {CosmeticoMovimento::rotacao, CosmeticoMovimento::pulso,
                                                             CosmeticoMovimento::flutuar};

// The value's name as the feed writes it ("moldura").
QString nomeCosmetico(CosmeticoTipo tipo);
QString nomeCosmetico(CosmeticoRaridade raridade);
QString nomeCosmetico(CosmeticoMovimento movimento);
// The text form: the enumeration's name, a point and the value's
// ("CosmeticoTipo.moldura").
QString textoCosmetico(CosmeticoTipo tipo);
QString textoCosmetico(CosmeticoRaridade raridade);
QString textoCosmetico(CosmeticoMovimento movimento);
// The value of an exact name; nothing for any other text.
std::optional<CosmeticoTipo> tipoCosmeticoDe(const QString &nome);
std::optional<CosmeticoRaridade> raridadeCosmeticaDe(const QString &nome);
std::optional<CosmeticoMovimento> movimentoCosmeticoDe(const QString &nome);

// What the current edition lists: its version and the number of items of
// every facet key ("todos", "tipo/fundo", "tipo/fundo/raridade/rara", …) in
// the order the feed gave them.
class CosmeticoEdicao {
public:
    CosmeticoEdicao(QString versao, QList<std::pair<QString, qint64>> facetas);

    const QString &versao() const { return _versao; }
    const QList<std::pair<QString, qint64>> &facetas() const { return _facetas; }
    // The count of a facet key; nothing when the edition does not list it.
    std::optional<qint64> contagem(const QString &faceta) const;

    bool operator==(const CosmeticoEdicao &other) const = default;

private:
    QString _versao;
    QList<std::pair<QString, qint64>> _facetas;
};

// One picture of an item: its size in pixels (each 1 to 1024) and where it
// lies.
class CosmeticoMidia {
public:
    CosmeticoMidia(int largura, int altura, QUrl uri);

    int largura() const { return _largura; }
    int altura() const { return _altura; }
    const QUrl &uri() const { return _uri; }

    bool operator==(const CosmeticoMidia &other) const = default;

    // A media object {"largura", "altura", "arquivo"} against the edition's
    // media folder. Throws FormatError "Arquivo" for a file name the feed
    // may not use (tested before the sizes), "Dimensões de mídia" for a
    // size out of range, and another FormatError for a value of the wrong
    // kind.
    static CosmeticoMidia deJson(const JsonMap &map, const QUrl &midiaBase);
    // The file `arquivo` inside `midiaBase`, once its name passes the feed's
    // rule; throws FormatError "Arquivo" otherwise.
    static QUrl midiaUri(const QUrl &midiaBase, const QString &arquivo);

private:
    int _largura;
    int _altura;
    QUrl _uri;
};

// One catalogue item as its card or a listing gives it.
class CosmeticoItem {
public:
    // The cycle of an item whose feed names none, and the bounds any cycle
    // is held to.
    static constexpr Milliseconds duracaoPadrao{3600};
    static constexpr Milliseconds duracaoMinima{1200};
    static constexpr Milliseconds duracaoMaxima{16000};

    const QString &id() const { return _d->id; }
    CosmeticoTipo tipo() const { return _d->tipo; }
    CosmeticoRaridade raridade() const { return _d->raridade; }
    const CosmeticoMidia &previa() const { return _d->previa; }
    const std::optional<CosmeticoMidia> &visual() const { return _d->visual; }
    const QMap<int, CosmeticoMidia> &tamanhos() const { return _d->tamanhos; }
    // "autor" holds the author's credit.
    const QMap<QString, QString> &licenca() const { return _d->licenca; }
    const std::optional<QString> &exclusivoDe() const { return _d->exclusivoDe; }
    const QStringList &produtos() const { return _d->produtos; }
    const std::optional<CosmeticoMovimento> &movimento() const { return _d->movimento; }
    Milliseconds duracao() const { return _d->duracao; }
    const QMap<QString, QString> &nomes() const { return _d->nomes; }

    // The display name in `idioma`: the code lower-cased and cut at its
    // first "-" or "_", else the English name, else the id.
    QString nome(const QString &idioma) const;
    // The picture to draw at `pixels` device pixels: the preview up to 128;
    // above, the smallest WebP size of at least `pixels` (the largest when
    // all are smaller), else `visual`, else the preview. SVG sizes are never
    // chosen.
    const CosmeticoMidia &imagem(int pixels) const;

    // Two records of the same document compare equal.
    bool operator==(const CosmeticoItem &other) const;

    // An item object of a listing or a card, its media resolved against the
    // edition's media folder. Throws FormatError (or the media's errors) on
    // any key missing, of the wrong kind or naming no value.
    static CosmeticoItem deJson(const JsonMap &map, const QUrl &midiaBase);

private:
    struct Dados {
        QString id;
        CosmeticoTipo tipo;
        CosmeticoRaridade raridade;
        CosmeticoMidia previa;
        std::optional<CosmeticoMidia> visual;
        QMap<int, CosmeticoMidia> tamanhos;
        QMap<QString, QString> licenca;
        std::optional<QString> exclusivoDe;
        QStringList produtos;
        std::optional<CosmeticoMovimento> movimento;
        Milliseconds duracao;
        QMap<QString, QString> nomes;

        bool operator==(const Dados &other) const = default;
    };

    explicit CosmeticoItem(std::shared_ptr<const Dados> dados) : _d(std::move(dados)) {}

    std::shared_ptr<const Dados> _d;
};

// One page of a listing: 1 to 24 items and the number of the next page
// (nothing on the last). A facet the edition does not list reads as the
// shared empty page.
class CosmeticoPagina {
public:
    CosmeticoPagina(QList<CosmeticoItem> itens, std::optional<int> proxima);

    const QList<CosmeticoItem> &itens() const { return _d->itens; }
    const std::optional<int> &proxima() const { return _d->proxima; }

    // The one page with no items and no next page.
    static const CosmeticoPagina &vazia();
    bool isSameAs(const CosmeticoPagina &other) const { return _d == other._d; }

private:
    struct Dados {
        QList<CosmeticoItem> itens;
        std::optional<int> proxima;
    };
    CosmeticoPagina() = default;

    std::shared_ptr<const Dados> _d;
};

} // namespace plimor
