#pragma once

#include "media_plugin/media_objects.h"

#include <QImage>
#include <QList>
#include <QSize>
#include <QString>
#include <QStringList>

#include <functional>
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
// a caller names. A description that ends (videotestsrc num-buffers=N) ends
// the capture the way a closed window does.
struct TestScreen {
    QString id;
    QString name;
    QString type;
    QString source;
    int width = 0;
    int height = 0;
};

// How a capture's start ended. Started: the first frame arrived (at most
// 10 s after the user's choice). Declined: the user cancelled the system's
// own dialog. Failed: anything else, with the reason. `reason` never holds a
// window name, a token or a path of the user's.
struct ScreenCaptureStart {
    enum class Outcome { Started, Declined, Failed };
    Outcome outcome = Outcome::Failed;
    // When Started.
    QSize size;
    // When Failed.
    QString reason;
};

struct ScreenCaptureCallbacks {
    // Once, on the main thread.
    std::function<void(const ScreenCaptureStart &)> started;
    // At most once, on the main thread, only after a Started outcome: the
    // capture ended on its own (window closed or unmapped, portal session
    // closed, stream error or end).
    std::function<void()> ended;
};

// One capture. Destroying it stops the capture and releases all it holds
// (pipeline, portal session, PipeWire fd); no callback runs after the
// destructor began. Its owner may destroy it from inside either callback.
class ScreenCapture {
public:
    virtual ~ScreenCapture() = default;
};

// What the plugin captures screens and windows through. Everything but
// `still` runs on the main thread; a running capture delivers its frames on
// its own thread.
class ScreenSource {
public:
    virtual ~ScreenSource() = default;

    // Whether a portal or an X display answers. Opens no session.
    virtual bool capturePermitted() = 0;
    // Why nothing can be shared on this machine; none when something can.
    virtual std::optional<QString> unavailableReason() const = 0;
    // The sources of the given kinds, in the order the system lists them
    // (the methods put windows first).
    virtual QList<ScreenSourceInfo> sources(const QStringList &types) = 0;
    // One picture of a source at its own size; a null image when it gives
    // none. Called on a worker thread: an implementation uses its own
    // connections there.
    virtual QImage still(const QString &id) = 0;
    // Starts a capture of `source` into `adapter` at `fps` frames a second
    // (already clamped by the caller). Never null: a capture that cannot
    // start reports so through `started`, later on the main thread.
    virtual std::unique_ptr<ScreenCapture> capture(const ScreenSourceInfo &source, int fps,
                                                   std::shared_ptr<VideoProcessingAdapter> adapter,
                                                   ScreenCaptureCallbacks callbacks) = 0;
    // A forced listing (the share dialog opening): remembered choices (a
    // portal's restore token) are forgotten.
    virtual void forgetChoices() {}
};

// The screen source of the options: the test screens when they are set,
// else the system's: the portal when one answers, else X11 when DISPLAY is
// set, else one that says nothing can be shared.
std::unique_ptr<ScreenSource> makeScreenSource(const MediaPluginOptions &options);

} // namespace plimor
