/*
 * Keeps the list of media devices that readers share, and asks for screens and windows afresh on
 * each call. The first read subscribes to device changes and then enumerates; reads arriving
 * meanwhile wait on the same pending result, and later ones get the stored list. A change event
 * replaces that list and bumps a revision counter, by which a running enumeration learns that its
 * own answer is out of date.
 */
#include "engine/messenger.h"
#include "services/voice/live_kit_voice.h"
#include "services/webrtc_binding.h"

#include <QSize>

namespace plimor {

using namespace Qt::StringLiterals;

namespace {

QList<MediaDevice> mediaDevices(const QList<MediaDeviceInfo> &found)
{
    QList<MediaDevice> devices;
    devices.reserve(found.size());
    for (const MediaDeviceInfo &device : found)
        devices.append(MediaDevice{device.deviceId, device.label, device.kind, device.groupId});
    return devices;
}

QList<DesktopSource> desktopSources(const QList<DesktopSourceInfo> &found)
{
    QList<DesktopSource> sources;
    sources.reserve(found.size());
    for (const DesktopSourceInfo &source : found)
        sources.append(DesktopSource{source.id, source.name, source.type, source.thumbnail});
    return sources;
}

} // namespace

VoiceDevices::VoiceDevices(Messenger &media) : _media(&media), _mediaAlive(&media) {}

VoiceDevices::~VoiceDevices()
{
    *_alive = false;
}

// The null check is needed beside the address comparison, because a new channel could be allocated
// where a destroyed one was.
bool VoiceDevices::serves(const Messenger &media) const
{
    return _mediaAlive && _media == &media;
}

QCoro::Task<QList<MediaDevice>> VoiceDevices::read()
{
    // Subscribed once, and before the first enumeration, so that a change during it is not missed.
    if (!_changes) {
        _changes = std::make_unique<QObject>();
        const std::weak_ptr<bool> alive = _alive;
        WebRtcBinding(*_media).onDeviceChange(_changes.get(), [this, alive](QList<MediaDeviceInfo> devices) {
            if (!alive.expired())
                deviceChanged(mediaDevices(devices));
        });
    }
    if (_devices)
        co_return *_devices;
    if (!_pending) {
        const Completion<QList<MediaDevice>> pending;
        // Noted before the enumeration starts: its reply may come at once.
        _pending = pending;
        enumerate(this, _alive, _revision, pending);
    }
    const Completion<QList<MediaDevice>> pending = *_pending;
    co_return co_await pending;
}

// Static with a weak flag because the list may be destroyed during the await; after it, self is
// used only while the flag is still held.
QCoro::Task<> VoiceDevices::enumerate(VoiceDevices *self, std::weak_ptr<bool> alive, quint64 revision,
                                      Completion<QList<MediaDevice>> pending)
{
    std::optional<QList<MediaDevice>> found;
    std::exception_ptr failure;
    try {
        WebRtcBinding binding(*self->_media);
        const QList<MediaDeviceInfo> devices = co_await binding.getSources();
        found = mediaDevices(devices);
    } catch (...) {
        // Held back so that _pending is cleared before the waiters see the error; a failure is not
        // stored, so a later read enumerates again.
        failure = std::current_exception();
    }
    std::optional<QList<MediaDevice>> result = found;
    if (!alive.expired()) {
        // A change event since the start gave a newer list than this one.
        if (self->_revision == revision) {
            if (found)
                self->_devices = found;
            self->_pending.reset();
        }
        // Started at revision 0 and finished at revision 1, the enumeration stores nothing and its
        // waiters get the event's list instead.
        if (found && self->_devices)
            result = self->_devices;
    }
    if (failure)
        pending.setError(failure);
    else
        pending.setValue(*result);
}

void VoiceDevices::deviceChanged(QList<MediaDevice> devices)
{
    ++_revision;
    _devices = std::move(devices);
    // The running enumeration holds its own handle and still settles its waiters.
    _pending.reset();
}

VoiceDevices &LiveKitVoice::deviceCache(Messenger &media)
{
    // One for the process; a program channel that went away (a test's)
    // takes its list with it.
    static std::unique_ptr<VoiceDevices> cache;
    // Replacing the cache destroys the old list, so a reference returned earlier must not be kept
    // across a change of channel.
    if (!cache || !cache->serves(media))
        cache = std::make_unique<VoiceDevices>(media);
    return *cache;
}

QCoro::Task<QList<MediaDevice>> LiveKitVoice::devices()
{
    co_return co_await deviceCache(_media).read();
}

QCoro::Task<QList<DesktopSource>> LiveKitVoice::sources()
{
    // Never cached: windows come and go, and the thumbnails are live.
    QStringList types;
    types.append(u"screen"_s);
    types.append(u"window"_s);
    WebRtcBinding binding(_media);
    const QList<DesktopSourceInfo> found = co_await binding.getDesktopSources(types, QSize(480, 270));
    co_return desktopSources(found);
}

} // namespace plimor
