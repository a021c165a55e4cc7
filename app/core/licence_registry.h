#pragma once

#include <QList>
#include <QString>
#include <functional>

namespace plimor {

// One licence as the licence page lists it: the package it covers and the
// file (a path, or a resource under ":/") that holds its text, read only
// when the page shows it.
struct ThirdPartyLicence {
    QString name;
    QString licenceFile;
};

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
