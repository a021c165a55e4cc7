/*
 * Reads, limits and writes a broadcast's scene, and holds the tag, quality and bitrate helpers
 * that go with it. The scene limits are applied in fromJson: fromRoomMetadata reaches it after
 * checking size, structure and version, and copyWith goes out through toJson and back into it.
 * Scene reading replaces or drops bad values, whereas parseLiveTags throws on them.
 * LiveHealthCounter keeps state between calls, holding the last byte counts so that each sample is
 * measured against the one before.
 */
#include "core/models/live_scene.h"

#include "core/format_error.h"

#include <QSet>

#include <algorithm>
#include <cmath>

namespace plimor {

namespace {

using namespace Qt::StringLiterals;

constexpr qsizetype metadataLimit = 4096;
constexpr qsizetype textLimit = 120;
constexpr qsizetype tagLimit = 24;
constexpr qsizetype sceneTags = 5;
constexpr qsizetype streamTags = 10;

// Each list must keep the order of its enum: byName casts a list index to the enum and liveName
// indexes the list by the enum's value. Reordering only one side would change what stored scenes
// mean.
const QStringList kindNames{u"game"_s, u"camera"_s, u"away"_s};
const QStringList shapeNames{u"rectangle"_s, u"rounded"_s, u"circle"_s};
const QStringList layoutNames{u"grid"_s, u"top"_s, u"bottom"_s, u"left"_s, u"right"_s, u"custom"_s};

// The match is exact, including letter case; a value that is not text or not in the list gives the
// fallback.
template <typename Enum>
Enum byName(const Json &value, const QStringList &names, Enum fallback)
{
    if (!value.isText())
        return fallback;
    const qsizetype index = names.indexOf(value.toText());
    return index < 0 ? fallback : static_cast<Enum>(index);
}

double number(const Json &value, double fallback, double min, double max)
{
    double read = value.isNumber() ? value.toNumber() : fallback;
    // A NaN would pass through std::clamp unchanged, so non-finite values are replaced before
    // clamping.
    if (!std::isfinite(read))
        read = fallback;
    return std::clamp(read, min, max);
}

// Code points, a surrogate pair counting as one.
qsizetype codePoints(const QString &text)
{
    qsizetype count = 0;
    for (qsizetype i = 0; i < text.size(); ++i, ++count)
        if (text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
            ++i;
    return count;
}

// Cuts by code points but returns a UTF-16 prefix: a surrogate pair advances i by two and taken by
// one, so the cut never splits a pair.
QString firstCodePoints(const QString &text, qsizetype limit)
{
    qsizetype taken = 0;
    qsizetype i = 0;
    while (i < text.size() && taken < limit) {
        if (text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
            ++i;
        ++i;
        ++taken;
    }
    return text.left(i);
}

} // namespace

QString liveName(LiveSceneKind kind)
{
    return kindNames.at(static_cast<int>(kind));
}

QString liveName(LiveCameraShape shape)
{
    return shapeNames.at(static_cast<int>(shape));
}

QString liveName(LiveGuestLayout layout)
{
    return layoutNames.at(static_cast<int>(layout));
}

QString liveDisplayName(LiveSceneKind kind)
{
    return u"LiveSceneKind."_s + liveName(kind);
}

QString liveDisplayName(LiveCameraShape shape)
{
    return u"LiveCameraShape."_s + liveName(shape);
}

QString liveDisplayName(LiveGuestLayout layout)
{
    return u"LiveGuestLayout."_s + liveName(layout);
}

LiveScene LiveScene::fromJson(const JsonMap &map)
{
    LiveScene scene;
    scene.kind = byName(map[u"kind"], kindNames, LiveSceneKind::game);
    // Width and height are read before x and y because they set the upper bounds that keep the box
    // on the canvas. With width 0.5, a missing x starts at 0.73 and is clamped to 0.5. The size
    // maxima, 0.65 and 0.85, keep those bounds above zero, as std::clamp needs.
    scene.width = number(map[u"width"], 0.24, 0.12, 0.65);
    scene.height = number(map[u"height"], 0.3, 0.12, 0.85);
    scene.x = number(map[u"x"], 0.73, 0, 1 - scene.width);
    scene.y = number(map[u"y"], 0.65, 0, 1 - scene.height);
    scene.shape = byName(map[u"shape"], shapeNames, LiveCameraShape::rounded);
    scene.mirror = map[u"mirror"].isTrue();
    // On unless the record holds an explicit false, while mirror above is off unless it holds an
    // explicit true; a malformed value thus gives the default in both cases.
    scene.border = !map[u"border"].isFalse();
    scene.zoom = number(map[u"zoom"], 1, 1, 3);
    scene.brightness = number(map[u"brightness"], 1, 0.5, 1.5);
    scene.saturation = number(map[u"saturation"], 1, 0, 2);
    scene.text = map[u"text"].isText() ? firstCodePoints(map[u"text"].toText(), textLimit) : QString();
    const Json &image = map[u"image"];
    scene.image =
        image.isText() && (image.toText() == u"aurora" || image.toText() == u"cozy" || image.toText() == u"rally")
            ? image.toText()
            : QString();
    if (const JsonList *tags = map[u"tags"].asList()) {
        for (const Json &tag : *tags) {
            // Counts accepted tags only, so skipped entries do not use up the five places.
            // Overlong tags are dropped rather than cut, and repeats are compared with letter
            // case, unlike in parseLiveTags.
            if (scene.tags.size() == sceneTags)
                break;
            if (!tag.isText())
                continue;
            const QString trimmed = tag.toText().trimmed();
            if (trimmed.isEmpty() || codePoints(trimmed) > tagLimit || scene.tags.contains(trimmed))
                continue;
            scene.tags.append(trimmed);
        }
    }
    scene.guests = byName(map[u"guests"], layoutNames, LiveGuestLayout::custom);
    scene.includeHost = !map[u"include_host"].isFalse();
    return scene;
}

JsonMap LiveScene::toJson() const
{
    JsonList tagList;
    for (const QString &tag : tags)
        tagList.append(tag);
    // The "v" of 1 is what fromRoomMetadata insists on; fromJson does not look at it.
    return JsonMap{
        {u"v"_s, 1},
        {u"kind"_s, liveName(kind)},
        {u"x"_s, x},
        {u"y"_s, y},
        {u"width"_s, width},
        {u"height"_s, height},
        {u"shape"_s, liveName(shape)},
        {u"mirror"_s, mirror},
        {u"border"_s, border},
        {u"zoom"_s, zoom},
        {u"brightness"_s, brightness},
        {u"saturation"_s, saturation},
        {u"text"_s, text},
        {u"image"_s, image},
        {u"tags"_s, tagList},
        {u"guests"_s, liveName(guests)},
        {u"include_host"_s, includeHost},
    };
}

// Overwrites only the members that are set, then reads the map back. Widening a box at x 0.73 to
// 0.6 moves x to 0.4. Tags have no entry in the changes and are carried over through the map.
LiveScene LiveScene::copyWith(const LiveSceneChanges &changes) const
{
    JsonMap map = toJson();
    if (changes.kind)
        map.insert(u"kind"_s, liveName(*changes.kind));
    if (changes.x)
        map.insert(u"x"_s, *changes.x);
    if (changes.y)
        map.insert(u"y"_s, *changes.y);
    if (changes.width)
        map.insert(u"width"_s, *changes.width);
    if (changes.height)
        map.insert(u"height"_s, *changes.height);
    if (changes.shape)
        map.insert(u"shape"_s, liveName(*changes.shape));
    if (changes.mirror)
        map.insert(u"mirror"_s, *changes.mirror);
    if (changes.border)
        map.insert(u"border"_s, *changes.border);
    if (changes.zoom)
        map.insert(u"zoom"_s, *changes.zoom);
    if (changes.brightness)
        map.insert(u"brightness"_s, *changes.brightness);
    if (changes.saturation)
        map.insert(u"saturation"_s, *changes.saturation);
    if (changes.text)
        map.insert(u"text"_s, *changes.text);
    if (changes.image)
        map.insert(u"image"_s, *changes.image);
    if (changes.guests)
        map.insert(u"guests"_s, liveName(*changes.guests));
    if (changes.includeHost)
        map.insert(u"include_host"_s, *changes.includeHost);
    return fromJson(map);
}

std::optional<LiveScene> LiveScene::fromRoomMetadata(const std::optional<QString> &metadata)
{
    // The size is in UTF-16 units and is checked before decoding, so oversized metadata is never
    // parsed.
    if (!metadata || metadata->size() > metadataLimit)
        return std::nullopt;
    try {
        const Json decoded = decodeJson(metadata->toUtf8());
        const JsonMap *room = decoded.asMap();
        if (!room)
            return std::nullopt;
        const JsonMap *studio = (*room)[u"plimor_studio"].asMap();
        if (!studio)
            return std::nullopt;
        const Json &version = (*studio)[u"v"];
        if (!version.isNumber() || version.toNumber() != 1)
            return std::nullopt;
        return fromJson(studio->copy());
    } catch (const JsonDecodeError &) {
        return std::nullopt;
    }
}

// The three weights sum to 1 - s, so each colour row sums to b and greys keep their hue at any
// saturation. With s = 0 and b = 1 the three rows are equal and the picture turns grey; with s = 1
// only the diagonal remains, holding b.
std::array<double, 20> LiveScene::colorMatrix() const
{
    const double s = saturation;
    const double b = brightness;
    const double r = 0.2126 * (1 - s);
    const double g = 0.7152 * (1 - s);
    const double l = 0.0722 * (1 - s);
    return {
        (r + s) * b, g * b,       l * b,       0, 0, //
        r * b,       (g + s) * b, l * b,       0, 0, //
        r * b,       g * b,       (l + s) * b, 0, 0, //
        0,           0,           0,           1, 0,
    };
}

QStringList parseLiveTags(const QString &text)
{
    QStringList tags;
    QSet<QString> seen;
    for (const QString &entry : text.split(u',')) {
        const QString tag = entry.trimmed();
        if (tag.isEmpty())
            continue;
        if (codePoints(tag) > tagLimit)
            throw FormatError("live_tags");
        // Runs after trimming, so a line break at either end of an entry is removed, while one
        // inside a tag throws.
        for (const QChar c : tag)
            if (c.unicode() < 0x20 || c.unicode() == 0x7F)
                throw FormatError("live_tags");
        // Lower case serves the comparison only; the first spelling is kept, so "Chess, chess"
        // gives "Chess".
        const QString folded = tag.toLower();
        if (seen.contains(folded))
            continue;
        seen.insert(folded);
        tags.append(tag);
    }
    // Checked after repeats are dropped, so eleven entries with one repeat still pass.
    if (tags.size() > streamTags)
        throw FormatError("live_tags");
    return tags;
}

LiveQualityPreset liveQualityPreset(LiveQuality quality)
{
    switch (quality) {
    case LiveQuality::automatic:
        // All zeros, which is why liveQualityLabel handles automatic before it reads a preset.
        return {};
    case LiveQuality::balanced:
        return {1280, 720, 30, 2'500'000};
    case LiveQuality::sharp:
        return {1920, 1080, 30, 5'000'000};
    case LiveQuality::motion:
        return {1920, 1080, 60, 6'000'000};
    }
    return {};
}

QString liveQualityLabel(LiveQuality quality, const std::function<QString(const QString &key)> &t)
{
    if (quality == LiveQuality::automatic)
        return t(u"liveQualityAuto"_s);
    const LiveQualityPreset preset = liveQualityPreset(quality);
    return QString::number(preset.height) + u"p · "_s + QString::number(preset.frameRate) + u" FPS · "_s +
           QString::number(preset.maxBitrate / 1000) + u" kbps"_s;
}

std::optional<double> LiveHealthCounter::sample(const QMap<QString, qint64> &bytesByStream, const QDateTime &at)
{
    // Built afresh on each call, so a stream that is absent or reports a negative count loses its
    // baseline and must be sampled once more before it adds to the total.
    QMap<QString, Sample> next;
    std::optional<double> total;
    for (auto stream = bytesByStream.cbegin(); stream != bytesByStream.cend(); ++stream) {
        const qint64 bytes = stream.value();
        if (bytes < 0)
            continue;
        next.insert(stream.key(), {at, bytes});
        const auto previous = _last.constFind(stream.key());
        if (previous == _last.constEnd())
            continue;
        const qint64 elapsedMicroseconds = previous->at.msecsTo(at) * 1000;
        const qint64 growth = bytes - previous->bytes;
        // Growth of 250,000 bytes in 2 seconds gives 1,000,000 bits per second. The elapsed check
        // prevents division by zero and ignores a clock that went back. Zero growth still counts,
        // so an idle stream reports 0 rather than nothing.
        if (elapsedMicroseconds >= 1 && growth >= 0)
            total = total.value_or(0) + double(growth) * 8'000'000.0 / double(elapsedMicroseconds);
    }
    // Replaced only after the loop, which still reads the old baselines.
    _last = std::move(next);
    return total;
}

} // namespace plimor
