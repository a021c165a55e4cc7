/*
 * Picks the MIME type an upload is labelled with and decides which media links may be loaded. The
 * two type lookups are independent: one reads only the name, the other looks at the bytes first.
 * For links, `serviceMediaUrl` resolves the text against the base, passes it through
 * `houseMediaTarget`, and only then checks origin and path, so the checks judge the address that
 * is really requested.
 */
#include "data/http/file_rules.h"

#include "core/build_constants.h"
#include "core/rules/picture_type.h"
#include "core/rules/plain_url_path.h"

#include <QHash>
#include <QMimeDatabase>

namespace plimor {

using namespace Qt::StringLiterals;

QString mimeForFilename(const QString &fileName)
{
    static const QHash<QString, QString> types = {
        {u"png"_s, u"image/png"_s},
        {u"jpg"_s, u"image/jpeg"_s},
        {u"jpeg"_s, u"image/jpeg"_s},
        {u"gif"_s, u"image/gif"_s},
        {u"webp"_s, u"image/webp"_s},
        {u"wav"_s, u"audio/wav"_s},
        {u"mp3"_s, u"audio/mpeg"_s},
        {u"ogg"_s, u"audio/ogg"_s},
        {u"mp4"_s, u"video/mp4"_s},
        {u"webm"_s, u"video/webm"_s},
        {u"pdf"_s, u"application/pdf"_s},
        {u"xlsx"_s, u"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"_s},
        {u"glb"_s, u"model/gltf-binary"_s},
        {u"txt"_s, u"text/plain"_s},
    };
    // With no dot, `lastIndexOf` gives -1 and `mid(0)` keeps the whole name. "Foto.PNG" looks up
    // "png"; "a." looks up an empty ending and gets the fallback.
    const QString lower = fileName.toLower();
    const QString ending = lower.mid(lower.lastIndexOf(u'.') + 1);
    return types.value(ending, u"application/octet-stream"_s);
}

QString mimeForUpload(const QString &fileName, const QByteArray &bytes)
{
    // Asked first so that a wrong ending cannot mislabel a picture: PNG bytes named "a.txt" still
    // go out as "image/png".
    const PictureType picture = pictureTypeOf(bytes);
    if (picture != PictureType::none)
        return pictureMimeType(picture);
    const QMimeType type = QMimeDatabase().mimeTypeForFileNameAndData(fileName, bytes);
    if (!type.isValid() || type.isDefault() || type.name() == u"application/x-zerosize")
        return u"application/octet-stream"_s;
    // The database names Ogg sound and WAV by names of its own; browsers
    // and the service know the registered ones.
    const QString name = type.name();
    // For example "audio/x-vorbis+ogg" becomes "audio/ogg".
    if (name.startsWith(u"audio/") && name.endsWith(u"+ogg"))
        return u"audio/ogg"_s;
    if (name.startsWith(u"video/") && name.endsWith(u"+ogg"))
        return u"video/ogg"_s;
    if (name == u"audio/x-wav")
        return u"audio/wav"_s;
    return name;
}

QUrl houseMediaTarget(const QUrl &baseUrl, const QUrl &target)
{
    const QString host = target.host().toLower();
    // `port(443)` answers 443 when the link names no port, so a link with ":443" matches as well
    // and one with ":8443" does not.
    const bool productOrigin = target.scheme() == u"https" && target.port(443) == 443 &&
                               (host == build::webHost.toLower() || host == build::webAlternateHost.toLower());
    if (!productOrigin)
        return target;
    // Compared in encoded form, so an escaped "%2F" does not count as a separator in the prefix.
    const QString path = target.path(QUrl::FullyEncoded);
    if (!path.startsWith(u"/api/v1/") && !path.startsWith(u"/assets/conteudo/"))
        return target;
    QUrl moved = target;
    moved.setScheme(baseUrl.scheme());
    moved.setHost(baseUrl.host());
    // A base without a port gives -1, which clears the link's own port.
    moved.setPort(baseUrl.port());
    return moved;
}

QString serviceMediaUrl(const QUrl &baseUrl, const QString &url)
{
    const QUrl written(url, QUrl::StrictMode);
    const bool web = baseUrl.scheme() == u"https" || baseUrl.scheme() == u"http";
    if (url.isEmpty() || !written.isValid() || !web || baseUrl.host().isEmpty())
        return QString();
    const QUrl target = houseMediaTarget(baseUrl, baseUrl.resolved(written));
    const int basePort = baseUrl.port(baseUrl.scheme() == u"https" ? 443 : 80);
    if (target.scheme() != baseUrl.scheme() || target.host().compare(baseUrl.host(), Qt::CaseInsensitive) != 0 ||
        target.port(target.scheme() == u"https" ? 443 : 80) != basePort || !target.userInfo().isEmpty())
        return QString();
    // A climb out of the media paths, written plainly, escaped or behind a
    // ";" that a server drops.
    if (!plainUrlPath(target))
        return QString();
    // The closing slash keeps a base path "/api/v1" from also admitting "/api/v10/x".
    QString apiRoot = baseUrl.path(QUrl::FullyEncoded);
    if (!apiRoot.endsWith(u'/'))
        apiRoot += u'/';
    const QString path = target.path(QUrl::FullyEncoded);
    if (!path.startsWith(apiRoot) && !path.startsWith(u"/assets/conteudo/"))
        return QString();
    return target.toString(QUrl::FullyEncoded);
}

} // namespace plimor
