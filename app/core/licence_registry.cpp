/*
 * Keeps one process-wide list of named callbacks that `add` fills and `licences` runs anew on each
 * call, caching nothing.
 */
#include "core/licence_registry.h"

#include <utility>
#include <vector>

namespace plimor {

namespace {

std::vector<std::pair<QString, LicenceRegistry::Collector>> &collectors()
{
    // Built on first use, so static initialisers elsewhere can already register.
    static std::vector<std::pair<QString, LicenceRegistry::Collector>> list;
    return list;
}

} // namespace

void LicenceRegistry::add(const QString &name, Collector collector)
{
    for (auto &[existing, registered] : collectors()) {
        if (existing == name) {
            registered = std::move(collector);
            return;
        }
    }
    collectors().emplace_back(name, std::move(collector));
}

QList<ThirdPartyLicence> LicenceRegistry::licences()
{
    QList<ThirdPartyLicence> result;
    for (const auto &[name, collector] : collectors()) {
        // Calling an empty function would throw, so it is skipped, though its name is still
        // listed.
        if (collector)
            result.append(collector());
    }
    return result;
}

QStringList LicenceRegistry::collectorNames()
{
    QStringList names;
    for (const auto &entry : collectors())
        names.append(entry.first);
    return names;
}

} // namespace plimor
