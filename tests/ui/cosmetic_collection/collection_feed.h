#pragma once

// The collection's tests read the double's cosmetics feed: an edition built
// from the items a test lists, and the paths its faults are shaped on.

#include "core/json/json.h"
#include "support/fake_service/fake_cosmetics_feed.h"
#include "support/fake_service/fake_service.h"

#include <QString>

namespace plimor::test {

inline const QString collectionFeedRoot = QStringLiteral("/assets/conteudo/cosmeticos/");
inline const QString collectionFeedVersion = QStringLiteral("2026.02.01.2");

// `count` items of one type and rarity, ids "<prefix>1" and on.
inline JsonList collectionItems(const QString &prefix, const QString &tipo, int count, int from = 1,
                                const QString &raridade = QStringLiteral("comum"))
{
    JsonList items;
    for (int number = from; number < from + count; ++number)
        items.append(
            Json(fakeCosmeticItem(prefix + QString::number(number), tipo, raridade, QStringLiteral("rotacao"))));
    return items;
}

inline void publishCollection(FakeService &service, const JsonList &items)
{
    addFakeCosmeticsEdition(service, collectionFeedVersion, items);
}

inline QString collectionEditionPath()
{
    return collectionFeedRoot + QStringLiteral("atual.json");
}

inline QString collectionPagePath(const QString &facet, int number)
{
    return collectionFeedRoot + collectionFeedVersion + u'/' + facet + u'/' + QString::number(number) +
           QStringLiteral(".json");
}

// The page the double serves at that path now, as a reply to hold or delay.
inline FakeReply collectionPageReply(FakeService &service, const QString &facet, int number)
{
    const QString relative =
        collectionFeedVersion + u'/' + facet + u'/' + QString::number(number) + QStringLiteral(".json");
    return FakeReply::json(fakeCosmeticsDocument(service, relative));
}

} // namespace plimor::test
