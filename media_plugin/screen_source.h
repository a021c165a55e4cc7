#pragma once

#include "media_plugin/media_objects.h"

#include <QImage>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace plimor {

struct MediaPluginOptions;
class VideoProcessingAdapter;

// A screen or a window the user may share, as the system lists it.
struct ScreenSourceInfo {
    QString id;
    QString name;
    // "screen" or "window".
    QString type;
};

// A screen or window that replaces the machine's own in tests: generated
// pictures of a fixed size from a source bin description, never something
// a caller names.
struct TestScreen {
    QString id;
    QString name;
    QString type;
    QString source;
    int width = 0;
    int height = 0;
};

// What the plugin captures screens, windows and the system's sound through.
// Everything runs on the main thread; a running capture delivers its frames
// on its own thread.
class ScreenSource {
public:
    virtual ~ScreenSource() = default;

    // Why nothing can be shared on this machine; none when it can.
    virtual std::optional<QString> unavailableReason() const = 0;
    // The sources of the given kinds, in the order the system lists them.
    virtual QList<ScreenSourceInfo> sources(const QStringList &types) = 0;
    // One picture of a source at its own size; a null image when it gives
    // none.
    virtual QImage still(const QString &id) = 0;
    // Starts capturing a source into the adapter at `fps` frames a second;
    // the capture runs until the returned lease is released. None, with the
    // reason, when it did not start.
    virtual std::shared_ptr<void> capture(const QString &id, int fps, std::shared_ptr<VideoProcessingAdapter> adapter,
                                          QSize *size, QString *error) = 0;
    // The system's sound, for a share that takes it along; none, with the
    // reason, when there is none.
    virtual std::shared_ptr<AudioTrackSource> systemAudio(QString *error) = 0;
};

// The screen source of the options: the test screens when they are set,
// else the system's (which has no capture on this platform yet).
std::unique_ptr<ScreenSource> makeScreenSource(const MediaPluginOptions &options);

} // namespace plimor
