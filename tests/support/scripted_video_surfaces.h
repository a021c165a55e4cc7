#pragma once

// The program's video renderers as a test scripts them: every call is kept
// in order, pictures are pushed as QImages, and the making or binding of a
// renderer can be held until the test lets it finish or fail.

#include "core/async/async.h"
#include "core/platform_error.h"
#include "services/video_surfaces.h"

#include <QHash>
#include <QLinearGradient>
#include <QList>
#include <QPainter>
#include <QSet>
#include <QStringList>

#include <functional>
#include <optional>

namespace plimor::test {

// A picture that looks like video and differs by stream: a 16:9 sky of
// the stream's own hue, a figure right of the middle and a bright bar left
// of it, so that a fit, a cut or a mirroring shows.
inline QImage scriptedPicture(const MediaStreamRef &stream, const QString &trackId = {})
{
    QImage image(640, 360, QImage::Format_RGB32);
    const int hue = int(qHash(stream.id + trackId) % 360);
    QPainter painter(&image);
    QLinearGradient sky(0, 0, 0, 360);
    sky.setColorAt(0, QColor::fromHsv(hue, 120, 200));
    sky.setColorAt(1, QColor::fromHsv((hue + 40) % 360, 160, 90));
    painter.fillRect(image.rect(), sky);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromHsv((hue + 180) % 360, 90, 230));
    painter.drawEllipse(QPointF(380, 150), 60, 60);
    painter.drawRoundedRect(QRectF(280, 220, 200, 160), 60, 60);
    painter.setBrush(QColor(250, 240, 200));
    painter.drawRect(QRectF(180, 60, 36, 240));
    return image;
}

class ScriptedVideoSurfaces final : public VideoSurfaces {
public:
    struct SourceCall {
        RendererId renderer = 0;
        MediaStreamRef stream;
        QString trackId;
    };

    // "create", "create <id>", "source <id> <stream>/<track>", "dispose <id>".
    QStringList journal;
    QList<SourceCall> sources;
    QSet<RendererId> live;
    int created = 0;
    int disposed = 0;

    // Held calls wait until released; a failing one throws PlatformError.
    bool holdCreates = false;
    bool holdSources = false;
    bool failCreates = false;
    bool failSources = false;
    // A picture for each stream bound, pushed once the binding is done:
    // views then show live pixels without a test pushing them.
    std::function<QImage(const MediaStreamRef &, const QString &)> pictureFor;

    QCoro::Task<RendererId> createRenderer() override
    {
        journal.append(QStringLiteral("create"));
        if (holdCreates) {
            Completion<void> held;
            _heldCreates.append(held);
            co_await held;
        }
        if (failCreates)
            throw PlatformError(QStringLiteral("video_unavailable"), QStringLiteral("scripted"));
        const RendererId id = _nextId++;
        ++created;
        live.insert(id);
        journal.append(QStringLiteral("create %1").arg(id));
        co_return id;
    }

    QCoro::Task<> setSource(RendererId renderer, MediaStreamRef stream, QString trackId) override
    {
        journal.append(QStringLiteral("source %1 %2/%3").arg(renderer).arg(stream.id, trackId));
        sources.append({renderer, stream, trackId});
        if (holdSources) {
            Completion<void> held;
            _heldSources.append(held);
            co_await held;
        }
        if (failSources)
            throw PlatformError(QStringLiteral("video_unavailable"), QStringLiteral("scripted"));
        if (pictureFor && live.contains(renderer))
            push(renderer, pictureFor(stream, trackId));
    }

    QCoro::Task<> dispose(RendererId renderer) override
    {
        journal.append(QStringLiteral("dispose %1").arg(renderer));
        live.remove(renderer);
        _frames.remove(renderer);
        ++disposed;
        co_return;
    }

    QImage latestFrame(RendererId renderer) const override { return _frames.value(renderer); }

    void push(RendererId renderer, QImage frame)
    {
        _frames.insert(renderer, std::move(frame));
        Q_EMIT frameAvailable(renderer);
    }
    void pushEvent(RendererId renderer, const QString &name)
    {
        Q_EMIT rendererEvent(renderer, QVariantMap{{QStringLiteral("event"), name}});
    }

    int heldCreates() const { return _heldCreates.size(); }
    int heldSources() const { return _heldSources.size(); }
    // Lets the oldest held call go on.
    void releaseCreate() { release(_heldCreates); }
    void releaseSource() { release(_heldSources); }

private:
    static void release(QList<Completion<void>> &held)
    {
        if (held.isEmpty())
            return;
        Completion<void> first = held.takeFirst();
        first.setDone();
    }

    RendererId _nextId = 1;
    QHash<RendererId, QImage> _frames;
    QList<Completion<void>> _heldCreates;
    QList<Completion<void>> _heldSources;
};

} // namespace plimor::test
