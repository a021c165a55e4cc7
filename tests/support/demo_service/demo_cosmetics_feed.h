#pragma once

// The maker's cosmetics feed as the demo publishes it: the current edition
// "2026.02.01.2" with forty items over every type and rarity (two pages of
// frames, each movement, credits, one item drawn only as SVG) and the crown
// of the typing styles, and the older edition "2026.01.15.1" holding the
// star and the heart, so that Bruno's and Eva's typing lines show art.

#include "support/fake_service/fake_service.h"

namespace plimor::test {

inline const QString demoCosmeticsEdition = QStringLiteral("2026.02.01.2");
inline const QString demoTypingArtEdition = QStringLiteral("2026.01.15.1");

void seedDemoCosmeticsFeed(FakeService &service);

} // namespace plimor::test
