/*
 * Reads a versioned feed of cosmetics over HTTP: one document names the current edition and its
 * counts per facet, others hold numbered pages or single items. The public reads hand a shared
 * state to free coroutines, so a read under way does not depend on the catalogue object. Requests
 * go through readDocument, which bounds address, waiting time and size; the static readers then
 * check the parsed fields. An edition comes first, because pages are verified against its version
 * and counts. Single items are remembered in a bounded list, and closing takes away the network
 * manager that new requests need.
 */
#include "cosmetics/cosmetico_catalogo.h"

#include "core/argument_error.h"
#include "core/async/async.h"
#include "core/build_constants.h"
#include "core/format_error.h"
#include "data/http/http_errors.h"
#include "data/http/network_reply.h"

#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>

#include <vector>

using namespace Qt::StringLiterals;

namespace plimor {

namespace detail {

// Held by the catalogue and by each running coroutine through a shared pointer, so it lives until
// the last of them ends.
struct CatalogoEstado {
    // One remembered item read. The result may still be pending, which lets later callers join it.
    struct Ficha {
        QString edicao;
        QString id;
        Completion<CosmeticoItem> resultado;
    };

    // Ends in "/", as origemAceita demands, so relative addresses resolve below it.
    QUrl origem;
    // Borrowed: the clock must outlive the reads still running, not just the catalogue.
    Clock *clock = nullptr;
    // Null once closed. Its own manager: no credentials, no cookies, and no
    // other reader's connections or limits.
    QNetworkAccessManager *manager = nullptr;
    // Oldest first.
    std::vector<Ficha> fichas;
};

} // namespace detail

namespace {

using detail::CatalogoEstado;

// Qt reads ahead of the reader up to this much, so that the cap bounds the
// memory a long body can take before it is seen.
constexpr qint64 readAhead = 65536;

// [0-9] rather than \d, which takes every script's digits; anchored to the
// very end, which "$" is not (it lets a final line break through).
const QRegularExpression &versionPattern()
{
    // Checks shape, not the calendar: "2024.05.01.3" passes, while "2024.5.1.3" and "2024.05.01.0"
    // do not.
    static const QRegularExpression pattern(
        QRegularExpression::anchoredPattern(uR"([0-9]{4}\.[0-9]{2}\.[0-9]{2}\.[1-9][0-9]*)"_s));
    return pattern;
}

const QRegularExpression &slugPattern()
{
    // One to 96 characters. Neither "/" nor "." fits, so an id stays a single path segment in the
    // address built from it.
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(uR"([a-z][a-z0-9_-]{0,95})"_s));
    return pattern;
}

// Never returning lets callers use a pointer right after the null test that leads here.
[[noreturn]] void fieldRefused(QStringView key)
{
    throw FormatError(u"Campo "_s + key.toString());
}

// Cuts the parameters off: "application/json; charset=utf-8" gives "application/json". A missing
// header gives an empty text, which the caller refuses.
QString contentTypeOf(const QNetworkReply &reply)
{
    const QByteArray type = reply.rawHeader("content-type");
    const qsizetype cut = type.indexOf(';');
    return QString::fromLatin1(cut < 0 ? type : type.left(cut));
}

// Parameters are taken by value because the coroutine can run on after its caller's arguments are
// gone.
QCoro::Task<JsonMap> readDocument(std::shared_ptr<CatalogoEstado> estado, QString relativo)
{
    if (!estado->manager)
        throw TransportError(u"The cosmetics catalogue is closed"_s);
    // The check is made on the resolved address, not on the relative text: "../x.json" climbs out
    // of the root folder, and an absolute address replaces the root altogether.
    const QUrl url = estado->origem.resolved(QUrl(relativo));
    // Every document lies under the root: an address that resolves
    // elsewhere is not one of the feed's.
    if (!url.toString().startsWith(estado->origem.toString()))
        throw ArgumentError(u"relativo"_s, relativo);
    Clock &clock = *estado->clock;

    QNetworkRequest request = detail::prepareRequest(url);
    // A document that moved is not the document asked for.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setRawHeader("accept", "application/json");
    detail::ReplyHandle reply(estado->manager->get(request));
    reply->setReadBufferSize(readAhead);
    if (!co_await detail::ReplyWait(reply.get(), detail::ReplyStage::Head, CosmeticoCatalogo::limiteEspera, clock))
        throw RequestTimeout();
    // Closing the catalogue during a wait destroys the reply and empties the handle, so it is
    // tested again after a wait before being used.
    if (!reply)
        throw TransportError(u"The cosmetics catalogue is closed"_s);
    // Comes before the status test, so that a broken connection is reported as a TransportError
    // rather than as an HTTP status.
    if (detail::hasTransportFailure(*reply.get()))
        throw TransportError(reply->errorString(), reply->error());
    const int status = detail::replyStatus(*reply.get());
    if (status != 200 || contentTypeOf(*reply.get()) != u"application/json") {
        // Nothing of the body is read.
        reply.reset();
        // Also thrown for status 200 with another content type, so a 200 in this error means the
        // body was not JSON.
        throw CosmeticoHttpError(status, url);
    }
    // Drops the reply first, which ends the download, and returns the error for the caller to
    // throw.
    const auto tooLarge = [&reply] {
        reply.reset();
        return FormatError("Página do acervo acima do limite");
    };
    // Only an early refusal: the header may be absent, so the loop below counts the bytes that
    // really arrive.
    const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
    if (length.isValid() && length.toLongLong() > CosmeticoCatalogo::limiteDocumento)
        throw tooLarge();
    QByteArray body;
    // Waiting bytes are taken before the finished test, because a finished reply can still hold
    // unread data; leaving on isFinished first would cut the body short.
    for (;;) {
        if (!reply)
            throw TransportError(u"The cosmetics catalogue is closed"_s);
        if (const qint64 available = reply->bytesAvailable(); available > 0) {
            // Tested before reading, so the body never grows past the limit; a body of exactly the
            // limit passes.
            if (body.size() + available > CosmeticoCatalogo::limiteDocumento)
                throw tooLarge();
            body += reply->read(available);
            continue;
        }
        if (reply->isFinished())
            break;
        // Each piece is due within the limit of the one before it.
        if (!co_await detail::ReplyWait(reply.get(), detail::ReplyStage::Data, CosmeticoCatalogo::limiteEspera, clock))
            throw RequestTimeout();
    }
    // A connection lost midway also finishes the reply. Without this second test a truncated body
    // would reach the JSON reader.
    if (detail::hasTransportFailure(*reply.get()))
        throw TransportError(reply->errorString(), reply->error());
    reply.reset();
    co_return CosmeticoCatalogo::lerDocumento(body);
}

// Fetched anew on each call: this address carries no version, whereas those of pages and items
// begin with one.
QCoro::Task<CosmeticoEdicao> readEdition(std::shared_ptr<CatalogoEstado> estado)
{
    const JsonMap document = co_await readDocument(estado, u"atual.json"_s);
    co_return CosmeticoCatalogo::lerEdicao(document);
}

QCoro::Task<CosmeticoPagina> readPage(std::shared_ptr<CatalogoEstado> estado, CosmeticoEdicao edicao, int numero,
                                      QString faceta)
{
    if (numero < 1)
        throw ArgumentError(u"numero"_s, u"Página ou faceta inválida"_s);
    // A facet the edition does not list is an empty page, answered without a request.
    if (!edicao.contagem(faceta))
        co_return CosmeticoPagina::vazia();
    const QString address = edicao.versao() + u'/' + faceta + u'/' + QString::number(numero) + u".json"_s;
    const JsonMap document = co_await readDocument(estado, address);
    co_return CosmeticoCatalogo::lerPagina(document, edicao, numero, faceta,
                                           CosmeticoCatalogo::pastaDeMidia(estado->origem, edicao.versao()));
}

// Does not check its arguments; readCard has matched both against their patterns before they
// become part of an address.
QCoro::Task<CosmeticoItem> loadCard(std::shared_ptr<CatalogoEstado> estado, QString edicao, QString id)
{
    const JsonMap document = co_await readDocument(estado, edicao + u"/id/"_s + id + u".json"_s);
    co_return CosmeticoCatalogo::lerFicha(document, edicao, id,
                                          CosmeticoCatalogo::pastaDeMidia(estado->origem, edicao));
}

QCoro::Task<CosmeticoItem> readCard(std::shared_ptr<CatalogoEstado> estado, QString edicao, QString id)
{
    if (!versionPattern().match(edicao).hasMatch() || !slugPattern().match(id).hasMatch())
        throw FormatError("Referência do acervo");
    // The reference stays valid across the wait because this coroutine holds the state itself.
    std::vector<CatalogoEstado::Ficha> &fichas = estado->fichas;
    std::optional<Completion<CosmeticoItem>> found;
    for (const CatalogoEstado::Ficha &ficha : fichas) {
        if (ficha.edicao == edicao && ficha.id == id) {
            found = ficha.resultado;
            break;
        }
    }
    if (!found) {
        // Stored before it is awaited, so a second caller for the same card finds the pending read
        // instead of sending another request.
        found = share(loadCard(estado, edicao, id));
        fichas.push_back(CatalogoEstado::Ficha{edicao, id, *found});
        // A lookup does not refresh an entry: the first inserted goes first.
        if (fichas.size() > std::size_t(CosmeticoCatalogo::limiteFichas))
            fichas.erase(fichas.begin());
    }
    // A copy, since other calls may move or erase the list's entry during the wait. Callers of an
    // evicted entry still get their result.
    const Completion<CosmeticoItem> result = *found;
    // Each caller sharing a failed read arrives in the handler; the first removes the entry, and
    // the others find nothing left to remove.
    try {
        co_return co_await result;
    } catch (...) {
        // A failure is never remembered; a newer attempt for the same card
        // stays.
        std::erase_if(fichas,
                      [&result](const CatalogoEstado::Ficha &ficha) { return ficha.resultado.isSameAs(result); });
        throw;
    }
}

// No name is looked up: apart from "localhost", only a literal IP address can pass, as any other
// text gives a null address.
bool loopbackHost(const QString &host)
{
    if (host == u"localhost")
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

} // namespace

CosmeticoHttpError::CosmeticoHttpError(int status, QUrl endereco)
    : std::runtime_error((u"HTTP "_s + QString::number(status)).toStdString()),
      _status(status),
      _endereco(std::move(endereco))
{}

// A refused root throws before the manager is created, so nothing is left to free.
CosmeticoCatalogo::CosmeticoCatalogo(std::optional<QString> origem, Clock &clock)
    : _estado(std::make_shared<detail::CatalogoEstado>())
{
    const QString root = origem.value_or(origemPadrao());
    if (!origemAceita(root))
        throw ArgumentError(u"origem"_s, root);
    _estado->origem = QUrl(root, QUrl::StrictMode);
    _estado->clock = &clock;
    // The state has no destructor that deletes this pointer; fechar() is what releases it.
    _estado->manager = new QNetworkAccessManager();
    _estado->manager->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
}

CosmeticoCatalogo::~CosmeticoCatalogo()
{
    fechar();
}

QString CosmeticoCatalogo::origemPadrao()
{
    return u"https://"_s + build::webHost + u"/assets/conteudo/cosmeticos/"_s;
}

bool CosmeticoCatalogo::origemAceita(const QString &origem)
{
    // Without the final "/", resolving "atual.json" would replace the last folder instead of
    // entering it. A query or fragment would break readDocument's prefix comparison, since
    // resolved addresses do not carry it.
    const QUrl url(origem, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty() || url.hasQuery() || url.hasFragment() ||
        !url.path().endsWith(u'/'))
        return false;
    // Plain http only to this machine: the local double of the service.
    return url.scheme() == u"https" || (url.scheme() == u"http" && loopbackHost(url.host()));
}

// The text is both the folder in the address and the key in the edition's "facetas", so the order,
// type before rarity, must match the feed.
QString CosmeticoCatalogo::faceta(std::optional<CosmeticoRaridade> raridade, std::optional<CosmeticoTipo> tipo)
{
    if (tipo && raridade)
        return u"tipo/"_s + nomeCosmetico(*tipo) + u"/raridade/"_s + nomeCosmetico(*raridade);
    if (tipo)
        return u"tipo/"_s + nomeCosmetico(*tipo);
    if (raridade)
        return u"raridade/"_s + nomeCosmetico(*raridade);
    return u"todos"_s;
}

const QUrl &CosmeticoCatalogo::origem() const
{
    return _estado->origem;
}

QCoro::Task<CosmeticoEdicao> CosmeticoCatalogo::edicao()
{
    return readEdition(_estado);
}

QCoro::Task<CosmeticoPagina> CosmeticoCatalogo::pagina(CosmeticoEdicao edicao, int numero,
                                                       std::optional<CosmeticoRaridade> raridade,
                                                       std::optional<CosmeticoTipo> tipo)
{
    return readPage(_estado, std::move(edicao), numero, faceta(raridade, tipo));
}

QCoro::Task<CosmeticoItem> CosmeticoCatalogo::ficha(QString edicao, QString id)
{
    return readCard(_estado, std::move(edicao), std::move(id));
}

JsonMap CosmeticoCatalogo::lerDocumento(QByteArrayView corpo)
{
    Json decoded;
    try {
        // A decoding failure is turned into FormatError, so malformed text and a wrong structure
        // reach callers as the same type.
        decoded = decodeJson(corpo);
    } catch (const JsonDecodeError &) {
        throw FormatError("JSON");
    }
    const JsonMap *document = decoded.asMap();
    if (!document)
        throw FormatError("JSON");
    // A document without the field is refused just like one with another schema number.
    const Json &schema = (*document)[u"schema"];
    if (!schema.isInteger() || schema.toInteger() != 1)
        throw FormatError("Schema");
    return *document;
}

CosmeticoEdicao CosmeticoCatalogo::lerEdicao(const JsonMap &documento)
{
    // The version is matched here because it later becomes a folder name in page, item and media
    // addresses.
    const Json &versao = documento[u"versao"];
    if (!versao.isText() || !versionPattern().match(versao.toText()).hasMatch())
        throw FormatError("Versão");
    // Must be a whole number, but is not kept: page checks use the counts per facet.
    if (!documento[u"total"].isInteger())
        fieldRefused(u"total");
    const JsonMap *facetas = documento[u"facetas"].asMap();
    if (!facetas)
        fieldRefused(u"facetas");
    QList<std::pair<QString, qint64>> counts;
    counts.reserve(facetas->size());
    for (const JsonEntry &entry : *facetas) {
        if (!entry.value.isInteger())
            fieldRefused(u"facetas");
        counts.append({entry.key, entry.value.toInteger()});
    }
    return CosmeticoEdicao(versao.toText(), std::move(counts));
}

CosmeticoPagina CosmeticoCatalogo::lerPagina(const JsonMap &documento, const CosmeticoEdicao &edicao, int numero,
                                             const QString &faceta, const QUrl &midia)
{
    // May be absent, which means there is no further page. Its type is settled here, before the
    // comparison below reads it as a number.
    const Json &proxima = documento[u"proxima"];
    if (!proxima.isMissing() && !proxima.isInteger())
        fieldRefused(u"proxima");
    const std::optional<qint64> total = edicao.contagem(faceta);
    const Json &versao = documento[u"versao"];
    const Json &pagina = documento[u"pagina"];
    const Json &pageTotal = documento[u"total"];
    // Page 2 must state the edition's version, "pagina" 2, the edition's own total for the facet,
    // and "proxima" 3 or none. This keeps pages of different editions from being mixed.
    const bool consistent = total && versao.isText() && versao.toText() == edicao.versao() && pagina.isInteger() &&
                            pagina.toInteger() == numero && pageTotal.isInteger() && pageTotal.toInteger() == *total &&
                            (proxima.isMissing() || proxima.toInteger() == qint64(numero) + 1);
    if (!consistent)
        throw FormatError("Página inconsistente");
    const JsonList *itens = documento[u"itens"].asList();
    if (!itens)
        fieldRefused(u"itens");
    // An empty list is an error here; the legitimate empty page is made by readPage without a
    // document.
    if (itens->isEmpty() || itens->size() > limitePagina)
        throw FormatError("Quantidade da página");
    QList<CosmeticoItem> items;
    items.reserve(itens->size());
    for (const Json &entry : *itens) {
        const JsonMap *item = entry.asMap();
        if (!item)
            fieldRefused(u"itens");
        items.append(CosmeticoItem::deJson(*item, midia));
    }
    std::optional<int> next;
    if (!proxima.isMissing())
        next = numero + 1;
    return CosmeticoPagina(std::move(items), next);
}

CosmeticoItem CosmeticoCatalogo::lerFicha(const JsonMap &documento, const QString &edicao, const QString &id,
                                          const QUrl &midia)
{
    const JsonMap *item = documento[u"item"].asMap();
    if (!item)
        fieldRefused(u"item");
    // The version stands on the document and the id inside the item. Both must equal what was
    // asked, or a misplaced document would be remembered under the wrong card.
    const Json &versao = documento[u"versao"];
    const Json &itemId = (*item)[u"id"];
    if (!versao.isText() || versao.toText() != edicao || !itemId.isText() || itemId.toText() != id)
        throw FormatError("Ficha inconsistente");
    return CosmeticoItem::deJson(*item, midia);
}

// The closing "/" makes the result a folder that file names can be resolved against.
QUrl CosmeticoCatalogo::pastaDeMidia(const QUrl &origem, const QString &versao)
{
    return origem.resolved(QUrl(versao + u"/midia/"_s));
}

// May be called repeatedly, as the destructor does after an explicit close. Remembered cards stay,
// so readCard can still answer those already loaded.
void CosmeticoCatalogo::fechar()
{
    if (!_estado->manager)
        return;
    // Its replies go with it on the next turn of the event loop: what awaits
    // them resumes there and fails, never inside this call, which an owner's
    // destructor makes. A posted call rather than deleteLater, which waits
    // for the loop that asked for it and so never runs in a nested one.
    QNetworkAccessManager *manager = std::exchange(_estado->manager, nullptr);
    QMetaObject::invokeMethod(
        manager, [manager] { delete manager; }, Qt::QueuedConnection);
}

bool CosmeticoCatalogo::fechado() const
{
    return !_estado->manager;
}

// Gives any document under the root with the checks of address, size and schema, but none against
// an edition or item.
QCoro::Task<JsonMap> CosmeticoCatalogo::ler(QString relativo)
{
    return readDocument(_estado, std::move(relativo));
}

// Counts pending reads as well as finished ones.
int CosmeticoCatalogo::fichasGuardadas() const
{
    return int(_estado->fichas.size());
}

} // namespace plimor
