/*
 * Loads the what's-new notes, picks the ones not seen yet and records what was seen. A load reads
 * the built-in history, then tries the feed within a time limit; a good feed is stored and merged
 * over the history, while a failed, non-200 or empty one gives way to the last stored feed, and
 * then to the history alone. Feed text, fresh or stored, passes the same image check before the
 * merge. Choosing and recording share two preferences, the last version seen and the set of seen
 * service messages, so what marcarVista writes decides what a later paraMostrar leaves out.
 */
#include "remote_content/fonte_novidades.h"

#include "core/async/async.h"
#include "core/build_constants.h"
#include "data/preferences/preference_store.h"
#include "remote_content/busca_publica.h"

#include <QDebug>
#include <QFile>
#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QUrl>

#include <algorithm>
#include <stdexcept>

using namespace Qt::StringLiterals;

namespace plimor {

namespace {

void depurar(const QString &linha)
{
    qDebug().noquote() << u"novidades: "_s + linha;
}

QString autoridade(const QUrl &url)
{
    const int padrao = url.scheme() == u"https" ? 443 : 80;
    return url.host().toLower() + u':' + QString::number(url.port(padrao));
}

} // namespace

QString plimorNewsUrl(const QString &origem)
{
    const QString base = origem.isEmpty() ? u"https://"_s + build::webHost : origem;
    return base + u"/novidades.json"_s;
}

FonteNovidades plimorNewsSource(const QString &origem, Clock &clock)
{
    FonteNovidades fonte;
    fonte.asset = u":/assets/novidades/history.json"_s;
    fonte.url = plimorNewsUrl(origem);
    fonte.tempoLimite = Milliseconds(4000);
    // Only the address is kept, so the clock passed in must outlive the loads made with this
    // source.
    fonte.clock = &clock;
    // The source's clock bounds the wait; an exchange abandoned at that
    // bound runs on to its own end on the process clock, since the page
    // (and the clock) that asked may be gone by then.
    fonte.buscar = [](QString url) { return FonteNovidades::_buscarHttp(std::move(url), &Clock::instance()); };
    return fonte;
}

QCoro::Task<std::optional<QString>> FonteNovidades::_buscarHttp(QString url, Clock *clock)
{
    // The source's own time-out bounds the wait; this one only ends an
    // exchange nobody waits for any more.
    const QByteArray semAccept;
    const RespostaPublica resposta = co_await buscarPublico(url, Milliseconds(30000), limiteFeed, semAccept, clock);
    if (resposta.status != 200)
        co_return std::nullopt;
    // Bytes that are not UTF-8 become replacement characters here; they do not fail the fetch.
    co_return QString::fromUtf8(resposta.corpo);
}

QList<Novidade> FonteNovidades::_doAsset() const
{
    QFile arquivo(asset);
    try {
        // A failed open is thrown so that it shares the handler below with a decoding error:
        // either is logged and gives an empty history, and the feed can still be shown.
        if (!arquivo.open(QIODevice::ReadOnly))
            throw std::runtime_error(arquivo.errorString().toStdString());
        return lerNovidades(decodeJson(arquivo.readAll()));
    } catch (...) {
        depurar(u"asset "_s + asset + u" ilegível ("_s + describeException(std::current_exception()) + u')');
        return {};
    }
}

QList<Novidade> FonteNovidades::_lerRemotas(const QString &texto) const
{
    Json documento;
    try {
        documento = decodeJson(texto.toUtf8());
    } catch (const JsonDecodeError &) {
        throw std::runtime_error("Formato de feed público inválido");
    }
    const JsonMap *objeto = documento.asMap();
    const JsonList *versoes = objeto ? objeto->value(u"versoes").asList() : nullptr;
    if (!versoes)
        throw std::runtime_error("Formato de feed público inválido");
    static const QRegularExpression caminho(u"^/assets/novidades/[a-zA-Z0-9._-]+\\.(png|webp|jpg)$"_s);
    // Stored text comes through here as well, so a copy taken from one origin is checked against
    // the address in use now.
    const QUrl base(url);
    for (const Json &entrada : *versoes) {
        const JsonMap *nota = entrada.asMap();
        // An entry without an image text has nothing to check and is left as it is for
        // lerNovidades.
        if (!nota || !nota->value(u"imagem").isText() || nota->value(u"imagem").toText().isEmpty())
            continue;
        const QUrl escrita(nota->value(u"imagem").toText(), QUrl::StrictMode);
        const QUrl alvo = base.resolved(escrita);
        // The path as sent: an escaped climb or slash must not pass for a
        // plain file name.
        const bool aceita = escrita.isValid() && alvo.scheme() == u"https" && autoridade(alvo) == autoridade(base) &&
                            caminho.match(alvo.path(QUrl::FullyEncoded)).hasMatch() && alvo.userInfo().isEmpty() &&
                            !alvo.hasQuery() && !alvo.hasFragment();
        // A handle on the decoded document's own entry, which nothing else holds.
        JsonMap entradaDoFeed = *nota;
        // A refused image is blanked and the entry itself stays, so a bad picture does not cost
        // the user the note.
        entradaDoFeed.insert(u"imagem"_s, aceita ? alvo.toString(QUrl::FullyEncoded) : QString());
    }
    return lerNovidades(documento);
}

// Merges by chave(): a note in both lists appears in its remote form, with the local image handed
// to comImagemLocal. A remote note the history lacks hands over an empty string instead.
QList<Novidade> FonteNovidades::_juntar(const QList<Novidade> &remotas, const QList<Novidade> &locais,
                                        bool preferirImagensLocais)
{
    QSet<QString> chavesRemotas;
    for (const Novidade &nota : remotas)
        chavesRemotas.insert(nota.chave());
    QHash<QString, QString> imagensLocais;
    for (const Novidade &nota : locais)
        imagensLocais.insert(nota.chave(), nota.imagem);
    QList<Novidade> juntas;
    for (const Novidade &nota : remotas)
        juntas.append(nota.comImagemLocal(imagensLocais.value(nota.chave()), preferirImagensLocais));
    for (const Novidade &nota : locais)
        if (!chavesRemotas.contains(nota.chave()))
            juntas.append(nota);
    // The arguments are swapped to put the newest version first: with a at 3 and b at 2, comparing
    // b with a is below 0, so a leads. Being stable, the sort keeps remote notes ahead of local
    // ones of the same version.
    std::stable_sort(juntas.begin(), juntas.end(),
                     [](const Novidade &a, const Novidade &b) { return compararVersoes(b.versao, a.versao) < 0; });
    return juntas;
}

QCoro::Task<QList<Novidade>> FonteNovidades::carregar(PreferenceStore &preferencias) const
{
    // Copied first: the source may be a temporary of the caller's.
    const FonteNovidades fonte = *this;
    const QList<Novidade> locais = fonte._doAsset();
    if (fonte.buscar) {
        try {
            const std::optional<QString> texto =
                co_await withTimeout(fonte.buscar(fonte.url), fonte.tempoLimite, *fonte.clock);
            if (texto) {
                const QList<Novidade> remotas = fonte._lerRemotas(*texto);
                // An empty feed is not stored, so it cannot replace the last useful copy; the load
                // falls through to that copy.
                if (!remotas.isEmpty()) {
                    // The notes are already in hand, so a failure to store them is logged and does
                    // not discard them.
                    try {
                        co_await preferencias.setText(ServicoNovidades::chaveCache, *texto);
                    } catch (...) {
                        depurar(u"cópia do feed não guardada ("_s + describeException(std::current_exception()) + u')');
                    }
                    co_return _juntar(remotas, locais);
                }
            }
        } catch (...) {
            // A time-out, a failed exchange and an unreadable feed all end here. A non-200 reply
            // throws nothing and reaches the stored copy without a log line.
            depurar(u"remoto falhou ("_s + describeException(std::current_exception()) + u"), usando cópia local"_s);
        }
    }
    if (const std::optional<QString> guardado = preferencias.text(ServicoNovidades::chaveCache)) {
        try {
            co_return _juntar(fonte._lerRemotas(*guardado), locais, true);
        } catch (...) {
            // A stored copy an older client took is no longer readable: the
            // history alone.
        }
    }
    co_return locais;
}

namespace ServicoNovidades {

namespace {

// The stored seen set, in the order it grew; an unreadable one is empty.
QStringList vistas(PreferenceStore &preferencias)
{
    QStringList chaves;
    const std::optional<QString> texto = preferencias.text(chaveServidorVistas);
    if (!texto)
        return chaves;
    try {
        const Json documento = decodeJson(texto->toUtf8());
        // Entries that are not text and repeated keys are dropped one by one; a document that is
        // not a list leaves the set empty.
        if (const JsonList *lista = documento.asList())
            for (const Json &chave : *lista)
                if (chave.isText() && !chaves.contains(chave.toText()))
                    chaves.append(chave.toText());
    } catch (const JsonDecodeError &) {}
    return chaves;
}

// An instant or, for none, the start of 2000 in local time.
QDateTime instanteDe(const Novidade &nota)
{
    // Serves only the ordering: a note without an instant goes after those of its version
    // published since 2000.
    return nota.publicadoEm.value_or(QDateTime(QDate(2000, 1, 1), QTime(0, 0)));
}

} // namespace

QCoro::Task<QList<Novidade>> paraMostrar(FonteNovidades fonte, PreferenceStore &preferencias, QString versao)
{
    const std::optional<QString> vista = preferencias.text(chaveVersaoVista);
    const QList<Novidade> todas = co_await fonte.carregar(preferencias);
    QList<Novidade> validas;
    for (const Novidade &nota : todas)
        if (nota.valeEm(plataformaNovidades) && nota.completa())
            validas.append(nota);
    const QStringList seen = vistas(preferencias);
    QList<Novidade> escolhidas;
    if (!vista || compararVersoes(*vista, versao) < 0) {
        // Release notes are shown only when one of them is for the running version: with 1 seen, 3
        // running and a note for 2 alone, none is picked.
        const bool haNotaDestaVersao = std::any_of(validas.begin(), validas.end(), [&versao](const Novidade &nota) {
            return !nota.doServidor() && compararVersoes(nota.versao, versao) == 0;
        });
        if (haNotaDestaVersao)
            for (const Novidade &nota : validas) {
                if (nota.doServidor())
                    continue;
                // With version 1 seen and 3 running, the notes for 2 and 3 qualify; 1 was seen and
                // 4 is not reached yet. With no version stored there is no lower bound, so only
                // the notes for 3 qualify, not the whole history.
                const bool escolhida =
                    vista ? compararVersoes(nota.versao, versao) <= 0 && compararVersoes(nota.versao, *vista) > 0
                          : compararVersoes(nota.versao, versao) == 0;
                if (escolhida)
                    escolhidas.append(nota);
            }
    }
    // Service messages do not depend on the version having moved, only on their key not being in
    // the seen set. One without a publication instant is not chosen, and `noAr`, when set,
    // replaces `versao` as the lowest client version that gets it.
    for (const Novidade &nota : validas)
        if (nota.doServidor() && nota.publicadoEm && !seen.contains(nota.chave()) &&
            compararVersoes(nota.noAr.value_or(nota.versao), versao) <= 0)
            escolhidas.append(nota);
    std::stable_sort(escolhidas.begin(), escolhidas.end(), [](const Novidade &a, const Novidade &b) {
        if (const int ordem = compararVersoes(a.versao, b.versao); ordem != 0)
            return ordem > 0;
        return instanteDe(a) > instanteDe(b);
    });
    // Cut after the sort, so the three kept are the newest; a shorter list is returned whole.
    co_return escolhidas.mid(0, 3);
}

QCoro::Task<> marcarVista(QList<Novidade> lista, PreferenceStore &preferencias, QString versao)
{
    // With 3 stored, a call for version 2 leaves the 3 in place. The version is recorded even when
    // `lista` is empty.
    const std::optional<QString> vista = preferencias.text(chaveVersaoVista);
    if (!vista || compararVersoes(*vista, versao) < 0)
        co_await preferencias.setText(chaveVersaoVista, versao);
    // The new keys are added to the stored ones, so messages seen earlier stay seen. Release notes
    // are left out because the stored version already covers them.
    QStringList chaves = vistas(preferencias);
    for (const Novidade &nota : lista)
        if (nota.doServidor() && !chaves.contains(nota.chave()))
            chaves.append(nota.chave());
    JsonList guardar;
    for (const QString &chave : chaves)
        guardar.append(chave);
    co_await preferencias.setText(chaveServidorVistas, QString::fromUtf8(encodeJson(guardar)));
}

} // namespace ServicoNovidades

} // namespace plimor
