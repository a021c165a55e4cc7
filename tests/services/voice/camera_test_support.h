#pragma once

// The media program as a call's camera sees it: cameras and microphones
// that the test may hold back or refuse, connections that keep their
// senders, far-end tracks delivered on each connection's event stream, and
// a log of every call with its arguments.

#include "call_program.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QStringList>

namespace plimor::test {

class CameraProgram : public CallProgram {
public:
    CameraProgram() { signalingState = QStringLiteral("stable"); }

    // Answers the camera requests held so far, in order.
    void releaseCameras()
    {
        const QList<std::pair<QVariantMap, MethodResult>> held = std::exchange(_heldCameras, {});
        for (const auto &[constraints, result] : held)
            result.success(capture(constraints));
    }
    qsizetype heldCameras() const { return _heldCameras.size(); }

    // The "trackId" or "streamId" of each call of `method`, in order.
    QStringList idsOf(const QString &method, const QString &key) const
    {
        QStringList ids;
        for (const QVariantMap &arguments : argumentsOf(method))
            ids.append(arguments.value(key).toString());
        return ids;
    }
    // Camera tracks captured and not yet stopped.
    QStringList liveCameras() const
    {
        QStringList live;
        for (const QString &track : _cameraTracks)
            if (!_stoppedTracks.contains(track))
                live.append(track);
        return live;
    }

    bool holdCameras = false;

protected:
    bool answer(const MethodCall &call, const QVariantMap &arguments, MethodResult &result) override
    {
        if (call.method == u"getUserMedia") {
            const QVariantMap constraints = arguments.value(QStringLiteral("constraints")).toMap();
            if (holdCameras && constraints.value(QStringLiteral("video")).toMap().size() > 0)
                _heldCameras.append({constraints, result});
            else
                result.success(capture(constraints));
            return true;
        }
        if (call.method == u"trackDispose") {
            _stoppedTracks.insert(arguments.value(QStringLiteral("trackId")).toString());
            result.success();
            return true;
        }
        if (call.method == u"streamDispose") {
            for (const QString &stopped : _streamTracks.value(arguments.value(QStringLiteral("streamId")).toString()))
                _stoppedTracks.insert(stopped);
            result.success();
            return true;
        }
        return false;
    }

private:
    QVariantMap capture(const QVariantMap &constraints)
    {
        const int n = ++_streams;
        const QString streamId = QStringLiteral("stream-%1").arg(n);
        const auto wanted = [](const QVariant &value) { return value.toBool() || !value.toMap().isEmpty(); };
        QVariantList audio;
        QVariantList video;
        if (wanted(constraints.value(QStringLiteral("audio")))) {
            const QString microphone = QStringLiteral("microphone-%1").arg(n);
            audio.append(track(microphone, QStringLiteral("audio")));
            _streamTracks[streamId].append(microphone);
        }
        if (wanted(constraints.value(QStringLiteral("video")))) {
            const QString camera = QStringLiteral("camera-%1").arg(n);
            video.append(track(camera, QStringLiteral("video")));
            _streamTracks[streamId].append(camera);
            _cameraTracks.append(camera);
        }
        return QVariantMap{{QStringLiteral("streamId"), streamId},
                           {QStringLiteral("audioTracks"), audio},
                           {QStringLiteral("videoTracks"), video}};
    }

    QList<std::pair<QVariantMap, MethodResult>> _heldCameras;
    QHash<QString, QStringList> _streamTracks;
    QStringList _cameraTracks;
    QSet<QString> _stoppedTracks;
    int _streams = 0;
};

} // namespace plimor::test
