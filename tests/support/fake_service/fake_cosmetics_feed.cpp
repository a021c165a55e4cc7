/*
 * Serves a paged catalogue of cosmetic items to the client under test, pictures included, from
 * memory kept per service. A test builds items with the record helpers and hands them to an
 * edition, which sorts them into facets and draws the pictures they name; the routes then look
 * documents and pictures up by path. Pages and counts are worked out at request time, so an
 * edition added after the routes were installed is served too. Names, colours and file names
 * derive from the item's own fields, which keeps the feed the same from run to run.
 */
#include "support/fake_service/fake_cosmetics_feed.h"

#include "core/json/readers.h"
#include "support/fake_service/fake_service.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QHash>
#include <QImage>
#include <QImageWriter>
#include <QLinearGradient>
#include <QObject>
#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <memory>

namespace plimor::test {

using namespace Qt::StringLiterals;

namespace {

// Shared by the slicing in pageOf and the bounds check in fakeCosmeticsDocument, which must agree
// on where a page starts.
constexpr int pageSize = 24;
const QString feedPath = u"/assets/conteudo/cosmeticos/"_s;

struct FeedEdition {
    JsonList items;
    // Facet key to its items, in the order the facets were first seen.
    QList<std::pair<QString, JsonList>> facets;
};

// The current version stays empty until an edition is added as the current one, and until then
// "atual.json" is not found. Pictures of all editions share one table, so their keys carry the
// version.
struct FeedStore {
    QString current;
    QHash<QString, FeedEdition> editions;
    // "<versao>/<arquivo>" to the picture's bytes and type.
    QHash<QString, std::pair<QByteArray, QByteArray>> media;
};

FeedStore &feedOf(FakeService &service)
{
    // The shared pointer keeps each store at a fixed address, so a reference handed out stays
    // valid when the hash grows for another service.
    static QHash<const FakeService *, std::shared_ptr<FeedStore>> stores;
    std::shared_ptr<FeedStore> &store = stores[&service];
    if (!store) {
        store = std::make_shared<FeedStore>();
        const FakeService *key = &service;
        // Without this, a later service created at the same address would start with the old one's
        // editions. The pointer serves only as a key here, since the derived object is already
        // gone when the signal comes.
        QObject::connect(&service, &QObject::destroyed, [key] { stores.remove(key); });
    }
    return *store;
}

// The first 16 hex digits of the MD5: a short, repeatable file name part, not a protection.
QString hexOf(const QString &text)
{
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Md5).toHex().left(16));
}

QColor colourOf(const QString &id)
{
    const QByteArray hash = QCryptographicHash::hash(id.toUtf8(), QCryptographicHash::Md5);
    // The first byte spreads over the hue circle (128 gives 180, 255 gives 358, so 360 is never
    // reached). The second gives a saturation from 150 to 239, so no picture comes out grey.
    return QColor::fromHsv(int(quint8(hash[0])) * 360 / 256, 150 + int(quint8(hash[1])) % 90, 220);
}

// A picture that reads as its kind at any size: a ring for a frame, a face
// for an avatar, a gradient for a background, a star for an effect.
QImage drawPicture(const QString &tipo, const QString &id, QSize size)
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor colour = colourOf(id);
    const QRectF box(QPointF(0, 0), QSizeF(size));
    const qreal side = std::min(box.width(), box.height());
    if (tipo == u"moldura") {
        // A stroke is centred on its path: 9% wide at an inset of 6%, it covers 1.5% to 10.5% of
        // the side and is not cut at the edge. The thin inner ring covers 12.5% to 15.5%, leaving
        // a gap between the two.
        QPen pen(colour, side * 0.09);
        painter.setPen(pen);
        painter.drawEllipse(box.adjusted(side * 0.06, side * 0.06, -side * 0.06, -side * 0.06));
        painter.setPen(QPen(colour.darker(140), side * 0.03));
        painter.drawEllipse(box.adjusted(side * 0.14, side * 0.14, -side * 0.14, -side * 0.14));
    } else if (tipo == u"avatar") {
        painter.setPen(Qt::NoPen);
        painter.setBrush(colour);
        painter.drawEllipse(box);
        painter.setBrush(colour.darker(180));
        painter.drawEllipse(QPointF(box.width() * 0.35, box.height() * 0.4), side * 0.06, side * 0.06);
        painter.drawEllipse(QPointF(box.width() * 0.65, box.height() * 0.4), side * 0.06, side * 0.06);
        painter.setPen(QPen(colour.darker(180), side * 0.04, Qt::SolidLine, Qt::RoundCap));
        painter.setBrush(Qt::NoBrush);
        // Qt counts arcs in sixteenths of a degree, counter-clockwise from three o'clock: from 200
        // through 270 (the bottom) to 340 degrees, which makes a smile.
        painter.drawArc(box.adjusted(side * 0.3, side * 0.35, -side * 0.3, -side * 0.25), 200 * 16, 140 * 16);
    } else if (tipo == u"fundo") {
        QLinearGradient gradient(box.topLeft(), box.bottomRight());
        gradient.setColorAt(0, colour);
        gradient.setColorAt(1, colour.darker(200));
        painter.fillRect(box, gradient);
    } else {
        QPainterPath star;
        const QPointF centre = box.center();
        // Ten corners 36 degrees apart, alternating between the outer and inner radius, make five
        // points. The quarter turn taken off puts the first at the top, as y grows downwards.
        for (int point = 0; point < 10; ++point) {
            const qreal radius = point % 2 == 0 ? side * 0.48 : side * 0.2;
            const qreal angle = M_PI / 5 * point - M_PI / 2;
            const QPointF at(centre.x() + radius * std::cos(angle), centre.y() + radius * std::sin(angle));
            if (point == 0)
                star.moveTo(at);
            else
                star.lineTo(at);
        }
        star.closeSubpath();
        painter.setPen(QPen(colour.darker(150), side * 0.03));
        painter.setBrush(colour);
        painter.drawPath(star);
    }
    return image;
}

QByteArray webpOf(const QImage &image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "webp");
    writer.setQuality(80);
    // Qt writes WebP through a plugin, so a machine without it ends the whole process here with
    // the reason instead of serving empty pictures.
    if (!writer.write(image))
        qFatal("The service double could not write WebP (qt6-image-formats-plugins): %s",
               qPrintable(writer.errorString()));
    return bytes;
}

// A ring in the item's colour, whatever its kind; unlike the drawn pictures, it ignores the stated
// size.
QByteArray svgOf(const QString &id)
{
    const QString colour = colourOf(id).name();
    return (u"<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 100 100\" width=\"100\" height=\"100\">"
            "<circle cx=\"50\" cy=\"50\" r=\"44\" fill=\"none\" stroke=\""_s +
            colour + u"\" stroke-width=\"8\"/></svg>"_s)
        .toUtf8();
}

void addMedia(FeedStore &store, const QString &versao, const QString &tipo, const QString &id, const Json &media)
{
    const JsonMap object = plimor::object(media);
    const QString arquivo = string(object[u"arquivo"]);
    const QString key = versao + u'/' + arquivo;
    // The first picture under a name stays. Items from fakeCosmeticItem name their 512 picture
    // twice, as "visual" and under "tamanhos", and it is drawn once.
    if (arquivo.isEmpty() || store.media.contains(key))
        return;
    if (arquivo.endsWith(u".svg")) {
        store.media.insert(key, {svgOf(id), "image/svg+xml"});
        return;
    }
    // Drawn at its stated size, bounded: a test may state sizes the feed
    // refuses.
    const QSize size(std::clamp<int>(int(object[u"largura"].toInteger()), 1, 1024),
                     std::clamp<int>(int(object[u"altura"].toInteger()), 1, 1024));
    store.media.insert(key, {webpOf(drawPicture(tipo, id, size)), "image/webp"});
}

// Cuts one page out of a facet's list; `number` counts from 1 and the caller has checked it. With
// 30 items, page 1 holds items 0 to 23 and names page 2 as next; page 2 holds 24 to 29 and its
// next is null, as 48 is not below 30.
JsonMap pageOf(const QString &versao, const JsonList &items, int number)
{
    JsonList slice;
    for (qsizetype i = qsizetype(number - 1) * pageSize; i < items.size() && slice.size() < pageSize; ++i)
        slice.append(items.at(i));
    JsonMap page{{u"schema"_s, qint64(1)},
                 {u"versao"_s, versao},
                 {u"pagina"_s, qint64(number)},
                 {u"total"_s, qint64(items.size())},
                 {u"itens"_s, slice}};
    page.insert(u"proxima"_s, qint64(number) * pageSize < items.size() ? Json(qint64(number + 1)) : Json(nullptr));
    return page;
}

// "2.json" gives 2. Anything that is not a number with that ending gives 0, which the caller
// refuses along with negative numbers.
int pageNumberOf(const QString &file)
{
    if (!file.endsWith(u".json"))
        return 0;
    bool ok = false;
    const int number = file.chopped(5).toInt(&ok);
    return ok ? number : 0;
}

FakeReply documentReply(const Json &document)
{
    if (document.isMissing())
        return FakeReply::error(404, u"not_found"_s, u"No such document"_s);
    return FakeReply::json(document);
}

} // namespace

QString fakeCosmeticsRoot(const FakeService &service)
{
    return service.origin() + feedPath;
}

// The name reads stem.96x96.hash.extension. The hash covers the stem and size, not the picture's
// bytes or the extension.
JsonMap fakeCosmeticMedia(const QString &stem, int largura, int altura, const QString &extensao)
{
    const QString name = stem + u'.' + QString::number(largura) + u'x' + QString::number(altura);
    return JsonMap{{u"largura"_s, qint64(largura)},
                   {u"altura"_s, qint64(altura)},
                   {u"arquivo"_s, name + u'.' + hexOf(name) + u'.' + extensao}};
}

// An empty `nome` shows the id in all three languages, and an empty `movimento` leaves "animacao"
// out altogether.
JsonMap fakeCosmeticItem(const QString &id, const QString &tipo, const QString &raridade, const QString &movimento,
                         const QString &nome)
{
    const QString stem = QString(id).replace(u'-', u'_');
    const QString shown = nome.isEmpty() ? id : nome;
    JsonMap item{{u"id"_s, id},
                 {u"tipo"_s, tipo},
                 {u"raridade"_s, raridade},
                 {u"previa"_s, fakeCosmeticMedia(stem, 96, 96)},
                 {u"visual"_s, fakeCosmeticMedia(stem, 512, 512)},
                 {u"tamanhos"_s, JsonMap{{u"256"_s, fakeCosmeticMedia(stem, 256, 256)},
                                         {u"512"_s, fakeCosmeticMedia(stem, 512, 512)}}},
                 {u"licenca"_s, JsonMap{{u"autor"_s, u"Plimor Studio"_s}, {u"licenca"_s, u"CC BY 4.0"_s}}},
                 {u"produtos"_s, JsonList{u"plimor"_s}},
                 {u"tags"_s, JsonList{tipo}},
                 {u"nomes"_s, JsonMap{{u"en"_s, shown}, {u"pt"_s, shown}, {u"ja"_s, shown}}}};
    if (!movimento.isEmpty())
        item.insert(u"animacao"_s, JsonMap{{u"tipo"_s, movimento}, {u"duracao_ms"_s, qint64(3600)}});
    return item;
}

// Adding a version again replaces its items and facets, but pictures already stored under that
// version stay as they were.
void addFakeCosmeticsEdition(FakeService &service, const QString &versao, const JsonList &items, bool atual)
{
    FeedStore &store = feedOf(service);
    FeedEdition edition;
    edition.items = items;
    const auto addTo = [&edition](const QString &facet, const Json &item) {
        // A linear search over a list, because a hash would lose the order in which the facets
        // were first seen.
        for (auto &[key, list] : edition.facets) {
            if (key == facet) {
                list.append(item);
                return;
            }
        }
        edition.facets.append({facet, JsonList{item}});
    };
    for (const Json &entry : items) {
        const JsonMap item = object(entry);
        const QString tipo = string(item[u"tipo"]);
        const QString raridade = string(item[u"raridade"]);
        // Each item goes into four lists: everything, its kind, its rarity, and the two combined.
        // The keys are spelled like the middle of the request path, so a lookup needs no
        // translation.
        addTo(u"todos"_s, entry);
        addTo(u"tipo/"_s + tipo, entry);
        addTo(u"raridade/"_s + raridade, entry);
        addTo(u"tipo/"_s + tipo + u"/raridade/"_s + raridade, entry);
        const QString id = string(item[u"id"]);
        addMedia(store, versao, tipo, id, item[u"previa"]);
        addMedia(store, versao, tipo, id, item[u"visual"]);
        for (const JsonEntry &size : object(item[u"tamanhos"]))
            addMedia(store, versao, tipo, id, size.value);
    }
    store.editions.insert(versao, edition);
    // Otherwise the edition can be fetched by its version, while "atual.json" goes on naming the
    // earlier one.
    if (atual)
        store.current = versao;
}

// Resolves a path relative to the feed's root, and gives a missing value for whatever the feed
// does not hold, which the routes turn into a 404.
Json fakeCosmeticsDocument(FakeService &service, const QString &relativo)
{
    FeedStore &store = feedOf(service);
    if (relativo == u"atual.json") {
        const auto edition = store.editions.constFind(store.current);
        if (edition == store.editions.cend())
            return {};
        JsonMap facetas;
        for (const auto &[key, list] : edition->facets)
            facetas.insert(key, qint64(list.size()));
        return JsonMap{{u"schema"_s, qint64(1)},
                       {u"versao"_s, store.current},
                       {u"total"_s, qint64(edition->items.size())},
                       {u"facetas"_s, facetas}};
    }
    const QStringList segments = relativo.split(u'/');
    if (segments.size() < 3)
        return {};
    const QString versao = segments.first();
    const auto edition = store.editions.constFind(versao);
    if (edition == store.editions.cend())
        return {};
    if (segments.size() == 3 && segments[1] == u"id") {
        for (const Json &entry : edition->items) {
            if (string(object(entry)[u"id"]) + u".json"_s == segments[2])
                return JsonMap{{u"schema"_s, qint64(1)}, {u"versao"_s, versao}, {u"item"_s, entry}};
        }
        return {};
    }
    // What lies between the version and the file is the facet: "v1/tipo/avatar/2.json" gives
    // "tipo/avatar" and page 2.
    const QString facet = segments.mid(1, segments.size() - 2).join(u'/');
    const int number = pageNumberOf(segments.last());
    for (const auto &[key, list] : edition->facets) {
        if (key != facet)
            continue;
        // A page past the end is missing, not empty: with exactly 24 items, page 2 would start at
        // 24 and is refused. The widening comes before the multiplication, so a huge page number
        // does not overflow an int.
        if (number < 1 || qsizetype(number - 1) * pageSize >= list.size())
            return {};
        return pageOf(versao, list, number);
    }
    return {};
}

// An unknown picture gives empty bytes.
QByteArray fakeCosmeticsMedia(FakeService &service, const QString &versao, const QString &arquivo)
{
    return feedOf(service).media.value(versao + u'/' + arquivo).first;
}

void installCosmeticsFeedRoutes(FakeService &service)
{
    FakeService *owner = &service;
    // One handler serves all the document routes: the patterns only decide which paths reach it,
    // and it reads the path itself instead of the parameters.
    const auto document = [owner](const FakeRequest &request) {
        return documentReply(fakeCosmeticsDocument(*owner, request.path.mid(feedPath.size())));
    };
    service.routeRaw("GET", feedPath + u"atual.json"_s, document);
    service.routeRaw("GET", feedPath + u"{versao}/todos/{pagina}"_s, document);
    service.routeRaw("GET", feedPath + u"{versao}/tipo/{tipo}/{pagina}"_s, document);
    service.routeRaw("GET", feedPath + u"{versao}/raridade/{raridade}/{pagina}"_s, document);
    service.routeRaw("GET", feedPath + u"{versao}/tipo/{tipo}/raridade/{raridade}/{pagina}"_s, document);
    service.routeRaw("GET", feedPath + u"{versao}/id/{arquivo}"_s, document);
    service.routeRaw("GET", feedPath + u"{versao}/midia/{arquivo}"_s, [owner](const FakeRequest &request) {
        const auto found =
            feedOf(*owner).media.constFind(request.param(u"versao"_s) + u'/' + request.param(u"arquivo"_s));
        if (found == feedOf(*owner).media.cend())
            return FakeReply::error(404, u"not_found"_s, u"No such picture"_s);
        return FakeReply::bytes(found->first, found->second);
    });
}

} // namespace plimor::test
