#pragma once

#include "core/async/clock.h"
#include "core/change_notifier.h"
#include "core/json/json.h"
#include "typing_styles/typing_style.h"

#include <QCoro/QCoroTask>

#include <QDateTime>
#include <QHash>

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

namespace plimor {

// The controller refused an operation in its present state ("indisponivel").
class DigitandoIndisponivel : public std::logic_error {
public:
    DigitandoIndisponivel() : std::logic_error("indisponivel") {}
};

// Sends one request of the controller: method, path with its query, body
// (none for GET). Fails as the request fails.
using PedidoDigitando = std::function<QCoro::Task<JsonMap>(QString method, QString path, std::optional<JsonMap> body)>;

// Loads and saves the signed-in user's own style and resolves other people's
// styles in batches through a short-lived cache. Two generations make late
// replies harmless: the own one (bumped by dispose) guards loads and saves,
// the cache one (bumped by invalidar) guards batches.
class ControleDigitando : public ChangeNotifier {
public:
    static constexpr int maxIdsPorLote = 32;
    static constexpr int maxOpcoes = 96;
    static constexpr int maxCache = 128;
    static constexpr Milliseconds validade{60000};
    static constexpr Milliseconds validadeAposFalha{10000};

    // What a reply of "/digitando/me" holds, read as a whole before any of
    // it is applied.
    struct RegistroDigitando {
        EstiloDigitando estilo;
        qint64 revisao = 0;
        QList<OpcaoDigitando> opcoes;
        bool podePersonalizar = false;
    };
    // Throws FormatError when the style, the revision or an option of the
    // first 96 cannot be read.
    static RegistroDigitando lerRegistro(const JsonMap &reply);

    // Throws ArgumentError "produto" unless `produto` is "plimor" or "vexlor".
    // The cache reads `clock`, which must outlive the controller.
    ControleDigitando(QString produto, PedidoDigitando api, Clock &clock = Clock::instance());
    ~ControleDigitando();

    const QString &produto() const { return _produto; }
    bool vivo() const { return _vivo; }
    bool carregado() const { return _carregado; }
    bool ocupado() const { return _ocupado; }
    bool podePersonalizar() const { return _podePersonalizar; }
    qint64 revisao() const { return _revisao; }
    const EstiloDigitando &meuEstilo() const { return _meuEstilo; }
    const QList<OpcaoDigitando> &opcoes() const { return _opcoes; }

    // Loads the own style and options; a load already running is not
    // repeated. A failure reaches the caller.
    QCoro::Task<> carregar();
    // Throws DigitandoIndisponivel unless alive, idle and loaded.
    QCoro::Task<> salvar(EstiloDigitando estilo);
    // The cached style of `id` while its entry has not expired.
    std::optional<EstiloDigitando> consultar(const QString &id) const;
    // Fills the cache for ids not yet known; failures are swallowed.
    QCoro::Task<> resolver(QStringList ids);
    void invalidar();
    void dispose();

private:
    QCoro::Task<> pedirMeuEstilo(QString method, std::optional<JsonMap> body);
    void aplicar(const JsonMap &reply);
    void aceitarLote(const JsonMap &reply, const QStringList &pedidos);
    void guardar(const QString &id, EstiloDigitando estilo, Milliseconds validadePor);
    void encolherCache();

    struct Guardado {
        QDateTime ate;
        EstiloDigitando estilo;
    };

    QString _produto;
    PedidoDigitando _api;
    Clock &_clock;
    bool _vivo = true;
    bool _carregado = false;
    bool _ocupado = false;
    bool _podePersonalizar = false;
    qint64 _revisao = 0;
    EstiloDigitando _meuEstilo;
    QList<OpcaoDigitando> _opcoes;
    QStringList _ordemCache;
    QHash<QString, Guardado> _cache;
    QSet<QString> _pendentes;
    qint64 _geracao = 0;
    qint64 _geracaoCache = 0;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

} // namespace plimor
