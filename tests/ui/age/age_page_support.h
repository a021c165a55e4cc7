#pragma once

// A camera played by the test: the media plugin's answers to the age page,
// with every call it was asked written down.

#include "services/age_camera.h"

#include <QBuffer>
#include <QImage>
#include <QList>
#include <QVariantMap>

namespace plimor::test {

// A small encoded photograph of `size`, in `format` ("JPEG" or "PNG").
inline QByteArray agePhoto(QSize size = QSize(320, 240), const char *format = "JPEG")
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(QColor(40, 90, 160));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

struct ScriptedCamera {
    QList<QString> methods;
    QList<QVariantMap> arguments;
    bool refuse = false;
    // The renderer's texture the camera's picture goes to.
    qint64 textureId = 7;

    AgeCamera::MediaCall call()
    {
        return [this](QString method, QVariantMap args) -> QCoro::Task<QVariant> {
            methods.append(method);
            arguments.append(args);
            if (method == u"getUserMedia") {
                if (refuse)
                    throw std::runtime_error("no camera");
                QVariantMap track{{QStringLiteral("id"), QStringLiteral("track-1")}};
                co_return QVariantMap{{QStringLiteral("streamId"), QStringLiteral("stream-1")},
                                      {QStringLiteral("videoTracks"), QVariantList{track}}};
            }
            if (method == u"createVideoRenderer")
                co_return QVariantMap{{QStringLiteral("textureId"), textureId}};
            if (method == u"captureFrameMemory")
                co_return agePhoto(QSize(640, 480), "PNG");
            co_return QVariant();
        };
    }

    // The facing mode of the last camera asked for.
    QString lastFacing() const
    {
        for (qsizetype i = methods.size() - 1; i >= 0; --i) {
            if (methods[i] == u"getUserMedia")
                return arguments[i]
                    .value(QStringLiteral("constraints"))
                    .toMap()
                    .value(QStringLiteral("video"))
                    .toMap()
                    .value(QStringLiteral("facingMode"))
                    .toString();
        }
        return {};
    }
};

} // namespace plimor::test
