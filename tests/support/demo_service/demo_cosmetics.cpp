/*
 * Paints small PNG pictures in memory and registers them with the fake service, along with the
 * JSON records that point to them. The store catalogue is gathered first, built-ins and then
 * picture items, and handed over in one call; the account's entitlements and the feed items of its
 * collection follow. One painting helper serves both the store's files and the feed's media path,
 * and a picture is registered before the record that names its address is built.
 */
#include "support/demo_service/demo_cosmetics.h"

#include "core/json/readers.h"
#include "core/models/decor_spec.h"
#include "support/fake_service/fake_cosmetics_routes.h"
#include "support/fake_service/fake_file_routes.h"
#include "support/fake_service/fake_profile_routes.h"
#include "support/fake_service/fake_service.h"

#include <QBuffer>
#include <QImage>
#include <QPainter>
#include <QRadialGradient>

namespace plimor::test {

using namespace Qt::StringLiterals;

namespace {

// Both colours are 0xAARRGGBB and run from `inner`, at a point a little above the middle, to
// `outer` 150 pixels away. A ring leaves its middle transparent; otherwise the picture is a full
// disc with a pale highlight.
QByteArray picture(quint32 inner, quint32 outer, bool ring)
{
    QImage image(256, 256, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QRadialGradient gradient(QPointF(128, 110), 150);
    gradient.setColorAt(0, QColor::fromRgba(inner));
    gradient.setColorAt(1, QColor::fromRgba(outer));
    if (ring) {
        painter.setPen(QPen(QBrush(gradient), 22));
        painter.setBrush(Qt::NoBrush);
        // The 22 pixel pen is centred on the outline, 11 to each side: the ellipse spans 14 to
        // 242, so the ring covers 3 to 253 and is not cut off by the 256 pixel image.
        painter.drawEllipse(QRectF(14, 14, 228, 228));
    } else {
        painter.setPen(Qt::NoPen);
        painter.setBrush(gradient);
        painter.drawEllipse(QRectF(0, 0, 256, 256));
        painter.setBrush(QColor(255, 255, 255, 90));
        painter.drawEllipse(QRectF(78, 60, 100, 100));
    }
    // Painting has to end before the image is encoded; left to its destructor, the painter would
    // still be active on the image during the save.
    painter.end();
    QByteArray bytes;
    QBuffer out(&bytes);
    out.open(QIODevice::WriteOnly);
    image.save(&out, "PNG");
    return bytes;
}

QString kindName(DecorKind kind)
{
    switch (kind) {
    case DecorKind::frame:
        return u"frame"_s;
    case DecorKind::effect:
        return u"effect"_s;
    case DecorKind::theme:
        return u"theme"_s;
    }
    // Reached only by a value outside the three cases. The switch has no default, so a compiler
    // can still warn when a new kind is not named above.
    return u"frame"_s;
}

// `kind` decides the shape as well as the catalogue entry: "frame" paints a ring, anything else a
// disc.
struct PictureItem {
    QString id;
    QString kind;
    QString name;
    quint32 inner;
    quint32 outer;
};

} // namespace

void seedDemoCosmetics(FakeService &service, const FakeSeededAccount &account)
{
    // The built-ins carry no picture: their art is drawn.
    JsonList decorations;
    int index = 0;
    for (const DecorSpec &spec : plimorDecor()) {
        JsonMap names;
        for (auto name = spec.names.cbegin(); name != spec.names.cend(); ++name)
            names.insert(name.key(), name.value());
        static const QStringList rarities{u"common"_s, u"rare"_s, u"epic"_s, u"legendary"_s};
        // Price and rarity both repeat every four items and so stay paired: index 0 is common at
        // 4.9, 1 rare at 7.4, 2 epic at 9.9, 3 legendary at 12.4, and index 4 is common at 4.9
        // again. A fifth rarity would break the pairing, as the price counts modulo a fixed 4.
        decorations.append(JsonMap{{u"id"_s, spec.id},
                                   {u"kind"_s, kindName(spec.kind)},
                                   {u"name"_s, spec.name(u"en"_s)},
                                   {u"names"_s, names},
                                   {u"price"_s, 4.9 + (index % 4) * 2.5},
                                   {u"animated"_s, spec.animated},
                                   {u"rarity"_s, rarities[index % rarities.size()]},
                                   {u"collection"_s, u"essentials"_s}});
        ++index;
    }
    const QList<PictureItem> pictures{
        {u"avatar_pic_fox"_s, u"avatar"_s, u"Ember Fox"_s, 0xFFFFB25B, 0xFFE5383B},
        {u"avatar_pic_moon"_s, u"avatar"_s, u"Quiet Moon"_s, 0xFFEFF3FF, 0xFF3A4D8C},
        {u"avatar_pic_cactus"_s, u"avatar"_s, u"Cactus Friend"_s, 0xFFB7F5A0, 0xFF2E7D4F},
        {u"avatar_pic_wave"_s, u"avatar"_s, u"Tide Pool"_s, 0xFF8CE9E0, 0xFF1E5FA8},
        {u"avatar_pic_berry"_s, u"avatar"_s, u"Berry Jam"_s, 0xFFFFB7D5, 0xFF8A1E5F},
        {u"avatar_pic_comet"_s, u"avatar"_s, u"Comet Tail"_s, 0xFFFFF3B0, 0xFF5A3D7A},
        {u"frame_pic_copper"_s, u"frame"_s, u"Copper Ring"_s, 0xFFFFC08A, 0xFF9C4A1A},
        {u"frame_pic_ivy"_s, u"frame"_s, u"Ivy Ring"_s, 0xFFB7F5A0, 0xFF2E5D2F},
    };
    for (const PictureItem &item : pictures) {
        // Ties the stored file to the `preview_url` below: avatar_pic_fox is stored as
        // cosmetic-avatar_pic_fox.png, and its address ends in /files/ and that same name.
        const QString file = u"cosmetic-"_s + item.id + u".png"_s;
        addFakeFile(service, file, picture(item.inner, item.outer, item.kind == u"frame"), "image/png");
        decorations.append(JsonMap{{u"id"_s, item.id},
                                   {u"kind"_s, item.kind},
                                   {u"name"_s, item.name},
                                   {u"price"_s, 6.9},
                                   {u"rarity"_s, u"rare"_s},
                                   {u"collection"_s, u"gamer"_s},
                                   {u"preview_url"_s, service.baseUrl() + u"/files/"_s + file}});
    }
    setFakeStoreCatalog(service, JsonMap{{u"currency"_s, u"BRL"_s},
                                         {u"decorations"_s, decorations},
                                         {u"collections"_s, JsonList{u"essentials"_s, u"gamer"_s}}});

    // The frame the account wears is among the eight.
    JsonMap entitlements = fakeEntitlements(service, account.userId).copy();
    // Only this entry is set anew; the account's other entitlements go back as they were read.
    entitlements.insert(u"decorations"_s,
                        JsonList{u"frame_anim_aurora"_s, u"frame_gold"_s, u"frame_leaf"_s, u"effect_hearts"_s,
                                 u"effect_shine"_s, u"theme_ocean"_s, u"theme_starry"_s, u"theme_winter"_s});
    setFakeEntitlements(service, account.userId, entitlements);

    // Items of the maker's cosmetics feed, under the feed's ids. Their
    // pictures are the demo's own, on the feed's media path, so that they
    // show whatever the feed holds.
    const auto feedItem = [&service](const QString &feedId, const QString &kind, const QString &name, bool owned) {
        // One name serves the route and the record: moldura-aurora gives demo-moldura-aurora.png,
        // while the record's own id is acervo:moldura-aurora. Each call registers a route as well
        // as returning the record.
        const QString file = u"demo-"_s + feedId + u".png"_s;
        const QByteArray bytes = picture(kind == u"frame" ? 0xFFEFFF91 : 0xFFFFB25B,
                                         kind == u"frame" ? 0xFF7C5CFF : 0xFF9C4A1A, kind == u"frame");
        // The handler holds its own copy of the bytes, because requests come after this function's
        // locals are gone.
        service.routeRaw("GET", u"/assets/conteudo/cosmeticos/midia/"_s + file,
                         [bytes](const FakeRequest &) { return FakeReply::bytes(bytes, "image/png"); });
        return JsonMap{{u"id"_s, u"acervo:"_s + feedId},
                       {u"kind"_s, kind},
                       {u"name"_s, name},
                       {u"preview_url"_s, fakeCosmeticMediaUrl(file)},
                       {u"license"_s, u"CC BY 4.0"_s},
                       {u"free"_s, true},
                       {u"owned"_s, owned}};
    };
    // Pieces of the demo feed's edition, so that the collection's cards
    // find them: two held, and a moving frame offered to claim.
    addFakeCosmetic(service, account.userId, feedItem(u"moldura-aurora"_s, u"frame"_s, u"Aurora frame"_s, true));
    addFakeCosmetic(service, account.userId, feedItem(u"avatar-raposa"_s, u"avatar"_s, u"Paper fox"_s, true));
    addFakeCosmetic(service, account.userId, feedItem(u"moldura-tide"_s, u"frame"_s, u"Tide circle"_s, false));
}

} // namespace plimor::test
