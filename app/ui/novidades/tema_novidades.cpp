/*
 * Resolves the host's optional colours against the current scheme, and builds the client's own
 * theme from that scheme.
 */
#include "ui/novidades/tema_novidades.h"

#include "ui/kit/theme/plimor_context.h"

namespace plimor {

CoresNovidades TemaNovidades::resolver(const PlimorContext &context) const
{
    const ColorScheme &scheme = context.colors();
    return CoresNovidades{scheme.surface, primaria.value_or(scheme.primary), sobrePrimaria.value_or(scheme.onPrimary),
                          scheme.onSurface,
                          scheme.onSurfaceVariant.isValid() ? scheme.onSurfaceVariant : scheme.onSurface};
}

TemaNovidades TemaNovidades::doCliente(const PlimorContext &context)
{
    TemaNovidades tema;
    // Copied as a fixed value: resolver then prefers it over the scheme's primary, so a later
    // scheme change needs a new TemaNovidades.
    tema.primaria = context.colors().primary;
    tema.sobrePrimaria = context.colors().onPrimary;
    tema.raio = 20;
    const QStringList &faces = context.theme().text.bodyMedium.families;
    tema.fonte = faces.isEmpty() ? QString() : faces.first();
    tema.larguraMaxima = 520;
    return tema;
}

} // namespace plimor
