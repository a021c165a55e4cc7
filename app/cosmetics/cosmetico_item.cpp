/*
 * Reads the feed's JSON objects into immutable records and answers lookups on them, such as the
 * name for a language or the picture for a pixel size. Control runs from the item's deJson through
 * small typed readers, which throw FormatError naming the offending key, and into the media's
 * deJson, which turns a file name into an address. The item is built after its last key has been
 * read, so a caller gets a whole record or an exception. Items and pages hold their data behind a
 * shared pointer to const, so copies share one block that nobody can alter.
 */
#include "cosmetics/cosmetico_item.h"

#include "core/format_error.h"

#include <QRegularExpression>

#include <algorithm>
#include <limits>

using namespace Qt::StringLiterals;

namespace plimor {

namespace {

// Compares against the names that nomeCosmetico writes, so reading and writing cannot drift apart.
// A new enumerator needs both its case there and its entry in the header's array, or its name is
// not found here. The match is exact: "rara" is found, "Rara" is not.
template <typename E, std::size_t N>
std::optional<E> valueNamed(const QString &nome, const E (&values)[N])
{
    for (E value : values)
        if (nomeCosmetico(value) == nome)
            return value;
    return std::nullopt;
}

// A required value of one kind: a missing key and a value of another kind
// fail alike, naming the key.
[[noreturn]] void wrongKind(QStringView key)
{
    throw FormatError(u"Campo "_s + key.toString());
}

// Returns a reference, so callers copy the text if it must outlast the map.
const QString &textOf(const JsonMap &map, QStringView key)
{
    const Json &value = map[key];
    if (!value.isText())
        wrongKind(key);
    return value.toText();
}

std::int64_t integerOf(const JsonMap &map, QStringView key)
{
    const Json &value = map[key];
    if (!value.isInteger())
        wrongKind(key);
    return value.toInteger();
}

const JsonMap &mapOf(const JsonMap &map, QStringView key)
{
    const JsonMap *value = map[key].asMap();
    if (!value)
        wrongKind(key);
    return *value;
}

// One value that is not a text fails the whole map, and the error names the outer key rather than
// the entry. An empty object is accepted and gives an empty map.
QMap<QString, QString> textsOf(const JsonMap &map, QStringView key)
{
    QMap<QString, QString> texts;
    for (const JsonEntry &entry : mapOf(map, key)) {
        if (!entry.value.isText())
            wrongKind(key);
        texts.insert(entry.key, entry.value.toText());
    }
    return texts;
}

// An array of texts; absent or null reads as `whenMissing`.
std::optional<QStringList> textListOf(const JsonMap &map, QStringView key, bool required)
{
    const Json &value = map[key];
    // Only an optional key may leave here with nothing. A required one that is missing goes on to
    // the list test and fails like a value of the wrong kind.
    if (value.isMissing() && !required)
        return std::nullopt;
    const JsonList *list = value.asList();
    if (!list)
        wrongKind(key);
    QStringList texts;
    texts.reserve(list->size());
    for (const Json &entry : *list) {
        if (!entry.isText())
            wrongKind(key);
        texts.append(entry.toText());
    }
    return texts;
}

// A size key: decimal digits only, no sign, no blank, within an int.
std::optional<int> sizeKey(const QString &key)
{
    // Nine digits reach at most 999999999, which fits a 32-bit int, so the loop below needs no
    // overflow test. "256" builds up as 2, 25, 256. Leading zeros pass, so "0256" gives the same
    // size as "256".
    if (key.isEmpty() || key.size() > 9)
        return std::nullopt;
    int value = 0;
    for (QChar c : key) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
        value = value * 10 + (c.unicode() - u'0');
    }
    return value;
}

// Compiled once, on first use. The pattern is anchored at both ends, so the whole name must fit:
// "a.0123456789abcdef.webp" passes, while upper case, a "/" or a ":" anywhere fails.
const QRegularExpression &fileNamePattern()
{
    // [0-9] rather than \d: \d takes every script's digits.
    static const QRegularExpression pattern(
        QRegularExpression::anchoredPattern(uR"([a-z0-9][a-z0-9_.-]{0,140}\.[a-f0-9]{16,64}\.(webp|svg))"_s));
    return pattern;
}

} // namespace

QString nomeCosmetico(CosmeticoTipo tipo)
{
    // There is no default case, so a compiler that warns about unhandled enumerators can point
    // here when one is added. A value outside the enumeration gives an empty text.
    switch (tipo) {
    case CosmeticoTipo::moldura:
        return u"moldura"_s;
    case CosmeticoTipo::avatar:
        return u"avatar"_s;
    case CosmeticoTipo::fundo:
        return u"fundo"_s;
    case CosmeticoTipo::efeito:
        return u"efeito"_s;
    }
    return {};
}

QString nomeCosmetico(CosmeticoRaridade raridade)
{
    switch (raridade) {
    case CosmeticoRaridade::comum:
        return u"comum"_s;
    case CosmeticoRaridade::rara:
        return u"rara"_s;
    case CosmeticoRaridade::epica:
        return u"epica"_s;
    case CosmeticoRaridade::lendaria:
        return u"lendaria"_s;
    }
    return {};
}

QString nomeCosmetico(CosmeticoMovimento movimento)
{
    switch (movimento) {
    case CosmeticoMovimento::rotacao:
        return u"rotacao"_s;
    case CosmeticoMovimento::pulso:
        return u"pulso"_s;
    case CosmeticoMovimento::flutuar:
        return u"flutuar"_s;
    }
    return {};
}

QString textoCosmetico(CosmeticoTipo tipo)
{
    return u"CosmeticoTipo."_s + nomeCosmetico(tipo);
}

QString textoCosmetico(CosmeticoRaridade raridade)
{
    return u"CosmeticoRaridade."_s + nomeCosmetico(raridade);
}

QString textoCosmetico(CosmeticoMovimento movimento)
{
    return u"CosmeticoMovimento."_s + nomeCosmetico(movimento);
}

std::optional<CosmeticoTipo> tipoCosmeticoDe(const QString &nome)
{
    return valueNamed(nome, cosmeticoTipos);
}

std::optional<CosmeticoRaridade> raridadeCosmeticaDe(const QString &nome)
{
    return valueNamed(nome, cosmeticoRaridades);
}

std::optional<CosmeticoMovimento> movimentoCosmeticoDe(const QString &nome)
{
    return valueNamed(nome, cosmeticoMovimentos);
}

CosmeticoEdicao::CosmeticoEdicao(QString versao, QList<std::pair<QString, qint64>> facetas)
    : _versao(std::move(versao)),
      _facetas(std::move(facetas))
{}

// Walks the list in feed order, so the first entry wins if a key is repeated. A listed facet with
// a count of 0 returns 0, which differs from the nothing of an unlisted one.
std::optional<qint64> CosmeticoEdicao::contagem(const QString &faceta) const
{
    for (const auto &[key, count] : _facetas)
        if (key == faceta)
            return count;
    return std::nullopt;
}

CosmeticoMidia::CosmeticoMidia(int largura, int altura, QUrl uri)
    : _largura(largura),
      _altura(altura),
      _uri(std::move(uri))
{}

// `midiaBase` must end in "/": resolving replaces whatever follows the base's last slash, so a
// folder without it would lose its own last segment.
QUrl CosmeticoMidia::midiaUri(const QUrl &midiaBase, const QString &arquivo)
{
    if (!fileNamePattern().match(arquivo).hasMatch())
        throw FormatError("Arquivo");
    // The pattern leaves no character that could climb out of the folder
    // or start a scheme: the name always resolves inside it.
    return midiaBase.resolved(QUrl(arquivo));
}

CosmeticoMidia CosmeticoMidia::deJson(const JsonMap &map, const QUrl &midiaBase)
{
    // Errors come in a fixed order: the kind of the two sizes, then the file, then the range of
    // the sizes.
    const Json &largura = map[u"largura"];
    const Json &altura = map[u"altura"];
    if (!largura.isInteger())
        wrongKind(u"largura");
    if (!altura.isInteger())
        wrongKind(u"altura");
    // The file first: a bad name says "Arquivo" even when the sizes are bad
    // too.
    QUrl uri = midiaUri(midiaBase, textOf(map, u"arquivo"));
    // The range is tested on the 64-bit values, before the casts to int. Narrowing first could let
    // 4294967297 through as 1.
    const auto inRange = [](std::int64_t value) { return value >= 1 && value <= 1024; };
    if (!inRange(largura.toInteger()) || !inRange(altura.toInteger()))
        throw FormatError("Dimensões de mídia");
    return CosmeticoMidia(int(largura.toInteger()), int(altura.toInteger()), std::move(uri));
}

QString CosmeticoItem::nome(const QString &idioma) const
{
    // "pt-BR" becomes "pt-br" and then "pt". The map's keys are compared as the feed wrote them,
    // so a name stored under "pt-BR" is never picked by its code.
    QString code = idioma.toLower();
    const qsizetype cut = code.indexOf(QRegularExpression(u"[-_]"_s));
    if (cut >= 0)
        code.truncate(cut);
    if (const auto found = _d->nomes.constFind(code); found != _d->nomes.cend())
        return *found;
    if (const auto english = _d->nomes.constFind(u"en"_s); english != _d->nomes.cend())
        return *english;
    return _d->id;
}

// The returned reference points into the shared data and stays valid while some copy of this item
// lives. With WebP sizes 256 and 512, a request for 300 gives 512, one for 2000 gives 512 as the
// largest, and one for 128 gives the preview. The map's key is what is compared, not the picture's
// own width.
const CosmeticoMidia &CosmeticoItem::imagem(int pixels) const
{
    if (pixels <= 128)
        return _d->previa;
    // QMap keeps its keys in order: the walk goes smallest first.
    const CosmeticoMidia *largest = nullptr;
    for (auto it = _d->tamanhos.cbegin(); it != _d->tamanhos.cend(); ++it) {
        if (!it->uri().path().endsWith(u".webp"))
            continue;
        if (it.key() >= pixels)
            return *it;
        // Overwritten at every size that is too small; because keys ascend, it ends as the largest
        // WebP.
        largest = &*it;
    }
    if (largest)
        return *largest;
    return _d->visual ? *_d->visual : _d->previa;
}

bool CosmeticoItem::operator==(const CosmeticoItem &other) const
{
    // Copies of one item share their data and compare equal at once; items read separately are
    // compared field by field.
    return _d == other._d || *_d == *other._d;
}

CosmeticoItem CosmeticoItem::deJson(const JsonMap &map, const QUrl &midiaBase)
{
    QString id = textOf(map, u"id");
    const std::optional<CosmeticoTipo> tipo = tipoCosmeticoDe(textOf(map, u"tipo"));
    if (!tipo)
        wrongKind(u"tipo");
    const std::optional<CosmeticoRaridade> raridade = raridadeCosmeticaDe(textOf(map, u"raridade"));
    if (!raridade)
        wrongKind(u"raridade");
    CosmeticoMidia previa = CosmeticoMidia::deJson(mapOf(map, u"previa"), midiaBase);
    std::optional<CosmeticoMidia> visual;
    if (!map[u"visual"].isMissing())
        visual = CosmeticoMidia::deJson(mapOf(map, u"visual"), midiaBase);
    QMap<int, CosmeticoMidia> tamanhos;
    for (const JsonEntry &entry : mapOf(map, u"tamanhos")) {
        const std::optional<int> size = sizeKey(entry.key);
        const JsonMap *media = entry.value.asMap();
        if (!size || !media)
            wrongKind(u"tamanhos");
        // Keys that read as the same number overwrite each other, and the last one stays.
        tamanhos.insert(*size, CosmeticoMidia::deJson(*media, midiaBase));
    }
    QMap<QString, QString> licenca = textsOf(map, u"licenca");
    std::optional<QString> exclusivoDe;
    if (!map[u"exclusivo_de"].isMissing())
        exclusivoDe = textOf(map, u"exclusivo_de");
    QStringList produtos = textListOf(map, u"produtos", false).value_or(QStringList());
    // Checked, not kept.
    textListOf(map, u"tags", true);
    std::optional<CosmeticoMovimento> movimento;
    // The default stands both when there is no animation and when the animation gives no duration.
    Milliseconds duracao = duracaoPadrao;
    if (!map[u"animacao"].isMissing()) {
        const JsonMap &animacao = mapOf(map, u"animacao");
        movimento = movimentoCosmeticoDe(textOf(animacao, u"tipo"));
        // An unknown movement name is reported as "animacao", while a missing or non-text name is
        // reported by textOf as "tipo".
        if (!movimento)
            wrongKind(u"animacao");
        // A duration out of bounds is pulled in rather than refused: 500 becomes 1200 and 20000
        // becomes 16000. A value that is not an integer still throws.
        if (!animacao[u"duracao_ms"].isMissing())
            duracao = Milliseconds(std::clamp<std::int64_t>(integerOf(animacao, u"duracao_ms"), duracaoMinima.count(),
                                                            duracaoMaxima.count()));
    }
    QMap<QString, QString> nomes = textsOf(map, u"nomes");
    // The values are matched to the fields by position, so this order must follow the declaration
    // of Dados. `licenca` and `nomes` have the same type, and swapping them would still compile.
    Dados dados{std::move(id),
                *tipo,
                *raridade,
                std::move(previa),
                std::move(visual),
                std::move(tamanhos),
                std::move(licenca),
                std::move(exclusivoDe),
                std::move(produtos),
                movimento,
                duracao,
                std::move(nomes)};
    return CosmeticoItem(std::make_shared<const Dados>(std::move(dados)));
}

// Each construction makes its own data block, so two pages built from equal items are not the same
// under isSameAs.
CosmeticoPagina::CosmeticoPagina(QList<CosmeticoItem> itens, std::optional<int> proxima)
    : _d(std::make_shared<const Dados>(Dados{std::move(itens), proxima}))
{}

const CosmeticoPagina &CosmeticoPagina::vazia()
{
    // Built once and then copied by callers; the copies share the block, which is how isSameAs
    // recognises the empty page. The private default constructor leaves the pointer null, so it
    // must be filled before the page is handed out.
    static const CosmeticoPagina empty = [] {
        CosmeticoPagina page;
        page._d = std::make_shared<const Dados>();
        return page;
    }();
    return empty;
}

} // namespace plimor
