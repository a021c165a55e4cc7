/*
 * Decides which remote tracks the SFU should deliver and brings the room in line with that.
 * watchScreen records the user's choice in _watchedScreens, then adjusts volumes and asks for a
 * sync. A subscription pass first moves watches to republished screens, then compares what
 * wantsPublication says with the last request kept in _subscriptions and sends only the
 * differences. The passes wait on the network, so after each wait they check that the object still
 * lives, and the room is compared again before the next publication is handled.
 */
#include "services/voice/live_kit_voice.h"

#include <QSet>

using namespace Qt::StringLiterals;

namespace plimor {

namespace {

// The SFU goes on delivering a track it was asked for until it is told
// otherwise; the room's own unsubscribe says nothing while no track came.
bool sendSubscriptionCancel(SfuRoom &room, const SfuRemoteParticipant &participant,
                            const SfuRemotePublication &publication)
{
    // The track is named twice, in the flat list and under its participant, and the request
    // carries subscribe as false.
    livekit::SignalRequest request;
    livekit::UpdateSubscription *update = request.mutable_subscription();
    update->add_track_sids(publication.sid().toStdString());
    update->set_subscribe(false);
    livekit::ParticipantTracks *tracks = update->add_participant_tracks();
    tracks->set_participant_sid(participant.sid().toStdString());
    tracks->add_track_sids(publication.sid().toStdString());
    return room.sendSignal(request);
}

} // namespace

bool LiveKitVoice::isWatched(const QString &sid) const
{
    for (const auto &entry : _watchedScreens)
        if (entry.first == sid)
            return true;
    return false;
}

// The wanted state alone, without regard to permission or to what was asked before: microphones
// and cameras always, screens when watched, unknown sources never.
bool LiveKitVoice::wantsPublication(const SfuRemoteParticipant &participant,
                                    const SfuRemotePublication &publication) const
{
    switch (publication.source()) {
    case SfuTrackSource::Microphone:
    case SfuTrackSource::Camera:
        return true;
    case SfuTrackSource::ScreenShare:
        return isWatched(publication.sid());
    case SfuTrackSource::ScreenShareAudio: {
        // A screen's sound follows the watch on its screen. Sound that is paired with no screen is
        // not wanted, so it is not heard without its picture.
        const QHash<QString, QString> bindings = screenAudioBindings(participant.publications());
        for (auto binding = bindings.cbegin(); binding != bindings.cend(); ++binding)
            if (binding.value() == publication.sid() && isWatched(binding.key()))
                return true;
        return false;
    }
    case SfuTrackSource::Unknown:
        break;
    }
    return false;
}

QCoro::Task<> LiveKitVoice::syncSubscriptions()
{
    co_await _subscriptionSync.request();
}

// Goes once over all remote publications. _subscriptions maps a sid to the last answer asked for,
// so a repeated pass with nothing new sends no subscription requests.
QCoro::Task<> LiveKitVoice::subscriptionPass()
{
    const RoomPtr room = _room;
    if (!room)
        co_return;
    if (!room->isConnected()) {
        // After the reconnect every wanted track is asked for again.
        _subscriptions.clear();
        co_return;
    }
    // Has to come before the loop, so that a screen republished under a new sid already counts as
    // watched in this pass.
    restoreWatched(room);

    const std::shared_ptr<bool> alive = _alive;
    QSet<QString> seen;
    // Copies of the lists are walked, because people and tracks can come and go during the waits.
    const QList<std::shared_ptr<SfuRemoteParticipant>> participants = room->remoteParticipants();
    for (const auto &participant : participants) {
        const QList<std::shared_ptr<SfuRemotePublication>> publications =
            participant->audioPublications() + participant->videoPublications();
        for (const auto &publication : publications) {
            if (!*alive)
                co_return;
            // Leaves only the inner loop. A participant who left is skipped and the next one is
            // tried; if the room was replaced, each of the others breaks here too.
            if (_room != room || !room->remoteParticipants().contains(participant))
                break;
            const QString sid = publication->sid();
            // Noted before anything is skipped, so that the tidying at the end does not drop the
            // record of a track that is still listed.
            seen.insert(sid);
            const bool wanted = wantsPublication(*participant, *publication);
            const bool allowed = publication->isSubscriptionAllowed();
            if (wanted && !allowed) {
                // Forgotten rather than recorded as "no", so that the track is asked for afresh
                // once the sharer allows it.
                _subscriptions.remove(sid);
                continue;
            }
            if (wanted && publication->track() && publication->source() == SfuTrackSource::ScreenShare) {
                const SfuVideoQuality target =
                    _settings[u"stream_data_saver"].isTrue() ? SfuVideoQuality::Low : SfuVideoQuality::High;
                // No preference so far counts as High, so nothing is sent for a new screen unless
                // the data saver is on.
                if (publication->preferredQuality().value_or(SfuVideoQuality::High) != target) {
                    co_await publication->setPreferredQuality(target);
                    if (!*alive)
                        co_return;
                }
            }
            const auto recorded = _subscriptions.constFind(sid);
            const bool known = recorded != _subscriptions.cend();
            // A recorded "no" is acted on again while a track still arrives.
            if (known && *recorded == wanted && (wanted || !allowed || !publication->track()))
                continue;
            // Read before the insert below, which replaces the recorded value and can invalidate
            // the iterator.
            const bool requested = known && *recorded;
            const bool active = allowed && publication->track();
            // Recorded before the wait, so that the state already shows this request while it is
            // under way; a failure takes it back.
            _subscriptions.insert(sid, wanted);
            try {
                if (wanted) {
                    co_await publication->subscribe();
                } else {
                    // A screen watched and then unwatched before its track came has "yes" recorded
                    // and no track, so the SFU is told separately to cancel. If that cannot be
                    // sent, "yes" is put back, and the next pass sees the difference and tries
                    // again.
                    co_await publication->unsubscribe();
                    // One that could not be sent is asked again by the next
                    // pass, once the room can carry it.
                    if (*alive && !active && requested && _room == room &&
                        !cancelSubscription(*room, *participant, *publication))
                        _subscriptions.insert(sid, true);
                }
            } catch (...) {
                // Without a record the next pass treats the track as new and asks again. The
                // exception ends this pass, and publications not reached yet wait for the next
                // one.
                if (*alive)
                    _subscriptions.remove(sid);
                throw;
            }
        }
    }
    if (!*alive || _room != room)
        co_return;
    // Reached only after a whole pass over the same room; after an early end the missing sids
    // would not prove that the tracks are gone.
    _subscriptions.removeIf([&seen](const auto &entry) { return !seen.contains(entry.key()); });
}

bool LiveKitVoice::cancelSubscription(SfuRoom &room, const SfuRemoteParticipant &participant,
                                      const SfuRemotePublication &publication)
{
    // A function given in the options replaces the signal request. Its false also means "not sent"
    // to the pass.
    if (_options.cancelPendingSubscription)
        return _options.cancelPendingSubscription(room, participant, publication);
    return sendSubscriptionCancel(room, participant, publication);
}

// Carries a watch over to the new sid when a sharer publishes the screen again. If S1 was watched
// with group "sdk:p1-" and the same person now has only S2 in that group, the entry moves from S1
// to S2.
void LiveKitVoice::restoreWatched(const RoomPtr &room)
{
    // A copy is walked, since entries of the member are removed and added inside the loop.
    const auto watched = _watchedScreens;
    for (const auto &item : watched) {
        // Named apart: clang 14 cannot capture a structured binding.
        const QString &screenId = item.first;
        const WatchedScreen &entry = item.second;
        const std::shared_ptr<SfuRemoteParticipant> participant = room->remoteParticipant(entry.person);
        // The sharer may come back under the same identity.
        if (!participant)
            continue;
        QList<std::shared_ptr<SfuRemotePublication>> screens;
        bool present = false;
        for (const auto &publication : participant->videoPublications()) {
            if (publication->source() != SfuTrackSource::ScreenShare)
                continue;
            screens.append(publication);
            // A screen still listed under its old sid needs no successor. Neither can one be found
            // for an entry without a group.
            present = present || publication->sid() == screenId;
        }
        if (present || entry.group.isEmpty())
            continue;
        std::shared_ptr<SfuRemotePublication> successor;
        int matches = 0;
        for (const auto &screen : screens) {
            if (publicationGroup(*screen) == entry.group) {
                successor = screen;
                ++matches;
            }
        }
        // Two screens of one group: no way to tell which one the user saw.
        if (matches != 1)
            continue;
        const WatchedScreen moved = entry;
        _watchedScreens.removeIf([&screenId](const auto &kept) { return kept.first == screenId; });
        const QString newId = successor->sid();
        // The successor may already be watched in its own right. Its entry is then overwritten,
        // which keeps one entry for each sid.
        auto existing = std::find_if(_watchedScreens.begin(), _watchedScreens.end(),
                                     [&newId](const auto &kept) { return kept.first == newId; });
        if (existing != _watchedScreens.end())
            existing->second = moved;
        else
            _watchedScreens.append({newId, moved});
    }
}

// Both checks for a watch throw before anything is stored, so a refused watch leaves the list
// unchanged. Ending a watch needs neither room nor publication and works after the screen has
// gone.
QCoro::Task<> LiveKitVoice::watchScreen(QString screenId, bool watch)
{
    const RoomPtr room = _room;
    if (watch) {
        std::shared_ptr<SfuRemoteParticipant> sharer;
        std::shared_ptr<SfuRemotePublication> screen;
        if (room) {
            for (const auto &participant : room->remoteParticipants()) {
                for (const auto &publication : participant->videoPublications()) {
                    if (publication->sid() == screenId && publication->source() == SfuTrackSource::ScreenShare) {
                        sharer = participant;
                        screen = publication;
                        break;
                    }
                }
                if (screen)
                    break;
            }
        }
        if (!screen)
            throw VoiceStateError("Screen publication unavailable");
        // A screen its sharer withholds is never received: the watch fails
        // rather than waiting for a picture that cannot come.
        if (!screen->isSubscriptionAllowed())
            throw VoiceStateError("Screen publication withheld");
        WatchedScreen entry;
        // Without a stream name the group is only a track's stream id, which
        // a republished screen does not keep.
        entry.group = screen->streamName().isEmpty() ? QString() : publicationGroup(*screen);
        entry.person = sharer->identity();
        // Watching the same screen again refreshes its group and person and adds no second entry.
        auto existing = std::find_if(_watchedScreens.begin(), _watchedScreens.end(),
                                     [&screenId](const auto &item) { return item.first == screenId; });
        if (existing != _watchedScreens.end())
            existing->second = entry;
        else
            _watchedScreens.append(std::pair(screenId, entry));
    } else {
        _watchedScreens.removeIf([&screenId](const auto &item) { return item.first == screenId; });
    }
    // Announced before the waits, so that the choice shows at once, and again after the sync if
    // the room is still the same.
    changed();

    const std::shared_ptr<bool> alive = _alive;
    // Volumes first: an unwatched screen's sound goes quiet at once, not
    // after the SFU has answered.
    co_await applyVolumes();
    if (!*alive)
        co_return;
    co_await syncSubscriptions();
    if (!*alive)
        co_return;
    if (room == _room)
        changed();
}

} // namespace plimor
