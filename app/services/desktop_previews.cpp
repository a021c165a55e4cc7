/*
 * Keeps an ordered list of screens and windows, keyed by type and id, and tells listeners when it
 * changes. start() connects to the capturer, arms the timer and runs the first refresh. Refreshes
 * take a full listing until one succeeds; later ones ask the capturer for an update, whose signals
 * reach the list through changed() and removed(). A refresh then loads thumbnails and missing
 * window icons, one source at a time. Signals or dispose() can come in during a wait, so entries
 * are looked up again by key afterwards. PluginDesktopCapturer turns the plugin's events into
 * those signals.
 */
#include "services/desktop_previews.h"

#include "core/platform_error.h"

#include <QPointer>
#include <QSet>

#include <stdexcept>

using namespace Qt::StringLiterals;

namespace plimor {

namespace {

// The caller must make sure that at + 1 is inside `bytes`. The quint8 casts keep bytes from 0x80
// up from turning negative where char is signed: 0x07 0x80 gives 7 * 256 + 128 = 1920.
int bigEndian16(const QByteArray &bytes, qsizetype at)
{
    return (int(quint8(bytes[at])) << 8) | int(quint8(bytes[at + 1]));
}

// The "size" map beside a reported thumbnail; empty when it is missing or
// not a size.
QSize reportedSize(const QVariantMap &event)
{
    const QVariantMap size = event.value(QStringLiteral("size")).toMap();
    bool wide = false;
    bool high = false;
    const int width = size.value(QStringLiteral("width")).toInt(&wide);
    const int height = size.value(QStringLiteral("height")).toInt(&high);
    // One bad half voids both: a width of 1920 with a height of 0 gives an empty size, and a
    // thumbnail report then leaves the earlier size alone.
    return wide && high && width > 0 && height > 0 ? QSize(width, height) : QSize();
}

bool startOfFrame(quint8 marker)
{
    // 0xC4 (Huffman tables), 0xC8 (reserved) and 0xCC (arithmetic coding)
    // sit among the frame markers without being one.
    return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

} // namespace

// Walks the segments after the two start-of-image bytes until one is a frame header. A segment is
// 0xFF, a marker and a two-byte length that counts itself but not the marker, so one at 2 with
// length 16 puts the next at 2 + 16 + 2 = 20.
std::optional<QSize> DesktopPreview::jpegSize(const QByteArray &bytes)
{
    if (bytes.size() < 4 || quint8(bytes[0]) != 0xFF || quint8(bytes[1]) != 0xD8)
        return std::nullopt;
    qsizetype i = 2;
    while (i + 3 < bytes.size() && quint8(bytes[i]) == 0xFF) {
        const quint8 marker = quint8(bytes[i + 1]);
        // Extra 0xFF bytes may pad the space before a marker: step over one and look again.
        if (marker == 0xFF) {
            ++i;
            continue;
        }
        const int length = bigEndian16(bytes, i + 2);
        if (length < 2 || i + length + 2 > bytes.size())
            return std::nullopt;
        // After the length come one precision byte, the height and then the width. A length of at
        // least 7, with the bounds check above, means that i + 8, the last byte read, exists.
        if (startOfFrame(marker) && length >= 7)
            return QSize(bigEndian16(bytes, i + 7), bigEndian16(bytes, i + 5));
        // Scan data follows 0xDA with no length to skip by, and 0xD9 ends the image, so the walk
        // cannot go on.
        if (marker == 0xDA || marker == 0xD9)
            return std::nullopt;
        i += length + 2;
    }
    return std::nullopt;
}

std::optional<QSize> DesktopPreview::resolution() const
{
    if (!source.size.isEmpty())
        return source.size;
    return jpegSize(thumbnail());
}

// Any type other than "screen" is keyed as a window.
QString DesktopPreview::keyOf(const DesktopSourceInfo &source)
{
    return (source.type == u"screen" ? u"Screen:"_s : u"Window:"_s) + source.id;
}

// The capturer and the clock are held by reference and must outlive this object. Nothing is
// connected or loaded until start().
DesktopPreviews::DesktopPreviews(DesktopCapturer &capturer, SourcesLoader loadSources, BytesLoader loadIcon,
                                 BytesLoader loadThumbnail, Clock &clock)
    : _capturer(capturer),
      _loadSources(std::move(loadSources)),
      _loadIcon(std::move(loadIcon)),
      _loadThumbnail(std::move(loadThumbnail)),
      _clock(clock)
{}

DesktopPreviews::~DesktopPreviews()
{
    dispose();
}

QList<DesktopPreview> DesktopPreviews::sources() const
{
    QList<DesktopPreview> list;
    for (const auto &[key, entry] : _entries)
        list.append(entry);
    return list;
}

qsizetype DesktopPreviews::indexOf(const QString &key) const
{
    for (qsizetype i = 0; i < _entries.size(); ++i)
        if (_entries[i].first == key)
            return i;
    return -1;
}

// Works once: a second call, or one after dispose(), does nothing.
QCoro::Task<> DesktopPreviews::start()
{
    if (_disposed || _started)
        co_return;
    _started = true;
    // Connected before the first listing is awaited, so that reports arriving meanwhile are not
    // missed.
    _subscriptions = {
        connect(&_capturer, &DesktopCapturer::sourceAdded, this, [this](DesktopSourceInfo s) { changed(s); }),
        connect(&_capturer, &DesktopCapturer::sourceNameChanged, this, [this](DesktopSourceInfo s) { changed(s); }),
        connect(&_capturer, &DesktopCapturer::sourceThumbnailChanged, this,
                [this](DesktopSourceInfo s) { changed(s); }),
        connect(&_capturer, &DesktopCapturer::sourceRemoved, this, [this](DesktopSourceInfo s) { removed(s); }),
    };
    schedule();
    co_await refresh(true);
}

// Each tick arms the next one before it refreshes, so a slow or failing refresh does not stop the
// ticks.
void DesktopPreviews::schedule()
{
    QPointer<DesktopPreviews> self(this);
    _timer = _clock.schedule(refreshInterval, [self] {
        if (!self || self->_disposed)
            return;
        self->schedule();
        // A tick that finds a refresh running does nothing; a failure is
        // kept as the error the picker shows.
        [](QCoro::Task<> running) -> QCoro::Task<> {
            try {
                co_await std::move(running);
            } catch (...) {}
        }(self->refresh());
    });
}

// Adds or updates an entry, for signals and for the full listing alike. An update keeps the
// entry's place and icon, and a report without a size or thumbnail leaves the last known one
// standing.
void DesktopPreviews::changed(const DesktopSourceInfo &source)
{
    if (_disposed)
        return;
    const QString key = DesktopPreview::keyOf(source);
    qsizetype at = indexOf(key);
    if (at < 0) {
        _entries.append({key, DesktopPreview(source)});
        at = _entries.size() - 1;
    }
    DesktopPreview &entry = _entries[at].second;
    // Read before entry.source is overwritten, which would lose the old size.
    const QSize size = source.size.isEmpty() ? entry.source.size : source.size;
    entry.source = source;
    entry.source.size = size;
    if (!source.thumbnail.isEmpty())
        entry.latestThumbnail = source.thumbnail;
    notifyListeners();
}

void DesktopPreviews::removed(const DesktopSourceInfo &source)
{
    if (_disposed)
        return;
    const qsizetype at = indexOf(DesktopPreview::keyOf(source));
    if (at < 0)
        return;
    _entries.removeAt(at);
    notifyListeners();
}

// Only one refresh runs at a time; a call during another returns at once. Failures end up in
// _error instead of reaching the caller, unless the object was destroyed meanwhile.
QCoro::Task<> DesktopPreviews::refresh(bool initial)
{
    if (_disposed || _refreshing)
        co_return;
    QPointer<DesktopPreviews> self(this);
    // `self` is tested first because _disposed belongs to an object that may no longer exist. Each
    // wait below is followed by this test before a member is touched.
    const auto gone = [&] { return !self || _disposed; };
    _refreshing = true;
    try {
        if (initial || !_loaded) {
            const QList<DesktopSourceInfo> listed = co_await _loadSources();
            if (gone()) {
                if (self)
                    _refreshing = false;
                co_return;
            }
            QSet<QString> keys;
            for (const DesktopSourceInfo &source : listed)
                keys.insert(DesktopPreview::keyOf(source));
            // Drops what the listing lacks and keeps the order of the rest: entries A, B, C and a
            // listing of C, B, D leave B, C, D.
            _entries.removeIf([&](const auto &entry) { return !keys.contains(entry.first); });
            for (const DesktopSourceInfo &source : listed)
                changed(source);
        } else {
            co_await _capturer.updateSources();
        }
        if (gone()) {
            if (self)
                _refreshing = false;
            co_return;
        }
        // Set before the thumbnails are loaded: a failure there still counts as a listing, and the
        // next refresh asks only for an update.
        _loaded = true;
        _error = nullptr;

        // A copy, since signals may add or remove entries while the loop waits.
        const QList<DesktopPreview> snapshot = sources();
        for (const DesktopPreview &preview : snapshot) {
            const QString key = DesktopPreview::keyOf(preview.source);
            try {
                if (_loadThumbnail) {
                    const std::optional<QByteArray> bytes = co_await _loadThumbnail(preview.id());
                    if (gone()) {
                        if (self)
                            _refreshing = false;
                        co_return;
                    }
                    const qsizetype at = indexOf(key);
                    // A missing or empty answer leaves the previous thumbnail in place.
                    if (at >= 0 && bytes && !bytes->isEmpty())
                        _entries[at].second.latestThumbnail = *bytes;
                }
                const qsizetype at = indexOf(key);
                // Only a missing icon is asked for; an empty byte array would count as present.
                if (at >= 0 && _entries[at].second.type() == u"window" && !_entries[at].second.icon && _loadIcon) {
                    const std::optional<QByteArray> icon = co_await _loadIcon(preview.id());
                    if (gone()) {
                        if (self)
                            _refreshing = false;
                        co_return;
                    }
                    // No icon yet: asked again at the next refresh.
                    if (const qsizetype now = indexOf(key); now >= 0)
                        _entries[now].second.icon = icon;
                }
            } catch (const PlatformError &) {
                // The source went between the listing and this request.
                if (gone()) {
                    if (self)
                        _refreshing = false;
                    co_return;
                }
            }
        }
    } catch (...) {
        // With the object gone there is nowhere to keep the error, so it goes to the caller.
        if (!self)
            throw;
        if (!_disposed)
            _error = std::current_exception();
        _refreshing = false;
        if (!_disposed)
            notifyListeners();
        co_return;
    }
    // Cleared before listeners run, so they see refreshing() as false. This one call also
    // announces the thumbnails and icons stored above.
    _refreshing = false;
    if (!_disposed)
        notifyListeners();
}

// May run twice, as the destructor calls it too. The flag makes a refresh still waiting stop at
// its next check, and the emptied list is not announced.
void DesktopPreviews::dispose()
{
    _disposed = true;
    _timer.cancel();
    for (const QMetaObject::Connection &subscription : std::as_const(_subscriptions))
        disconnect(subscription);
    _subscriptions.clear();
    _entries.clear();
    clearListeners();
}

// `binding` must outlive the request. An empty reply means no thumbnail; one of another type
// throws an error that is not a PlatformError, so it ends the whole refresh instead of skipping
// one source.
QCoro::Task<std::optional<QByteArray>> DesktopPreviews::nativeThumbnail(WebRtcBinding &binding, QString sourceId)
{
    QVariantMap arguments;
    arguments.insert(u"sourceId"_s, sourceId);
    arguments.insert(u"thumbnailSize"_s, QVariantMap{{u"width"_s, 480}, {u"height"_s, 270}});
    QCoro::Task<QVariant> request = binding.call(u"getDesktopSourceThumbnail"_s, arguments);
    const QVariant reply = co_await std::move(request);
    if (!reply.isValid() || reply.isNull())
        co_return std::nullopt;
    if (reply.typeId() != QMetaType::QByteArray)
        throw std::runtime_error("the desktop thumbnail reply is not an image");
    co_return reply.toByteArray();
}

// Leaves the icon unset, so a refresh that uses this loader asks again each time.
QCoro::Task<std::optional<QByteArray>> DesktopPreviews::nativeIcon(QString)
{
    co_return std::nullopt;
}

PluginDesktopCapturer::PluginDesktopCapturer(WebRtcBinding binding, QObject *parent)
    : DesktopCapturer(parent),
      _binding(std::move(binding))
{
    // Registered on the member, because the parameter has been moved from.
    _binding.onPluginEvent(this, [this](const QVariantMap &event) { relay(event); });
}

QCoro::Task<> PluginDesktopCapturer::updateSources()
{
    QVariantMap arguments{{QStringLiteral("types"), QVariantList{QStringLiteral("screen"), QStringLiteral("window")}}};
    co_await _binding.call(QStringLiteral("updateDesktopSources"), std::move(arguments));
}

// Later events are filled in from _known, since changed() and removed() need the type to build the
// key. Events for an id that was not added are dropped.
void PluginDesktopCapturer::relay(const QVariantMap &event)
{
    const QString name = event.value(QStringLiteral("event")).toString();
    const QString id = event.value(QStringLiteral("id")).toString();
    if (name == QLatin1String("desktopSourceAdded")) {
        DesktopSourceInfo source{id, event.value(QStringLiteral("name")).toString(),
                                 event.value(QStringLiteral("type")).toString(),
                                 event.value(QStringLiteral("thumbnail")).toByteArray(), reportedSize(event)};
        _known.insert(id, source);
        Q_EMIT sourceAdded(source);
        return;
    }
    const auto known = _known.find(id);
    if (known == _known.end())
        return;
    if (name == QLatin1String("desktopSourceRemoved")) {
        // Copied first: erasing invalidates `known`, and the signal still needs the source.
        const DesktopSourceInfo source = *known;
        _known.erase(known);
        Q_EMIT sourceRemoved(source);
    } else if (name == QLatin1String("desktopSourceNameChanged")) {
        known->name = event.value(QStringLiteral("name")).toString();
        Q_EMIT sourceNameChanged(*known);
    } else if (name == QLatin1String("desktopSourceThumbnailChanged")) {
        known->thumbnail = event.value(QStringLiteral("thumbnail")).toByteArray();
        if (const QSize size = reportedSize(event); !size.isEmpty())
            known->size = size;
        Q_EMIT sourceThumbnailChanged(*known);
    }
}

} // namespace plimor
