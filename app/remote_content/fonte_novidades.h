#pragma once

// Where the what's-new notes come from (the history built into the client
// and the public feed, with the last good feed kept for when the network is
// away), and which of them a user has not seen yet.

#include "core/async/clock.h"
#include "remote_content/novidades.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

namespace plimor {

class PreferenceStore;

struct FonteNovidades {
    // Completes with the body of a 200 reply, or with nothing for any other
    // status; fails when the exchange does.
    using Buscar = std::function<QCoro::Task<std::optional<QString>>(QString url)>;

    // A file of the program's resources.
    QString asset;
    QString url;
    Milliseconds tempoLimite{4000};
    Buscar buscar;
    Clock *clock = &Clock::instance();

    // Every note known: the fresh feed merged over the built-in history,
    // else the stored feed over it, else the history alone.
    QCoro::Task<QList<Novidade>> carregar(PreferenceStore &preferencias) const;

    QList<Novidade> _doAsset() const;
    // A plain GET; a feed over `limiteFeed` is refused as a whole.
    static QCoro::Task<std::optional<QString>> _buscarHttp(QString url, Clock *clock);
    // A feed document: images kept only under "/assets/novidades/" on the
    // feed's own origin. Throws std::runtime_error for a document that is
    // not a feed.
    QList<Novidade> _lerRemotas(const QString &texto) const;
    static QList<Novidade> _juntar(const QList<Novidade> &remotas, const QList<Novidade> &locais,
                                   bool preferirImagensLocais = false);

    // The feed is small; an endless or huge body is no feed.
    static constexpr qint64 limiteFeed = 1024 * 1024;
};

// "/novidades.json" on `origem`, the product's web host unless the client
// was pointed at another service, which publishes its own.
QString plimorNewsUrl(const QString &origem = QString());
FonteNovidades plimorNewsSource(const QString &origem = QString(), Clock &clock = Clock::instance());

// The platform the client's notes are chosen for.
inline const QString plataformaNovidades = QStringLiteral("linux");

namespace ServicoNovidades {

inline const QString chaveVersaoVista = QStringLiteral("novidades_app_versao_vista_v1");
inline const QString chaveServidorVistas = QStringLiteral("novidades_app_servidor_vistas_v1");
inline const QString chaveCache = QStringLiteral("novidades_app_cache_v1");

// At most three notes not seen yet, newest first.
QCoro::Task<QList<Novidade>> paraMostrar(FonteNovidades fonte, PreferenceStore &preferencias,
                                         QString versao = versaoDoCliente());
// Records the notes of `lista` as seen: the version moves up to `versao`,
// never back, and the service messages join the seen set.
QCoro::Task<> marcarVista(QList<Novidade> lista, PreferenceStore &preferencias, QString versao = versaoDoCliente());

} // namespace ServicoNovidades

} // namespace plimor
