#pragma once

// A live broadcast's composition on its 16:9 canvas: the shared screen, the
// broadcaster's camera box, caption, background, tags and guest tiles. The
// publisher sends it as JSON and every viewer reads it back from the media
// room's metadata and draws the same picture, so reading never fails: every
// malformed member takes its default and every number its range.

#include "core/json/json.h"

#include <QDateTime>
#include <QMap>
#include <QString>
#include <QStringList>

#include <array>
#include <functional>
#include <optional>

namespace plimor {

// With `game` the shared screen fills the canvas under the camera box; with
// `camera` only the camera is sent; `away` sends neither camera nor
// microphone and shows the away notice ("liveSceneAway").
enum class LiveSceneKind { game, camera, away };
enum class LiveCameraShape { rectangle, rounded, circle };
enum class LiveGuestLayout { grid, top, bottom, left, right, custom };

// The wire names, and the display forms such as "LiveSceneKind.game".
QString liveName(LiveSceneKind kind);
QString liveName(LiveCameraShape shape);
QString liveName(LiveGuestLayout layout);
QString liveDisplayName(LiveSceneKind kind);
QString liveDisplayName(LiveCameraShape shape);
QString liveDisplayName(LiveGuestLayout layout);

struct LiveSceneChanges;

struct LiveScene {
    LiveSceneKind kind = LiveSceneKind::game;
    // The camera box, as fractions of the canvas.
    double x = 0.73;
    double y = 0.65;
    double width = 0.24;
    double height = 0.3;
    LiveCameraShape shape = LiveCameraShape::rounded;
    bool mirror = false;
    bool border = true;
    double zoom = 1;
    double brightness = 1;
    double saturation = 1;
    QString text;
    // "aurora", "cozy", "rally" or empty.
    QString image;
    QStringList tags;
    LiveGuestLayout guests = LiveGuestLayout::custom;
    // Off hides the broadcaster's own camera box.
    bool includeHost = true;

    static LiveScene fromJson(const JsonMap &map);
    JsonMap toJson() const;
    // Every limit applies to the new values: the result is read back through
    // fromJson, so x is clamped again against a new width.
    LiveScene copyWith(const LiveSceneChanges &changes) const;
    // The scene published in a room's metadata, or nothing the viewer can use.
    static std::optional<LiveScene> fromRoomMetadata(const std::optional<QString> &metadata);
    // Row-major 4×5 colour matrix applying saturation (Rec. 709 luma) and
    // brightness; alpha unchanged.
    std::array<double, 20> colorMatrix() const;

    friend bool operator==(const LiveScene &, const LiveScene &) = default;
};

struct LiveSceneChanges {
    std::optional<LiveSceneKind> kind;
    std::optional<double> x;
    std::optional<double> y;
    std::optional<double> width;
    std::optional<double> height;
    std::optional<LiveCameraShape> shape;
    std::optional<bool> mirror;
    std::optional<bool> border;
    std::optional<double> zoom;
    std::optional<double> brightness;
    std::optional<double> saturation;
    std::optional<QString> text;
    std::optional<QString> image;
    std::optional<LiveGuestLayout> guests;
    std::optional<bool> includeHost;
};

// The stream's tags from a comma-separated text: trimmed, empty ones
// skipped, repeats (ignoring letter case) dropped. Throws
// FormatError("live_tags") for a tag over 24 characters, a control
// character, or more than 10 tags.
QStringList parseLiveTags(const QString &text);

enum class LiveQuality { automatic, balanced, sharp, motion };

struct LiveQualityPreset {
    int width = 0;
    int height = 0;
    int frameRate = 0;
    int maxBitrate = 0;
};

LiveQualityPreset liveQualityPreset(LiveQuality quality);
// "720p · 30 FPS · 2500 kbps", or the translation of "liveQualityAuto".
QString liveQualityLabel(LiveQuality quality, const std::function<QString(const QString &key)> &t);

// The outgoing bitrate of a broadcast from its streams' cumulative byte
// counters.
class LiveHealthCounter {
public:
    // Bits per second since the previous sample, summed over the streams
    // that had one; nothing on the first sample. A counter that went down (a
    // restarted stream) adds nothing and starts a new baseline.
    std::optional<double> sample(const QMap<QString, qint64> &bytesByStream, const QDateTime &at);
    void clear() { _last.clear(); }

private:
    struct Sample {
        QDateTime at;
        qint64 bytes = 0;
    };
    QMap<QString, Sample> _last;
};

} // namespace plimor
