/*
 * Turns the stored text-size name into a factor, and pairs that factor with the platform's own in
 * a scaler. Names and values round-trip through parse and name.
 */
#include "ui/kit/theme/text_scale.h"

#include "ui/kit/theme/plimor_context.h"

namespace plimor {

PTextSize PTextSize::parse(const QString &name)
{
    if (name == u"small")
        return small;
    if (name == u"large")
        return large;
    if (name == u"system")
        return system;
    return normal;
}

QString PTextSize::name() const
{
    switch (_value) {
    case small:
        return QStringLiteral("small");
    case large:
        return QStringLiteral("large");
    case system:
        return QStringLiteral("system");
    case normal:
        break;
    }
    return QStringLiteral("normal");
}

qreal PTextSize::factor() const
{
    switch (_value) {
    case small:
        return 13.0 / 15.0;
    case large:
        return 1.0;
    case normal:
    case system:
        break;
    }
    // A nominal 15 px text therefore draws at 14 px by default, 13 px when small and 15 px when
    // large.
    return 14.0 / 15.0;
}

PTextScaler PTextSize::scaler(qreal platformFactor) const
{
    return PTextScaler(platformFactor, factor());
}

qreal PDesktopMetrics::scale(const PlimorContext &context)
{
    // With base 1.0 the default gives 14 / 14 = 1.0, and large gives 15 / 14, about 1.07.
    return context.textScaler().scale(15) / 14;
}

} // namespace plimor
