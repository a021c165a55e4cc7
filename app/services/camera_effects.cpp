#include "services/camera_effects.h"

#include "core/argument_error.h"
#include "core/licence_registry.h"
#include "core/platform_error.h"
#include "services/camera_processing_session.h"
#include "services/voice/voice_engine.h"
#include "services/webrtc_binding.h"

#include <QBuffer>
#include <QCoro/QCoroFuture>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <atomic>
#include <cmath>

using namespace Qt::StringLiterals;

namespace plimor {

namespace {

// What the program's camera processor holds in memory for one background.
constexpr qsizetype maximumBackgroundFrames = 24;
constexpr qint64 maximumBackgroundBytes = 16 * 1024 * 1024;
constexpr int shortestFrameMs = 80;
constexpr int longestFrameMs = 5000;

// What a picture may be before any of it is decoded.
constexpr qsizetype largestInputBytes = 8 * 1024 * 1024;
constexpr int largestSourceSide = 8192;
constexpr qint64 largestSourcePixels = 24 * 1024 * 1024;
constexpr int largestFrameSide = 640;
constexpr qint64 bitmapBudget = 16 * 1024 * 1024;

// Each background's asset, compiled in from the SVG we draw.
QString houseBackgroundAsset(const QString &id)
{
    return u":/assets/community/server-%1.webp"_s.arg(id);
}

// The outcome of a decode on the worker; exceptions stay on this side of
// the pool and are thrown again on the event loop.
struct DecodedBackground {
    enum class Failure { None, State, Argument, Unreadable };
    Failure failure = Failure::None;
    QString text;
    QList<QByteArray> frames;
    QList<int> durationsMs;
};

DecodedBackground refused(DecodedBackground::Failure failure, QString text)
{
    DecodedBackground result;
    result.failure = failure;
    result.text = std::move(text);
    return result;
}

// Halves away from zero, as the bounds are worked out.
int roundedSide(double side)
{
    return std::max(1, int(std::lround(side)));
}

DecodedBackground decodeFrames(const QByteArray &bytes, bool planAllowed)
{
    using Failure = DecodedBackground::Failure;
    QBuffer input;
    input.setData(bytes);
    input.open(QIODevice::ReadOnly);
    QImageReader reader(&input);
    // A phone photo is stored on its side with a note that says so: the
    // picture is turned upright, and every size below is the upright one.
    reader.setAutoTransform(true);
    // Only the header: a small file may claim a huge picture, so nothing
    // is decoded before its size is known to fit.
    const QSize stored = reader.size();
    if (!stored.isValid()) {
        const QString reason = reader.errorString();
        return refused(Failure::Unreadable, reason);
    }
    const bool turned = reader.transformation().testFlag(QImageIOHandler::TransformationRotate90);
    const qint64 w = turned ? stored.height() : stored.width();
    const qint64 h = turned ? stored.width() : stored.height();
    if (w < 1 || h < 1 || w > largestSourceSide || h > largestSourceSide || w * h > largestSourcePixels)
        return refused(Failure::Argument, u"Background pixel dimensions are too large"_s);

    const double fit = double(largestFrameSide) / double(std::max(w, h));
    if (fit < 1) {
        // Large stills are decoded at the reduced size where the format can,
        // so the full-size bitmap is never made. The decoder scales before
        // it turns the picture upright.
        const QSize scaled(roundedSide(double(w) * fit), roundedSide(double(h) * fit));
        reader.setScaledSize(turned ? scaled.transposed() : scaled);
    }

    const int count = std::max(1, reader.imageCount());
    if (count > 1 && !planAllowed)
        return refused(Failure::State, u"Orvane is required for animated backgrounds"_s);
    if (count > maximumBackgroundFrames)
        return refused(Failure::Argument, u"Background must contain at most 24 frames"_s);
    if (count > 1 && (w > largestFrameSide || h > largestFrameSide))
        return refused(Failure::Argument, u"Animated background must be at most 640 pixels"_s);

    const double budget = std::sqrt(double(bitmapBudget) / (double(w) * double(h) * 4.0 * double(count)));
    const double scale = std::min({fit, budget, 1.0});
    // A hair above the product, so that 640 / 641 * 641 comes out as 640
    // and not as 639.99….
    const auto side = [scale](qint64 length) { return std::max(1, int(std::floor(double(length) * scale + 1e-9))); };
    const int tw = side(w);
    const int th = side(h);

    DecodedBackground result;
    qint64 bitmapTotal = 0;
    qint64 encodedTotal = 0;
    for (int index = 0; index < count; ++index) {
        QImage frame;
        if (!reader.read(&frame)) {
            const QString reason = reader.errorString();
            return refused(Failure::Unreadable, reason);
        }
        const int delayMs = reader.nextImageDelay();
        if (frame.size() != QSize(tw, th))
            frame = frame.scaled(tw, th, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        const qint64 frameBytes = qint64(frame.width()) * frame.height() * 4;
        if (frame.width() > largestFrameSide || frame.height() > largestFrameSide ||
            bitmapTotal + frameBytes > bitmapBudget)
            return refused(Failure::Argument, u"Decoded background bitmap budget exceeded"_s);
        bitmapTotal += frameBytes;
        QByteArray png;
        {
            QBuffer output(&png);
            output.open(QIODevice::WriteOnly);
            QImageWriter writer(&output, "png");
            writer.write(frame);
        }
        frame = QImage();
        if (png.isEmpty())
            return refused(Failure::State, u"Background could not be decoded"_s);
        encodedTotal += png.size();
        if (encodedTotal > maximumBackgroundBytes)
            return refused(Failure::Argument, u"Decoded background is too large"_s);
        result.frames.append(std::move(png));
        // A still has no delay: its one frame gets the shortest time.
        result.durationsMs.append(std::clamp(delayMs, shortestFrameMs, longestFrameMs));
    }
    return result;
}

} // namespace

const CameraEffectOptions &CameraEffectOptions::noEffect()
{
    static const CameraEffectOptions none;
    return none;
}

void CameraEffectOptions::validate(bool planAllowed) const
{
    // The plan comes first: a background that breaks both rules is refused
    // for the plan, which is what the user can do something about.
    if ((custom || backgroundFrames.size() > 1) && !planAllowed)
        throw VoiceStateError("Orvane is required");
    qint64 bytes = 0;
    for (const QByteArray &frame : backgroundFrames)
        bytes += frame.size();
    const bool durationsInRange = std::all_of(durationsMs.begin(), durationsMs.end(), [](int duration) {
        return duration >= shortestFrameMs && duration <= longestFrameMs;
    });
    if (backgroundFrames.size() > maximumBackgroundFrames || backgroundFrames.size() != durationsMs.size() ||
        bytes > maximumBackgroundBytes || !durationsInRange ||
        (effect == CameraEffect::Background && backgroundFrames.isEmpty()))
        throw ArgumentError(QStringLiteral("options"), QStringLiteral("Invalid camera background"));
}

QVariantMap CameraEffectOptions::toJson() const
{
    QVariantList frames;
    frames.reserve(backgroundFrames.size());
    for (const QByteArray &frame : backgroundFrames)
        frames.append(frame);
    QVariantList durations;
    durations.reserve(durationsMs.size());
    for (int duration : durationsMs)
        durations.append(duration);
    return QVariantMap{
        {u"effect"_s, cameraEffectName(effect)},
        {u"blurStrength"_s, strongBlur ? u"strong"_s : u"light"_s},
        {u"autoFrame"_s, autoFrame},
        {u"backgroundFrames"_s, frames},
        {u"durationsMs"_s, durations},
    };
}

QString cameraEffectName(CameraEffect effect)
{
    switch (effect) {
    case CameraEffect::Blur:
        return u"blur"_s;
    case CameraEffect::Background:
        return u"background"_s;
    case CameraEffect::None:
        break;
    }
    return u"none"_s;
}

QList<QString> houseBackgroundIds()
{
    return {u"aurora"_s, u"cozy"_s, u"rally"_s};
}

void registerProcessingLicenses()
{
    static std::atomic_bool registered = false;
    if (registered.exchange(true))
        return;
    // Names only: the texts are read when the licence page shows them.
    LicenceRegistry::add(u"camera-processing"_s, [] {
        return QList<ThirdPartyLicence>{
            {u"Plimor camera processing"_s, u":/assets/camera-processing/LICENSE.txt"_s},
            {u"Plimor camera processing third-party notices"_s,
             u":/assets/camera-processing/Plimor-Camera-Third-Party-Notices.txt"_s},
        };
    });
}

CameraEffects::CameraEffects(Messenger &media) : _media(&media) {}

QCoro::Task<CameraCapabilities> CameraEffects::capabilities() const
{
    registerProcessingLicenses();
    WebRtcBinding binding(*_media);
    QVariant reply;
    try {
        reply = co_await binding.call(u"plimorCameraCapabilities"_s);
    } catch (const PlatformError &) {
        // No processor, or one that refused: every effect stays hidden.
        co_return CameraCapabilities();
    }
    const QVariantMap answer = reply.toMap();
    const auto reported = [&answer](const QString &key) {
        const QVariant value = answer.value(key);
        return value.typeId() == QMetaType::Bool && value.toBool();
    };
    CameraCapabilities capabilities;
    capabilities.face = reported(u"face"_s);
    capabilities.segmentation = reported(u"segmentation"_s);
    capabilities.animation = reported(u"animation"_s);
    co_return capabilities;
}

std::shared_ptr<CameraProcessingSession> CameraEffects::createSession() const
{
    return std::make_shared<CameraProcessingSession>(*_media);
}

QCoro::Task<CameraEffectOptions> CameraEffects::decodeBackground(QByteArray bytes, bool autoFrame, bool planAllowed,
                                                                 std::optional<QString> backgroundId, bool custom)
{
    if (custom && !planAllowed)
        throw VoiceStateError("Orvane is required for custom backgrounds");
    if (bytes.isEmpty() || bytes.size() > largestInputBytes)
        throw ArgumentError(u"bytes"_s, u"Background must be at most 8 MiB"_s);
    QFuture<DecodedBackground> work = QtConcurrent::run([input = std::move(bytes), planAllowed]() mutable {
        DecodedBackground result = decodeFrames(input, planAllowed);
        input = QByteArray();
        return result;
    });
    DecodedBackground decoded = co_await work;
    using Failure = DecodedBackground::Failure;
    switch (decoded.failure) {
    case Failure::State:
        throw VoiceStateError(decoded.text.toStdString());
    case Failure::Argument:
        throw ArgumentError(u"bytes"_s, decoded.text);
    case Failure::Unreadable:
        throw ArgumentError(u"bytes"_s, decoded.text);
    case Failure::None:
        break;
    }
    CameraEffectOptions options;
    options.effect = CameraEffect::Background;
    options.autoFrame = autoFrame;
    options.custom = custom;
    options.backgroundId = std::move(backgroundId);
    options.backgroundFrames = std::move(decoded.frames);
    options.durationsMs = std::move(decoded.durationsMs);
    co_return options;
}

QCoro::Task<CameraEffectOptions> CameraEffects::houseBackground(QString id, bool autoFrame)
{
    if (!houseBackgroundIds().contains(id))
        throw ArgumentError(u"id"_s, u"Unknown built-in background: %1"_s.arg(id));
    QFile asset(houseBackgroundAsset(id));
    if (!asset.open(QIODevice::ReadOnly))
        throw ArgumentError(u"id"_s, u"Built-in background %1 is missing"_s.arg(id));
    QByteArray bytes = asset.readAll();
    co_return co_await decodeBackground(std::move(bytes), autoFrame, false, id, false);
}

} // namespace plimor
