/*
 * Loads and saves the user's own typing style, and keeps a bounded, expiring cache of the styles
 * of other ids. Own-style requests run one at a time under _ocupado, and a reply is parsed
 * completely before it replaces the fields. Lookups read the cache through consultar, while
 * resolver fetches missing ids in batches and stores a default for those without a usable answer.
 * Generation counters and the _alive flag are compared after each wait, so that a late reply
 * cannot write to a disposed controller or a newer cache.
 */
#include "typing_styles/typing_style_controller.h"

#include "core/argument_error.h"
#include "core/format_error.h"

using namespace Qt::StringLiterals;

namespace plimor {

namespace {

QMap<QString, QString> optionNames(const Json &value)
{
    QMap<QString, QString> names;
    // Names are optional; with none, OpcaoDigitando::nome falls back to the item id.
    if (value.isMissing())
        return names;
    const JsonMap *map = value.asMap();
    if (!map)
        throw FormatError("opcao_invalida");
    for (const JsonEntry &entry : *map) {
        if (!entry.value.isText())
            throw FormatError("opcao_invalida");
        names.insert(entry.key, entry.value.toText());
    }
    return names;
}

} // namespace

ControleDigitando::ControleDigitando(QString produto, PedidoDigitando api, Clock &clock)
    : _produto(std::move(produto)),
      _api(std::move(api)),
      _clock(clock)
{
    if (_produto != u"plimor" && _produto != u"vexlor")
        throw ArgumentError(u"produto"_s, u"produto"_s);
}

ControleDigitando::~ControleDigitando()
{
    *_alive = false;
}

ControleDigitando::RegistroDigitando ControleDigitando::lerRegistro(const JsonMap &reply)
{
    // Everything is collected in a local record, so an exception here cannot leave the controller
    // half updated. The style and the revision are required, the options are not.
    RegistroDigitando registro;
    const JsonMap *estilo = reply[u"estilo"].asMap();
    if (!estilo)
        throw FormatError("estilo_invalido");
    registro.estilo = EstiloDigitando::deJson(*estilo);
    const Json &revisao = reply[u"revisao"];
    if (!revisao.isInteger())
        throw FormatError("revisao_invalida");
    registro.revisao = revisao.toInteger();
    if (const Json &opcoes = reply[u"opcoes"]; !opcoes.isMissing()) {
        const JsonList *entries = opcoes.asList();
        if (!entries)
            throw FormatError("opcao_invalida");
        // Options beyond maxOpcoes are dropped without an error, but a malformed one within the
        // limit refuses the whole reply.
        const qsizetype count = std::min<qsizetype>(entries->size(), maxOpcoes);
        registro.opcoes.reserve(count);
        for (qsizetype i = 0; i < count; ++i) {
            const JsonMap *entry = entries->at(i).asMap();
            if (!entry)
                throw FormatError("opcao_invalida");
            registro.opcoes.append(OpcaoDigitando{ItemDigitando::deJson(*entry), optionNames((*entry)[u"nomes"]),
                                                  (*entry)[u"liberado"].isTrue()});
        }
    }
    registro.podePersonalizar = reply[u"pode_personalizar"].isTrue();
    return registro;
}

void ControleDigitando::aplicar(const JsonMap &reply)
{
    // All or nothing: a reply that fails anywhere leaves every field as it
    // was.
    RegistroDigitando registro = lerRegistro(reply);
    _meuEstilo = std::move(registro.estilo);
    _revisao = registro.revisao;
    _opcoes = std::move(registro.opcoes);
    _podePersonalizar = registro.podePersonalizar;
    _carregado = true;
}

QCoro::Task<> ControleDigitando::carregar()
{
    // A load during another request is simply skipped, whereas salvar throws, so its caller does
    // not take an unsent style for saved.
    if (!_vivo || _ocupado)
        co_return;
    co_await pedirMeuEstilo(u"GET"_s, std::nullopt);
}

QCoro::Task<> ControleDigitando::salvar(EstiloDigitando estilo)
{
    // A load must have succeeded first, because the revision sent below comes from the last
    // accepted reply.
    if (!_vivo || _ocupado || !_carregado)
        throw DigitandoIndisponivel();
    JsonMap body = estilo.toJson();
    body.insert(u"revisao"_s, _revisao);
    co_await pedirMeuEstilo(u"POST"_s, body);
}

QCoro::Task<> ControleDigitando::pedirMeuEstilo(QString method, std::optional<JsonMap> body)
{
    const std::shared_ptr<bool> alive = _alive;
    const qint64 geracao = _geracao;
    // The order matters: *alive is read from the captured copy and guards the members after it,
    // which are gone once the controller is destroyed.
    const auto current = [this, alive, geracao] { return *alive && _vivo && _geracao == geracao; };
    // Set before the first wait, so a second call made meanwhile already finds the controller
    // busy.
    _ocupado = true;
    notifyListeners();
    try {
        const JsonMap reply = co_await _api(method, u"/digitando/me"_s, body);
        if (!current())
            co_return;
        // A malformed reply throws here and lands in the catch below, so it ends like a failed
        // request: the flag is lowered and the caller gets the error.
        aplicar(reply);
        // Other people's styles may have changed while this one was edited.
        invalidar();
    } catch (...) {
        if (current()) {
            _ocupado = false;
            notifyListeners();
        }
        throw;
    }
    // Checked again because invalidar has just called the listeners, and one of them may have
    // disposed of this controller.
    if (!current())
        co_return;
    _ocupado = false;
    notifyListeners();
}

std::optional<EstiloDigitando> ControleDigitando::consultar(const QString &id) const
{
    const auto entry = _cache.constFind(id);
    // An entry is already expired at its exact end time. It stays in the cache, but resolver
    // treats it as missing and asks again.
    if (entry == _cache.constEnd() || entry->ate <= _clock.now())
        return std::nullopt;
    return entry->estilo;
}

QCoro::Task<> ControleDigitando::resolver(QStringList ids)
{
    if (!_vivo)
        co_return;
    QStringList pedidos;
    // Duplicates, invalid ids, fresh entries and ids already being fetched are left out: [a, a, b]
    // with b cached requests only a. Ids past the batch limit are not queued and need another
    // call.
    for (const QString &id : std::as_const(ids)) {
        if (pedidos.size() == maxIdsPorLote)
            break;
        if (idDigitandoValido(id) && !consultar(id) && !_pendentes.contains(id) && !pedidos.contains(id))
            pedidos.append(id);
    }
    if (pedidos.isEmpty())
        co_return;

    const std::shared_ptr<bool> alive = _alive;
    const qint64 geracaoCache = _geracaoCache;
    // An invalidation clears the pending set, and a batch it overtook must
    // not touch the new cache.
    const auto current = [this, alive, geracaoCache] { return *alive && _vivo && _geracaoCache == geracaoCache; };
    // Marked before the wait, so an overlapping call does not request the same ids.
    for (const QString &id : std::as_const(pedidos))
        _pendentes.insert(id);

    bool failed = false;
    try {
        JsonList list;
        for (const QString &id : std::as_const(pedidos))
            list.append(id);
        const JsonMap body{{u"ids"_s, list}};
        const JsonMap reply = co_await _api(u"POST"_s, u"/digitando/estilos"_s, body);
        // Called inside the try, so a reply of the wrong shape is handled like a failed request.
        if (current())
            aceitarLote(reply, pedidos);
    } catch (...) {
        failed = true;
    }
    // An overtaken batch leaves without clearing its marks, since the same ids may by now be
    // pending for a newer batch.
    if (!current())
        co_return;
    if (failed) {
        // Not asked again for a while; an outage must not turn every
        // typing event into a request.
        for (const QString &id : std::as_const(pedidos))
            guardar(id, EstiloDigitando(), validadeAposFalha);
        encolherCache();
    }
    for (const QString &id : std::as_const(pedidos))
        _pendentes.remove(id);
}

void ControleDigitando::aceitarLote(const JsonMap &reply, const QStringList &pedidos)
{
    // Styles are gathered first and stored afterwards, so a list of the wrong kind throws before
    // the cache is touched.
    QList<std::pair<QString, EstiloDigitando>> found;
    if (const Json &estilos = reply[u"estilos"]; !estilos.isMissing()) {
        const JsonList *entries = estilos.asList();
        if (!entries)
            throw FormatError("estilos_invalidos");
        const qsizetype count = std::min<qsizetype>(entries->size(), maxIdsPorLote);
        for (qsizetype i = 0; i < count; ++i) {
            const JsonMap *entry = entries->at(i).asMap();
            if (!entry)
                continue;
            try {
                EstiloDigitando estilo = EstiloDigitando::deJson(*entry);
                // Only requested ids are accepted; a reply cannot plant other entries in the
                // cache.
                if (pedidos.contains(estilo.id()))
                    found.append({estilo.id(), std::move(estilo)});
            } catch (const FormatError &) {
                // One damaged style costs only its own id, which gets the
                // default below.
            }
        }
    }
    QSet<QString> cached;
    // If the reply repeats an id, the later style wins.
    for (auto &[id, estilo] : found) {
        guardar(id, std::move(estilo), validade);
        cached.insert(id);
    }
    // The default is cached too, so an id without a style is not requested again until that entry
    // expires.
    for (const QString &id : pedidos) {
        if (!cached.contains(id))
            guardar(id, EstiloDigitando(), validade);
    }
    encolherCache();
    notifyListeners();
}

void ControleDigitando::guardar(const QString &id, EstiloDigitando estilo, Milliseconds validadePor)
{
    // The id is listed once, on first insertion. Renewing an entry keeps its place, so eviction
    // goes by first arrival and not by last use.
    if (!_cache.contains(id))
        _ordemCache.append(id);
    _cache.insert(id, Guardado{_clock.now().addMSecs(validadePor.count()), std::move(estilo)});
}

void ControleDigitando::encolherCache()
{
    // Relies on _ordemCache listing exactly the cached ids: with two entries too many, the first
    // two ids are removed. Code that changes one container has to change the other.
    while (_cache.size() > maxCache)
        _cache.remove(_ordemCache.takeFirst());
}

void ControleDigitando::invalidar()
{
    if (!_vivo)
        return;
    // The new generation makes batches in flight discard their replies, and clearing the pending
    // set lets their ids be requested again at once.
    ++_geracaoCache;
    _pendentes.clear();
    _cache.clear();
    _ordemCache.clear();
    notifyListeners();
}

void ControleDigitando::dispose()
{
    if (!_vivo)
        return;
    // Marks an object that still exists but is finished, while _alive covers one already
    // destroyed. Waiting requests test both, and a second call returns early above.
    _vivo = false;
    ++_geracao;
    _cache.clear();
    _ordemCache.clear();
    _pendentes.clear();
    clearListeners();
}

} // namespace plimor
