#pragma once

// The camera effects the program's processor applies to a local camera track
// (none, blur, a replacement background, automatic framing), what the
// processor can do, and the service that asks it and turns pictures into
// backgrounds.

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QVariantMap>

#include <memory>
#include <optional>

namespace plimor {

class CameraProcessingSession;
class Messenger;

enum class CameraEffect { None, Blur, Background };

// What the camera processor does to the picture. Shared freely: nothing
// changes it after it is made.
struct CameraEffectOptions {
    CameraEffect effect = CameraEffect::None;
    // A built-in background's id; none for a picked file.
    std::optional<QString> backgroundId;
    bool strongBlur = false;
    bool autoFrame = false;
    // The background came from a file the user picked.
    bool custom = false;
    // PNG frames in display order, and each one's time on screen.
    QList<QByteArray> backgroundFrames;
    QList<int> durationsMs;

    // The one value every place without a remembered choice starts from.
    static const CameraEffectOptions &noEffect();

    // Throws a state error "Orvane is required" for a picked or animated
    // background without the plan, and an ArgumentError "Invalid camera
    // background" for a background the processor cannot take.
    void validate(bool planAllowed) const;
    // Whether a camera track needs the processor at all.
    bool needsProcessing() const { return autoFrame || effect != CameraEffect::None; }
    // The configuration the program's processor takes: "effect",
    // "blurStrength", "autoFrame", "backgroundFrames" (bytes) and
    // "durationsMs". The background's id and whether it was picked stay
    // here: they are the library's own display and plan checks.
    QVariantMap toJson() const;
    // An animated background: more than one frame.
    bool animated() const { return backgroundFrames.size() > 1; }
};

// The name the program knows an effect by.
QString cameraEffectName(CameraEffect effect);

// What the program's camera processor reported it can do; each is false
// unless the program said so.
struct CameraCapabilities {
    // Face detection, which automatic framing needs.
    bool face = false;
    // Person segmentation, which blur and backgrounds need.
    bool segmentation = false;
    // Animated backgrounds, which the picked background needs.
    bool animation = false;

    bool any() const { return face || segmentation || animation; }
};

// The built-in backgrounds, in the order the picker offers them.
QList<QString> houseBackgroundIds();

// The camera processor's side of the media plugin channel: what it can do,
// sessions that bind tracks to it, and the backgrounds it takes. A light
// handle; copies share the channel.
class CameraEffects {
public:
    explicit CameraEffects(Messenger &media);

    // Registers the processing licence notices first. A program without the
    // method, or one that refuses it, can do nothing.
    QCoro::Task<CameraCapabilities> capabilities() const;
    // A new session bound to no track.
    std::shared_ptr<CameraProcessingSession> createSession() const;

    // A background from an encoded picture, decoded on a worker. The plan
    // is checked first for a picked file; the input is bounded (8 MiB, 8192
    // pixels a side, 24 Mi pixels, 24 frames, animations of at most 640 by
    // 640), frames come out as PNG no longer than 640 a side, within 16 MiB
    // of bitmaps and 16 MiB of PNG, each shown 80 to 5000 ms. Fails with
    // VoiceStateError for the plan or a picture that cannot be encoded, and
    // ArgumentError for "bytes" for the bounds and, with the decoder's own
    // text, for what it cannot read.
    static QCoro::Task<CameraEffectOptions> decodeBackground(QByteArray bytes, bool autoFrame, bool planAllowed,
                                                             std::optional<QString> backgroundId = std::nullopt,
                                                             bool custom = true);
    // A built-in background; ArgumentError naming "id" for an unknown one.
    static QCoro::Task<CameraEffectOptions> houseBackground(QString id, bool autoFrame);

    Messenger &media() const { return *_media; }

private:
    Messenger *_media;
};

// Lists the camera processing licences with the licence page, once per
// process.
void registerProcessingLicenses();

} // namespace plimor

Q_DECLARE_METATYPE(plimor::CameraEffect)
