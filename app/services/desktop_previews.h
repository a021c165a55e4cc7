#pragma once

// The screens and windows the screen-share picker offers, each with a live
// thumbnail: a listing from the platform's desktop capturer, followed by its
// change events and refreshed every second while the picker is open.

#include "core/async/clock.h"
#include "core/change_notifier.h"
#include "services/webrtc_binding.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QSize>
#include <QString>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace plimor {

// The platform's desktop capturer: it reports sources as they come, go and
// change, and updates its lists of screens and windows when asked (the
// update arrives as those reports).
class DesktopCapturer : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual QCoro::Task<> updateSources() = 0;

Q_SIGNALS:
    void sourceAdded(DesktopSourceInfo source);
    void sourceRemoved(DesktopSourceInfo source);
    void sourceNameChanged(DesktopSourceInfo source);
    void sourceThumbnailChanged(DesktopSourceInfo source);
};

// The media plugin's desktop capturer: the plugin's source reports as it
// posts them (the later ones name a source by its id alone), and its update
// of both lists.
class PluginDesktopCapturer final : public DesktopCapturer {
    Q_OBJECT
public:
    explicit PluginDesktopCapturer(WebRtcBinding binding, QObject *parent = nullptr);

    QCoro::Task<> updateSources() override;

private:
    void relay(const QVariantMap &event);

    WebRtcBinding _binding;
    QHash<QString, DesktopSourceInfo> _known;
};

// One screen or window of the picker. Keeps the last thumbnail that had
// pixels, and the last size reported, when a later report of the source
// carries none.
class DesktopPreview {
public:
    explicit DesktopPreview(DesktopSourceInfo source) : source(std::move(source)) {}

    QString id() const { return source.id; }
    QString name() const { return source.name; }
    // "screen" or "window".
    QString type() const { return source.type; }
    QByteArray thumbnail() const { return latestThumbnail.value_or(source.thumbnail); }
    // The source's size as the capturer reported it, else the thumbnail's
    // when it is a JPEG.
    std::optional<QSize> resolution() const;

    // The pixel size in a JPEG's first frame header; none for anything else
    // or a header cut short.
    static std::optional<QSize> jpegSize(const QByteArray &bytes);
    // "Screen:<id>" or "Window:<id>": a screen and a window may share an id.
    static QString keyOf(const DesktopSourceInfo &source);

    DesktopSourceInfo source;
    std::optional<QByteArray> latestThumbnail;
    std::optional<QByteArray> icon;
};

class DesktopPreviews : public QObject, public ChangeNotifier {
public:
    using SourcesLoader = std::function<QCoro::Task<QList<DesktopSourceInfo>>()>;
    // Bytes, or nothing when the source has none; a reply the program
    // should not give fails with another error than PlatformError.
    using BytesLoader = std::function<QCoro::Task<std::optional<QByteArray>>(QString sourceId)>;

    static constexpr Milliseconds refreshInterval{1000};

    DesktopPreviews(DesktopCapturer &capturer, SourcesLoader loadSources, BytesLoader loadIcon = {},
                    BytesLoader loadThumbnail = {}, Clock &clock = Clock::instance());
    ~DesktopPreviews() override;

    QCoro::Task<> start();
    QCoro::Task<> refresh(bool initial = false);
    void dispose();

    // In the order first seen.
    QList<DesktopPreview> sources() const;
    bool loaded() const { return _loaded; }
    // What ended the last failed refresh; a successful listing clears it.
    std::exception_ptr error() const { return _error; }
    bool refreshing() const { return _refreshing; }
    bool disposed() const { return _disposed; }

    // A fresh thumbnail of 480 by 270 from the media plugin.
    static QCoro::Task<std::optional<QByteArray>> nativeThumbnail(WebRtcBinding &binding, QString sourceId);
    // The program loads no window icons.
    static QCoro::Task<std::optional<QByteArray>> nativeIcon(QString sourceId);

private:
    void changed(const DesktopSourceInfo &source);
    void removed(const DesktopSourceInfo &source);
    void schedule();
    qsizetype indexOf(const QString &key) const;

    DesktopCapturer &_capturer;
    SourcesLoader _loadSources;
    BytesLoader _loadIcon;
    BytesLoader _loadThumbnail;
    Clock &_clock;
    // Key and entry, in the order first seen.
    QList<std::pair<QString, DesktopPreview>> _entries;
    QList<QMetaObject::Connection> _subscriptions;
    TimerHandle _timer;
    bool _started = false;
    bool _disposed = false;
    bool _refreshing = false;
    bool _loaded = false;
    std::exception_ptr _error;
};

} // namespace plimor
