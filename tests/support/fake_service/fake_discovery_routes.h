#pragma once

// The public server list the discovery page browses: GET "/discovery/guilds"
// pages through the guilds marked discoverable, by section, category and
// search text, and a catalogue of some sixty public servers to browse, with
// banners and icons in the file store.

#include <QString>
#include <QStringList>

namespace plimor::test {

class FakeService;

// Marks a guild as listed in discovery, in `sections` ("featured", "new",
// "trending"; fan communities are found by their own flag) and under
// `category`.
void listInDiscovery(FakeService &service, const QString &guildId, const QStringList &sections = {},
                     const QString &category = {});

// Seeds the catalogue: official, fan, private and adult-rated servers across
// every section and category, each with a "general" channel, owned by a host
// account of its own. Gives the number of servers added.
int seedDiscoveryCatalogue(FakeService &service);

} // namespace plimor::test
