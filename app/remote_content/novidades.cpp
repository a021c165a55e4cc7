/*
 * Reads the what's-new notes from JSON and answers questions about a single note: its key, its
 * platforms, its text in a language. lerNovidades recognises the form of the document and gives
 * each entry to novidadeDoFeed or novidadeDoHistory; both start from comum and end in aceita,
 * which drops entries that cannot be shown. A bad entry is skipped or refused alone, but a
 * document without a list, or a text member of the wrong type, throws and gives no notes at all.
 * compararVersoes orders versions by their numbers.
 */
#include "remote_content/novidades.h"

#include "core/build_constants.h"
#include "core/json/readers.h"

#include <QRegularExpression>

#include <stdexcept>

using namespace Qt::StringLiterals;

namespace plimor {

// Every language of idiomasNovidades must have a complete text; further languages in the note do
// not matter.
bool Novidade::completa() const
{
    for (const QString &idioma : idiomasNovidades) {
        const auto found = textos.constFind(idioma);
        if (found == textos.constEnd() || !found->completo())
            return false;
    }
    return true;
}

// The "srv:" prefix keeps a service message apart from a release: an id "1.4.0" gives "srv:1.4.0",
// the release of that number just "1.4.0".
QString Novidade::chave() const
{
    if (doServidor())
        return u"srv:"_s + (id ? *id : versao);
    return versao;
}

// No platform list means every platform, while an empty list means none. plataformasDe stores the
// names in lower case, so the argument has to be lower case too.
bool Novidade::valeEm(const QString &plataforma) const
{
    return !plataformas || plataformas->contains(plataforma);
}

// A half-filled translation is passed over for Portuguese, which is taken even when incomplete;
// without Portuguese, any text the note has is better than none.
TextoNovidade Novidade::texto(const QString &idioma) const
{
    if (const auto found = textos.constFind(idioma); found != textos.constEnd() && found->completo())
        return *found;
    if (const auto pt = textos.constFind(u"pt"_s); pt != textos.constEnd())
        return *pt;
    return textos.isEmpty() ? TextoNovidade{} : textos.first();
}

Novidade Novidade::comImagemLocal(const QString &local, bool preferir) const
{
    Novidade copia = *this;
    copia.imagemLocal = local;
    // An empty local path never wipes the note's own image, even when local images are preferred.
    if (preferir && !local.isEmpty())
        copia.imagem = local;
    return copia;
}

namespace {

// The numbers of a version, build left out: "1.4.0-beta+27" gives 1, 4, 0, 0. A piece that is not
// a number counts as 0, so "1.4.0-beta" compares equal to "1.4.0".
QList<qint64> pedacos(const QString &versao)
{
    const QString semBuild = versao.section(u'+', 0, 0);
    QList<qint64> lista;
    for (const QString &pedaco : semBuild.split(QRegularExpression(u"[.-]"_s))) {
        bool ok = false;
        const qint64 numero = pedaco.toLongLong(&ok, 10);
        lista.append(ok && numero >= 0 && !pedaco.startsWith(u'+') ? numero : 0);
    }
    return lista;
}

// The trimmed text form of a value; none for a missing one.
std::optional<QString> textoDe(const Json &value)
{
    if (value.isMissing())
        return std::nullopt;
    // A text of blanks only counts as absent, so the callers' fallbacks apply to it as well.
    const QString texto = string(value).trimmed();
    if (texto.isEmpty())
        return std::nullopt;
    return texto;
}

// A member that must hold an object when it is there: anything else but
// null makes the document unreadable.
const JsonMap *mapaOuNada(const JsonMap &objeto, QStringView nome)
{
    const Json &value = objeto.value(nome);
    if (value.isMissing())
        return nullptr;
    if (const JsonMap *map = value.asMap())
        return map;
    throw std::runtime_error("a text member is neither an object nor null");
}

// None and an empty list must stay apart, because valeEm reads them as opposites.
std::optional<QStringList> plataformasDe(const Json &value)
{
    const JsonList *lista = value.asList();
    if (!lista)
        return std::nullopt;
    QStringList nomes;
    for (const Json &nome : *lista)
        nomes.append(string(nome).toLower());
    return nomes;
}

// Blank entries are dropped, and a value that is not a list gives no items instead of an error.
QStringList itensDe(const Json &value)
{
    QStringList itens;
    if (const JsonList *lista = value.asList())
        for (const Json &item : *lista)
            if (const std::optional<QString> texto = textoDe(item))
                itens.append(*texto);
    return itens;
}

// The fields both forms share.
Novidade comum(const JsonMap &objeto)
{
    Novidade nota;
    nota.tipo = textoDe(objeto[u"tipo"]);
    nota.id = textoDe(objeto[u"id"]);
    nota.noAr = textoDe(objeto[u"noAr"]);
    nota.imagem = textoDe(objeto[u"imagem"]).value_or(QString());
    nota.plataformas = plataformasDe(objeto[u"plataformas"]);
    return nota;
}

// A note needs at least one text, and a version too unless it is a service message, which can be
// told by its id.
std::optional<Novidade> aceita(Novidade nota)
{
    if (nota.textos.isEmpty())
        return std::nullopt;
    if (nota.versao.isEmpty() && !nota.doServidor())
        return std::nullopt;
    return nota;
}

} // namespace

// The shorter version is filled up with zeros, so "1.4" equals "1.4.0". Pieces compare as numbers,
// which puts "1.10" after "1.9".
int compararVersoes(const QString &a, const QString &b)
{
    const QList<qint64> x = pedacos(a), y = pedacos(b);
    for (qsizetype i = 0; i < std::max(x.size(), y.size()); ++i) {
        const qint64 p = i < x.size() ? x[i] : 0, q = i < y.size() ? y[i] : 0;
        if (p != q)
            return p < q ? -1 : 1;
    }
    return 0;
}

QString versaoDoCliente()
{
    return build::clientVersion.section(u'+', 0, 0);
}

std::optional<Novidade> novidadeDoHistory(const JsonMap &objeto)
{
    Novidade nota = comum(objeto);
    // Without a version of its own, the note takes the one in "noAr".
    nota.versao = textoDe(objeto[u"version"]).value_or(nota.noAr.value_or(QString()));
    // The build may be written as a number or as text, so 27 and " 27 " both give 27; text that is
    // no integer leaves the field at its default.
    const Json &build = objeto[u"build"];
    if (build.isInteger())
        nota.build = build.toInteger();
    else if (build.isText())
        if (const std::optional<std::int64_t> numero = integerText(build.toText().trimmed()))
            nota.build = *numero;
    nota.publicadoEm = date(objeto[u"publishedAt"]);
    const JsonMap *titulos = mapaOuNada(objeto, u"titles");
    const JsonMap *frases = mapaOuNada(objeto, u"frases");
    const JsonMap *mudancas = mapaOuNada(objeto, u"changesByLanguage");
    // The union of the languages in the three maps, since a language may have a title in one and
    // no changes in another.
    QStringList idiomas;
    for (const JsonMap *mapa : {titulos, frases, mudancas})
        if (mapa)
            for (const QString &idioma : mapa->keys())
                if (!idiomas.contains(idioma))
                    idiomas.append(idioma);
    // Portuguese is always tried, because the plain "title", "frase" and "changes" members hold
    // its texts even when no map names it.
    if (!idiomas.contains(u"pt"_s))
        idiomas.prepend(u"pt"_s);
    for (const QString &idioma : idiomas) {
        const bool pt = idioma == u"pt";
        TextoNovidade texto;
        // A map entry wins over the plain member even when it is blank. Only Portuguese falls back
        // to the plain one: with "title" set and "titles" holding just "en", "pt" gets the former
        // and "en" its own.
        if (titulos && titulos->contains(idioma))
            texto.titulo = textoDe(titulos->value(idioma)).value_or(QString());
        else if (pt)
            texto.titulo = textoDe(objeto[u"title"]).value_or(QString());
        if (frases && frases->contains(idioma))
            texto.frase = textoDe(frases->value(idioma)).value_or(QString());
        else if (pt)
            texto.frase = textoDe(objeto[u"frase"]).value_or(QString());
        if (mudancas && mudancas->contains(idioma))
            texto.itens = itensDe(mudancas->value(idioma));
        else if (pt)
            texto.itens = itensDe(objeto.contains(u"changes") ? objeto[u"changes"] : objeto[u"notes"]);
        // A language with nothing to show is left out, so that a note with no text in any language
        // is refused by aceita.
        if (!texto.titulo.isEmpty() || !texto.frase.isEmpty() || !texto.itens.isEmpty())
            nota.textos.insert(idioma, texto);
    }
    return aceita(std::move(nota));
}

// The feed keeps all texts of a language in one object, and only the languages of idiomasNovidades
// are read. A language whose value is no object is skipped, while "textos" itself being something
// else throws.
std::optional<Novidade> novidadeDoFeed(const JsonMap &objeto)
{
    Novidade nota = comum(objeto);
    nota.versao = textoDe(objeto[u"versao"]).value_or(nota.noAr.value_or(QString()));
    if (objeto[u"build"].isInteger())
        nota.build = objeto[u"build"].toInteger();
    nota.publicadoEm = date(objeto[u"publicado_em"]);
    if (const JsonMap *textos = mapaOuNada(objeto, u"textos")) {
        for (const QString &idioma : idiomasNovidades) {
            const JsonMap *texto = textos->value(idioma).asMap();
            if (!texto)
                continue;
            nota.textos.insert(idioma, TextoNovidade{textoDe(texto->value(u"titulo")).value_or(QString()),
                                                     textoDe(texto->value(u"frase")).value_or(QString()),
                                                     itensDe(texto->value(u"itens"))});
        }
    }
    return aceita(std::move(nota));
}

// An object with "versoes" is the feed, one with "releases" or a bare array is the history;
// "versoes" wins when both are there. The notes keep the order of the document.
QList<Novidade> lerNovidades(const Json &documento)
{
    QList<Novidade> notas;
    const auto lerLista = [&notas](const JsonList &lista, auto ler) {
        // Entries that are not objects, and those the reader turns down, are passed over without
        // ending the list.
        for (const Json &entrada : lista)
            if (const JsonMap *objeto = entrada.asMap())
                if (std::optional<Novidade> nota = ler(*objeto))
                    notas.append(std::move(*nota));
    };
    if (const JsonMap *objeto = documento.asMap()) {
        if (const JsonList *versoes = objeto->value(u"versoes").asList())
            lerLista(*versoes, novidadeDoFeed);
        else if (const JsonList *releases = objeto->value(u"releases").asList())
            lerLista(*releases, novidadeDoHistory);
        else
            throw std::runtime_error("no list of notes");
    } else if (const JsonList *lista = documento.asList()) {
        lerLista(*lista, novidadeDoHistory);
    } else {
        throw std::runtime_error("no list of notes");
    }
    return notas;
}

// Adds no handling of its own: errors from the JSON decoder and from the reader above both reach
// the caller.
QList<Novidade> lerNovidades(const QString &texto)
{
    return lerNovidades(decodeJson(texto.toUtf8()));
}

} // namespace plimor
