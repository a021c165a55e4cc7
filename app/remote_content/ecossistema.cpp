/*
 * Turns a JSON brands feed into checked brands, links and company details, and keeps the last good
 * copy in the preferences. EcossistemaFonte::carregarRapido parses the stored text, while
 * atualizar fetches, parses and then stores; both go through EcossistemaDados::analisar, so stored
 * text is checked again on each load. While parsing, a helper that returns nothing costs one
 * field, link or brand, whereas FeedInvalido gives up the whole document. The two preference keys,
 * one for the text and one for the time it was stored, are the state the two loaders share. The
 * built-in snapshot and description table fill gaps in the parsed data.
 */
#include "remote_content/ecossistema.h"

#include "core/async/async.h"
#include "core/build_constants.h"
#include "data/preferences/preference_store.h"
#include "remote_content/busca_publica.h"

#include <QRegularExpression>
#include <QSet>
#include <QStringDecoder>
#include <QUrl>

#include <stdexcept>

using namespace Qt::StringLiterals;

namespace plimor {

namespace {

// A value of a kind the feed's rules do not allow where a structure stands.
struct FeedInvalido : std::runtime_error {
    FeedInvalido() : std::runtime_error("invalid brands feed") {}
};

// Counted in UTF-16 units, as QString::size() does, not in visible characters.
constexpr qsizetype limiteTexto = 160;

// Gives nothing for a value that is not text or is blank after trimming, so callers never receive
// an empty string. With `cortar` false the trimmed text comes back at full length.
std::optional<QString> texto(const Json &value, bool cortar = true)
{
    if (!value.isText())
        return std::nullopt;
    QString limpo = value.toText().trimmed();
    if (limpo.isEmpty())
        return std::nullopt;
    if (cortar && limpo.size() > limiteTexto)
        limpo.truncate(limiteTexto);
    return limpo;
}

// Accepts absolute https addresses whose host has a dot, so "http" and a bare host such as
// "localhost" are refused. QUrl serves as the check alone: the caller gets the trimmed text as
// written, not QUrl's normalized form.
std::optional<QString> endereco(const Json &value)
{
    std::optional<QString> escrito = texto(value);
    if (!escrito)
        return std::nullopt;
    const QUrl url(*escrito, QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != u"https" || !url.host().contains(u'.'))
        return std::nullopt;
    return escrito;
}

// The first of `nomes` that stands in `objeto` (any value but a missing one).
const Json &primeiro(const JsonMap &objeto, std::initializer_list<QStringView> nomes)
{
    for (QStringView nome : nomes)
        if (!objeto.value(nome).isMissing())
            return objeto.value(nome);
    return Json::absent();
}

// The first of `nomes` whose value is a text that is not blank: a number
// or a blank text under the first name counts as missing, so the next name
// stands in.
const Json &primeiroTextual(const JsonMap &objeto, std::initializer_list<QStringView> nomes)
{
    for (QStringView nome : nomes)
        if (texto(objeto.value(nome), false))
            return objeto.value(nome);
    return Json::absent();
}

std::optional<QString> primeiroTexto(const JsonMap &objeto, std::initializer_list<QStringView> nomes)
{
    // The choice of name ignores length; the cut to `limiteTexto` happens here, on the chosen
    // value.
    return texto(primeiroTextual(objeto, nomes));
}

// Reads links in either of two shapes: an object from network name to address, or a list of
// objects that each carry a name and an address. A missing value is an empty list, and an entry
// without a usable name or address is dropped, but any other kind of value throws and so rejects
// the whole feed.
QList<EcossistemaRede> redesDe(const Json &value)
{
    QList<EcossistemaRede> redes;
    if (value.isMissing())
        return redes;
    if (const JsonMap *mapa = value.asMap()) {
        for (const JsonEntry &entrada : *mapa) {
            const JsonMap *interno = entrada.value.asMap();
            // The value under a network's name may be the address itself or an object holding it
            // under "url".
            const std::optional<QString> url = endereco(interno ? interno->value(u"url") : entrada.value);
            // The key is wrapped as a Json text so that it gets the same trimming, blank check and
            // cut as a name from the list shape.
            const std::optional<QString> nome = texto(Json(entrada.key));
            if (nome && url)
                redes.append({*nome, *url});
        }
        return redes;
    }
    const JsonList *lista = value.asList();
    if (!lista)
        throw FeedInvalido();
    for (const Json &elemento : *lista) {
        const JsonMap *objeto = elemento.asMap();
        if (!objeto)
            continue;
        const std::optional<QString> nome = primeiroTexto(*objeto, {u"nome", u"name", u"rede"});
        const std::optional<QString> url = endereco(primeiroTextual(*objeto, {u"url", u"link"}));
        if (nome && url)
            redes.append({*nome, *url});
    }
    return redes;
}

// No `logos` object or no such variant means no logo, but a variant that is not an object throws.
// "png" wins over "webp" by being a text that is not blank; if that text then fails the address
// check, "webp" is not tried.
std::optional<QString> logoDe(const JsonMap *logos, QStringView variante)
{
    if (!logos)
        return std::nullopt;
    const Json &value = logos->value(variante);
    if (value.isMissing())
        return std::nullopt;
    const JsonMap *formatos = value.asMap();
    if (!formatos)
        throw FeedInvalido();
    return endereco(primeiroTextual(*formatos, {u"png", u"webp"}));
}

std::optional<quint32> corDe(const Json &value)
{
    static const QRegularExpression hexa(u"^#[0-9a-fA-F]{6}$"_s);
    const std::optional<QString> escrita = texto(value);
    if (!escrita || !hexa.match(*escrita).hasMatch())
        return std::nullopt;
    // The pattern has already ensured six hex digits, so the conversion cannot fail. "#1A2B3C"
    // gives 0x1A2B3C, and the OR sets the alpha byte: 0xFF1A2B3C.
    return quint32(0xFF000000u | escrita->mid(1).toUInt(nullptr, 16));
}

// Returns nothing for a brand to leave out (no name, no valid address, or switched off) and throws
// FeedInvalido when its logos or links are of the wrong kind, which ends the parsing of the whole
// feed.
std::optional<EcossistemaMarca> marcaDe(const JsonMap &objeto)
{
    EcossistemaMarca marca;
    const std::optional<QString> nome = primeiroTexto(objeto, {u"nome", u"name", u"titulo"});
    const std::optional<QString> url = endereco(primeiroTextual(objeto, {u"url", u"site", u"link"}));
    if (!nome || !url)
        return std::nullopt;
    marca.nome = *nome;
    marca.url = *url;
    // Without an id of its own a brand takes its lower-cased name, so "Wendax Studio" becomes
    // "wendax studio". An id from the feed keeps its case.
    marca.id = primeiroTexto(objeto, {u"id", u"key", u"slug"}).value_or(nome->toLower());
    // An explicit false is needed to hide a brand; a missing flag keeps it. As this stands before
    // the logos and links are read, a malformed value there in a hidden brand does not reject the
    // feed.
    if (objeto.value(u"ativo").isFalse() || objeto.value(u"active").isFalse())
        return std::nullopt;
    // Chosen by presence, not by being text, because a description may also be an object from
    // language to line. A plain text is stored uncut as the Portuguese one, and any other kind
    // leaves `textos` empty, which lets texto() turn to the built-in table.
    const Json &descricao = primeiro(objeto, {u"descricao", u"description", u"slogan"});
    if (const JsonMap *porIdioma = descricao.asMap()) {
        for (const JsonEntry &entrada : *porIdioma)
            if (const std::optional<QString> linha = texto(entrada.value))
                marca.textos.insert(entrada.key, *linha);
    } else if (const std::optional<QString> linha = texto(descricao, false)) {
        marca.textos.insert(u"pt"_s, *linha);
    }
    const Json &logos = objeto.value(u"logos");
    const JsonMap *logosMapa = logos.asMap();
    if (!logos.isMissing() && !logosMapa)
        throw FeedInvalido();
    marca.logoCor = logoDe(logosMapa, u"cor");
    // The flat names are consulted when the "cor" variant is missing. A variant that is there but
    // holds no usable address leaves the brand without this logo.
    if (!logosMapa || logosMapa->value(u"cor").isMissing())
        marca.logoCor = endereco(primeiroTextual(objeto, {u"logo_cor", u"logo", u"logo_url", u"icone"}));
    marca.logoBranco = logoDe(logosMapa, u"branco");
    if (!logosMapa || logosMapa->value(u"branco").isMissing())
        marca.logoBranco = endereco(objeto.value(u"logo_branco"));
    marca.cor = corDe(primeiroTextual(objeto, {u"cor", u"accent"}));
    marca.redes = redesDe(objeto.value(u"redes"));
    return marca;
}

QMap<QString, QString> tresIdiomas(const char16_t *pt, const char16_t *en, const char16_t *ja)
{
    return {{u"pt"_s, QString::fromUtf16(pt)}, {u"en"_s, QString::fromUtf16(en)}, {u"ja"_s, QString::fromUtf16(ja)}};
}

} // namespace

std::optional<QString> EcossistemaMarca::texto(const QString &idioma) const
{
    // The conditional yields a temporary map, which the const reference keeps alive until the
    // function returns. The table is used only if `textos` is empty: a brand with just an English
    // text, asked for Japanese, gives nothing rather than the table's line.
    const QMap<QString, QString> &fonte = textos.isEmpty() ? ecossistemaDescricoes().value(id) : textos;
    if (const auto found = fonte.constFind(idioma); found != fonte.constEnd())
        return *found;
    if (const auto pt = fonte.constFind(u"pt"_s); pt != fonte.constEnd())
        return *pt;
    return std::nullopt;
}

std::optional<EcossistemaDados> EcossistemaDados::analisar(const QString &texto)
{
    // Text that is not JSON ends as none here; the rules on the document's shape are applied by
    // the other overload.
    try {
        return analisar(decodeJson(texto.toUtf8()));
    } catch (const JsonDecodeError &) {
        return std::nullopt;
    }
}

std::optional<EcossistemaDados> EcossistemaDados::analisar(const Json &documento)
{
    const JsonMap *raiz = documento.asMap();
    if (!raiz)
        return std::nullopt;
    try {
        const JsonList *lista = nullptr;
        // Takes the first name that holds a list, so a "marcas" that is an object does not stop
        // "items" from being used.
        for (QStringView nome : {u"marcas", u"items", u"produtos", u"brands"})
            if ((lista = raiz->value(nome).asList()))
                break;
        if (!lista)
            return std::nullopt;
        EcossistemaDados dados;
        QSet<QString> ids;
        for (const Json &elemento : *lista) {
            const JsonMap *objeto = elemento.asMap();
            if (!objeto)
                continue;
            std::optional<EcossistemaMarca> marca = marcaDe(*objeto);
            // The first brand with an id wins and later ones are dropped. The comparison is exact,
            // so ids differing in case are two brands.
            if (!marca || ids.contains(marca->id))
                continue;
            ids.insert(marca->id);
            dados.marcas.append(std::move(*marca));
        }
        if (dados.marcas.isEmpty())
            return std::nullopt;
        const JsonMap *empresa = primeiro(*raiz, {u"empresa", u"company"}).asMap();
        const JsonMap vazia;
        // A missing company, or one that is not an object, is read as an empty object, so the
        // snapshot's values stand in below. `vazia` has to live as long as this reference.
        const JsonMap &companhia = empresa ? *empresa : vazia;
        dados.razaoSocial =
            primeiroTexto(companhia, {u"razao_social", u"razao", u"nome"}).value_or(ecossistemaRetrato().razaoSocial);
        dados.cnpj = plimor::texto(companhia.value(u"cnpj")).value_or(ecossistemaRetrato().cnpj);
        dados.redes = redesDe(primeiro(*raiz, {u"redes", u"social"}));
        return dados;
    } catch (const FeedInvalido &) {
        return std::nullopt;
    }
}

// Known networks get their own spelling whatever the case, so "LINKEDIN" gives "LinkedIn". Any
// other name just has its first letter raised: "forum" gives "Forum".
QString EcossistemaDados::_nomeRede(const QString &nome)
{
    static const QMap<QString, QString> nomes = {
        {u"instagram"_s, u"Instagram"_s}, {u"facebook"_s, u"Facebook"_s}, {u"linkedin"_s, u"LinkedIn"_s},
        {u"whatsapp"_s, u"WhatsApp"_s},   {u"youtube"_s, u"YouTube"_s},   {u"tiktok"_s, u"TikTok"_s},
    };
    if (const auto found = nomes.constFind(nome.toLower()); found != nomes.constEnd())
        return *found;
    return nome.isEmpty() ? nome : nome.left(1).toUpper() + nome.mid(1);
}

QList<QPair<QString, QString>> EcossistemaDados::todasRedes() const
{
    QList<QPair<QString, QString>> todas;
    QSet<QString> vistos;
    // Addresses are compared as exact text. Since the company's links are added first, an address
    // it shares with a brand keeps the label without the suffix; a brand's own link reads like
    // "Instagram · Plimor".
    const auto juntar = [&](const EcossistemaRede &rede, const QString &sufixo) {
        if (vistos.contains(rede.url))
            return;
        vistos.insert(rede.url);
        todas.append({_nomeRede(rede.nome) + sufixo, rede.url});
    };
    for (const EcossistemaRede &rede : redes)
        juntar(rede, QString());
    for (const EcossistemaMarca &marca : marcas)
        for (const EcossistemaRede &rede : marca.redes)
            juntar(rede, u" · "_s + marca.nome);
    return todas;
}

// Built on the first call and kept until the program ends, so the reference may be held. The
// brands carry no texts: their ids must match the keys of ecossistemaDescricoes(), or their
// descriptions vanish. analisar also takes the company's name and number from here when the feed
// lacks them.
const EcossistemaDados &ecossistemaRetrato()
{
    // The company's own social profiles and registration number stay empty
    // until the maker gives the real ones: an invented address would send
    // people somewhere nobody answers for.
    static const EcossistemaDados retrato{
        {
            EcossistemaMarca{u"plimor"_s, u"Plimor"_s, u"https://"_s + build::webHost + u'/', {}, {}, {}, {}, {}},
            EcossistemaMarca{u"wendax"_s, u"Wendax"_s, u"https://"_s + build::makerDomain + u'/', {}, {}, {}, {}, {}},
            EcossistemaMarca{
                u"studio"_s, u"Wendax Studio"_s, u"https://"_s + build::makerExcludedHost + u'/', {}, {}, {}, {}, {}},
            EcossistemaMarca{
                u"tarmelio"_s, u"Tarmelio"_s, u"https://"_s + build::makerDeveloperDomain + u'/', {}, {}, {}, {}, {}},
        },
        {},
        u"Wendax"_s,
        QString(),
    };
    return retrato;
}

const QMap<QString, QMap<QString, QString>> &ecossistemaDescricoes()
{
    static const QMap<QString, QMap<QString, QString>> descricoes = {
        {u"plimor"_s,
         tresIdiomas(u"Comunidades, conversas, voz e lives.", u"Communities, chat, voice and live streams.",
                     u"コミュニティ、チャット、ボイス、ライブ配信。")},
        {u"wendax"_s,
         tresIdiomas(u"A empresa por trás do Plimor.", u"The company behind Plimor.", u"Plimorを手がける会社です。")},
        {u"studio"_s, tresIdiomas(u"Criação de jogos e experiências.", u"Games and interactive experiences.",
                                  u"ゲームとインタラクティブ体験の制作。")},
        {u"tarmelio"_s,
         tresIdiomas(u"Ferramentas para desenvolvedores.", u"Tools for developers.", u"開発者向けのツール。")},
    };
    return descricoes;
}

QString rotuloEcossistema(const QString &rotulo, const QString &idioma)
{
    static const QMap<QString, QMap<QString, QString>> rotulos = {
        {u"pt"_s, {{u"titulo"_s, u"Ecossistema Wendax"_s}, {u"redes"_s, u"Redes"_s}}},
        {u"en"_s, {{u"titulo"_s, u"Wendax ecosystem"_s}, {u"redes"_s, u"Social"_s}}},
        {u"ja"_s, {{u"titulo"_s, u"Wendax エコシステム"_s}, {u"redes"_s, u"SNS"_s}}},
    };
    // An unknown language falls back to English, unlike brand descriptions, which fall back to
    // Portuguese. An unknown label gives an empty string.
    return rotulos.value(rotulos.contains(idioma) ? idioma : u"en"_s).value(rotulo);
}

QString ecossistemaHost()
{
    // The macro must expand to a string literal, as QStringLiteral does not take a run-time value.
    return QStringLiteral(PLIMOR_BRANDS_FEED_HOST);
}

// The clock is kept by pointer, both in the source and in its fetcher, so it must outlive the
// source and every copy of it.
EcossistemaFonte EcossistemaFonte::padrao(const QString &origem, Clock &clock)
{
    EcossistemaFonte fonte;
    fonte.url = (origem.isEmpty() ? u"https://"_s + ecossistemaHost() : origem) + u"/marcas.json"_s;
    fonte.clock = &clock;
    fonte.buscar = [relogio = &clock](QString url, Milliseconds limite, qint64 limiteBytes) -> QCoro::Task<Resposta> {
        const RespostaPublica publica = co_await buscarPublico(url, limite, limiteBytes, "application/json", relogio);
        Resposta resposta;
        resposta.status = publica.status;
        resposta.corpo = publica.corpo;
        co_return resposta;
    };
    return fonte;
}

// Age is not looked at: a stored copy older than `validade` is still returned, and atualizar
// decides whether to replace it.
QCoro::Task<std::optional<EcossistemaDados>> EcossistemaFonte::carregarRapido(PreferenceStore &preferencias) const
{
    const std::optional<QString> guardado = preferencias.text(chaveFeed);
    if (!guardado)
        co_return std::nullopt;
    co_return EcossistemaDados::analisar(*guardado);
}

QCoro::Task<std::optional<EcossistemaDados>> EcossistemaFonte::atualizar(PreferenceStore &preferencias) const
{
    // The coroutine works on its own copy, so the source may be destroyed while the fetch is
    // pending. `preferencias` is still a reference and must last until the task ends.
    const EcossistemaFonte fonte = *this;
    const qint64 quando = preferencias.integer(chaveQuando).value_or(0);
    // With the default `validade` of 21,600,000 ms, a copy stored at 1,000,000 is fetched again
    // from 22,600,000 on. The text must exist too: a time alone does not count as a stored copy.
    if (fonte.clock->nowMs() - quando < fonte.validade.count() && preferencias.text(chaveFeed))
        co_return std::nullopt;
    if (!fonte.buscar)
        co_return std::nullopt;
    Resposta resposta;
    try {
        // The limit is given to the fetcher and also enforced around it, because `buscar` can be
        // replaced by one that does not keep to it. Any failure becomes none and leaves the stored
        // copy untouched.
        resposta = co_await withTimeout(fonte.buscar(fonte.url, fonte.tempoLimite, limiteBytes), fonte.tempoLimite,
                                        *fonte.clock);
    } catch (...) {
        co_return std::nullopt;
    }
    if (resposta.status != 200 || resposta.corpo.size() > limiteBytes)
        co_return std::nullopt;
    // Stateless makes a character cut off at the end of the body an error, instead of being held
    // back for a next piece.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // decode() converts lazily, when its result is turned into a QString, so hasError() is
    // meaningful only after this assignment.
    const QString texto = utf8.decode(resposta.corpo);
    if (utf8.hasError())
        co_return std::nullopt;
    std::optional<EcossistemaDados> dados = EcossistemaDados::analisar(texto);
    // A rejected document is not stored and the old time stays, so the next call may fetch again.
    if (!dados)
        co_return std::nullopt;
    try {
        // The text goes before the time. If writing it throws, the old time remains and the next
        // call can fetch again; the other order could mark an outdated text as fresh.
        co_await preferencias.setText(chaveFeed, texto);
        co_await preferencias.setInteger(chaveQuando, fonte.clock->nowMs());
    } catch (...) {
        // Shown anyway; the next footer asks again.
    }
    co_return dados;
}

} // namespace plimor
