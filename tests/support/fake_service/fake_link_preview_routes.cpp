/*
 * Keeps a table of link previews for each FakeService and serves it over HTTP. Tests fill the
 * table through addFakeLinkPreview, and the "/link-preview" route reads the same table on each
 * request, so a preview may be added before or after the routes are installed. The image route
 * draws one fixed PNG whatever it is asked for. A table is dropped when its service is destroyed.
 */
#include "support/fake_service/fake_link_preview_routes.h"

#include "support/fake_service/fake_service.h"

#include <QBuffer>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QPainter>
#include <QUrlQuery>

#include <memory>

namespace plimor::test {

using namespace Qt::StringLiterals;

namespace {

// The previews of each double, kept beside it for as long as it lives.
QHash<QString, JsonMap> &previewsOf(FakeService &service)
{
    // The shared_ptr keeps each table at a fixed address, so a reference returned here survives
    // the outer hash growing when another service gets its entry.
    static QHash<const FakeService *, std::shared_ptr<QHash<QString, JsonMap>>> stores;
    std::shared_ptr<QHash<QString, JsonMap>> &store = stores[&service];
    if (!store) {
        store = std::make_shared<QHash<QString, JsonMap>>();
        const FakeService *key = &service;
        // Without this, a later service created at the same address would inherit the old
        // previews. The pointer serves only as a key and is not dereferenced.
        QObject::connect(&service, &QObject::destroyed, [key] { stores.remove(key); });
    }
    return *store;
}

} // namespace

void addFakeLinkPreview(FakeService &service, const QString &url, JsonMap preview)
{
    previewsOf(service).insert(url, std::move(preview));
}

QString fakeLinkPreviewImageUrl(FakeService &service, const QString &name)
{
    QUrlQuery query;
    query.addQueryItem(u"src"_s, name);
    // The name travels in "src" only to make addresses differ; the image route ignores it.
    return service.baseUrl() + u"/link-preview/image?"_s + query.toString(QUrl::FullyEncoded);
}

QByteArray fakeLinkPreviewPicture()
{
    // Bands of colour, so that a blurred copy looks unlike the picture.
    QImage image(96, 48, QImage::Format_ARGB32);
    QPainter painter(&image);
    const QRgb bands[] = {0xFFE74C3C, 0xFFF1C40F, 0xFF2ECC71, 0xFF3498DB, 0xFF9B59B6, 0xFFFFFFFF};
    // Six bands of 16 pixels fill the width of 96; band 2, for example, covers x from 32 to 47.
    for (int band = 0; band < 6; ++band)
        painter.fillRect(band * 16, 0, 16, 48, QColor::fromRgba(bands[band]));
    painter.fillRect(0, 20, 96, 8, Qt::black);
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

void installLinkPreviewRoutes(FakeService &service)
{
    FakeService *owner = &service;
    service.route("GET", u"/link-preview"_s,
                  service.authenticated([owner](const FakeRequest &request, const QString &) {
                      // Decoded fully, because the lookup needs the very string given to
                      // addFakeLinkPreview.
                      const QString url = request.query.queryItemValue(u"url"_s, QUrl::FullyDecoded);
                      const auto found = previewsOf(*owner).constFind(url);
                      if (found == previewsOf(*owner).constEnd())
                          return FakeReply::error(404, u"not_found"_s, u"No preview"_s);
                      return FakeReply::json(found->copy());
                  }));
    service.route("GET", u"/link-preview/image"_s, service.authenticated([](const FakeRequest &, const QString &) {
        return FakeReply::bytes(fakeLinkPreviewPicture(), "image/png");
    }));
}

} // namespace plimor::test
