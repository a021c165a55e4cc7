#pragma once

// Still images of shared screens: the small binary payload that carries one
// between participants, the per-engine cache of received ones, and the
// capture of one from a local video track.

#include "core/async/clock.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QHash>
#include <QImage>
#include <QSize>
#include <QString>

#include <functional>
#include <optional>

namespace plimor {

class Messenger;
class WebRtcBinding;

struct ScreenPreview {
    QString screenId;
    // A small PNG (validPng).
    QByteArray image;

    // The payload; ArgumentError "Invalid screen thumbnail" for an empty or
    // too long id or an image validPng refuses.
    QByteArray encode() const;
    // None unless every check of the payload passes.
    static std::optional<ScreenPreview> decode(const QByteArray &payload);
    // 33 to 12288 bytes, the PNG signature, a header chunk first, and a
    // size of at most 256 on each side.
    static bool validPng(const QByteArray &bytes);
};

// Received previews by owner and screen: fresh for 90 s, one image per key
// every 30 s, at most 32 keys.
class ScreenPreviewCache {
public:
    explicit ScreenPreviewCache(Clock &clock = Clock::instance()) : _clock(&clock) {}

    std::optional<QByteArray> get(const QString &owner, const QString &screenId) const;
    // Whether the preview was stored; `announced` says that the sender
    // shares a screen under this id.
    bool accept(const QString &owner, const ScreenPreview &preview, bool announced);
    void retain(const std::function<bool(const QString &owner, const QString &screenId)> &keep);
    void removeOwner(const QString &owner);
    void clear() { _entries.clear(); }
    bool isEmpty() const { return _entries.isEmpty(); }

private:
    struct Entry {
        qint64 storedAt = 0;
        QByteArray image;
    };
    using Key = std::pair<QString, QString>;
    bool stale(const Entry &entry) const;

    Clock *_clock;
    QHash<Key, Entry> _entries;
};

// The size a frame is tried at for a preview of at most `side` on its
// longer side; frames are never enlarged.
QSize screenPreviewSize(QSize frame, int side);
// The frame as a preview PNG: the first of 256, 192, 128, 96 and 64 on the
// longer side whose PNG validPng accepts; none when no size does.
std::optional<QByteArray> compressScreenPreview(const QImage &frame);

// A preview of one frame of a local video track: a PNG that validPng
// accepts, none when the frame cannot be shrunk far enough or the program
// gives no frame it can read. Channel errors and undecodable frames fail.
QCoro::Task<std::optional<QByteArray>> captureScreenPreview(Messenger &media, QString trackId);
// The same through a binding the caller already holds.
QCoro::Task<std::optional<QByteArray>> captureScreenPreview(WebRtcBinding binding, QString trackId);

} // namespace plimor
