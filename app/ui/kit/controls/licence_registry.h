#pragma once

#include "ui/kit/theme/fonts.h"

#include <QList>
#include <QString>
#include <functional>

namespace plimor {

// The third-party licences the licence page lists. Collectors are asked only
// when the page reads them, so start-up pays for nothing but the names;
// registering under a name again replaces the earlier collector.
class LicenceRegistry {
public:
    using Collector = std::function<QList<ThirdPartyLicence>()>;

    static void add(const QString &name, Collector collector);
    // Every collector's licences, in the order the collectors were first added.
    static QList<ThirdPartyLicence> licences();
    static QStringList collectorNames();
};

} // namespace plimor
