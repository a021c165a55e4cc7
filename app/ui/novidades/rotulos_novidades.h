#pragma once

// The what's-new module's own labels and dates: it carries them in
// Portuguese, English and Japanese instead of the client's translation keys,
// and Portuguese stands in for every other language.

#include "remote_content/novidades.h"

#include <QDateTime>
#include <QString>

#include <optional>

namespace plimor {

struct RotulosNovidades {
    QString tituloPagina;
    QString tituloModal;
    QString prefixoVersao;
    QString mensagemServidor;
    QString fechar;
    QString entendi;
    QString pular;
    QString proxima;
    QString anterior;
    QString verTodas;
    QString vazio;
    QString imagemIndisponivel;

    static const RotulosNovidades &de(const QString &idioma);
};

// The language the module writes in for `idioma`: "en", "ja" or "pt".
QString idiomaNovidades(const QString &idioma);

// The date of `instante` in the language's order, in local time; empty for
// none.
QString _data(const std::optional<QDateTime> &instante, const QString &idioma);

// "Versão 0.3.88 · 07/03/2025", or the service-message label in place of the
// version.
QString rotuloNovidade(const Novidade &novidade, const QString &idioma);

} // namespace plimor
