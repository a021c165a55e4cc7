#pragma once

// The maker's ecosystem: its other brands and products, their social links
// and the company's legal line, from a small public brands feed, kept in the
// preferences, with a built-in snapshot for the first start and for a feed
// that cannot be read.

#include "core/async/clock.h"
#include "core/json/json.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QMap>
#include <QPair>
#include <QString>

#include <functional>
#include <optional>

namespace plimor {

class PreferenceStore;

struct EcossistemaRede {
    QString nome;
    QString url;
    friend bool operator==(const EcossistemaRede &, const EcossistemaRede &) = default;
};

struct EcossistemaMarca {
    QString id;
    QString nome;
    QString url;
    QMap<QString, QString> textos;
    std::optional<QString> logoCor;
    std::optional<QString> logoBranco;
    // 0xAARRGGBB, always opaque.
    std::optional<quint32> cor;
    QList<EcossistemaRede> redes;

    // The brand's own description of the language, else its Portuguese one;
    // the built-in table's when the brand has none at all.
    std::optional<QString> texto(const QString &idioma) const;
    friend bool operator==(const EcossistemaMarca &, const EcossistemaMarca &) = default;
};

struct EcossistemaDados {
    QList<EcossistemaMarca> marcas;
    QList<EcossistemaRede> redes;
    QString razaoSocial;
    QString cnpj;

    // None for a document that is not valid: not an object, no brand left,
    // or a value of a kind the rules do not expect.
    static std::optional<EcossistemaDados> analisar(const QString &texto);
    static std::optional<EcossistemaDados> analisar(const Json &documento);
    // (label, address) of every link, the company's first, each address once.
    QList<QPair<QString, QString>> todasRedes() const;
    static QString _nomeRede(const QString &nome);

    friend bool operator==(const EcossistemaDados &, const EcossistemaDados &) = default;
};

// What the client knows without the feed.
const EcossistemaDados &ecossistemaRetrato();
// Brand id to language to description, for brands the feed describes not.
const QMap<QString, QMap<QString, QString>> &ecossistemaDescricoes();

// The footer's own two labels; "en" serves every language it lacks.
QString rotuloEcossistema(const QString &rotulo, const QString &idioma);

// The host the brands feed and its logos come from, unless the client was
// pointed at another service: then that service's origin serves both.
QString ecossistemaHost();

struct EcossistemaFonte {
    struct Resposta {
        int status = 0;
        QByteArray corpo;
    };
    // A GET with the given accept header, its body within `limiteBytes`;
    // fails on a time-out, a larger body or a lost connection.
    using Buscar = std::function<QCoro::Task<Resposta>(QString url, Milliseconds limite, qint64 limiteBytes)>;

    QString url;
    Milliseconds validade{6 * 60 * 60 * 1000};
    Milliseconds tempoLimite{6000};
    Buscar buscar;
    Clock *clock = &Clock::instance();

    // The stored copy, when it still validates.
    QCoro::Task<std::optional<EcossistemaDados>> carregarRapido(PreferenceStore &preferencias) const;
    // Fresh data, or none when the stored copy is fresh or the fetch failed.
    QCoro::Task<std::optional<EcossistemaDados>> atualizar(PreferenceStore &preferencias) const;

    static constexpr qint64 limiteBytes = 524288;
    static inline const QString chaveFeed = QStringLiteral("ecossistema.feed.v1");
    static inline const QString chaveQuando = QStringLiteral("ecossistema.feed.quando");

    // The feed on `origem` when the client was pointed at another service
    // (its origin, without a trailing slash); the brands-feed host otherwise.
    static EcossistemaFonte padrao(const QString &origem = QString(), Clock &clock = Clock::instance());
};

} // namespace plimor
