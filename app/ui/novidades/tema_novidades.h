#pragma once

// The look the host hands the what's-new views, and the colours it resolves
// to in the current theme.

#include <QColor>
#include <QString>

#include <optional>

namespace plimor {

class PlimorContext;

struct CoresNovidades {
    QColor superficie;
    QColor primaria;
    QColor sobrePrimaria;
    QColor texto;
    QColor textoSecundario;
};

struct TemaNovidades {
    std::optional<QColor> primaria;
    std::optional<QColor> sobrePrimaria;
    qreal raio = 20;
    // Every text of the dialog and the page; empty: the theme's body face.
    QString fonte;
    int larguraMaxima = 520;

    CoresNovidades resolver(const PlimorContext &context) const;

    // What the client hands the module: the scheme's primary colours, radius
    // 20, the theme's body face and width 520.
    static TemaNovidades doCliente(const PlimorContext &context);
};

} // namespace plimor
