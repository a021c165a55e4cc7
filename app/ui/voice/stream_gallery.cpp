/*
 * Turns the people of a call and their video into the tiles of a CallMosaic, and makes the card,
 * overlay buttons and menus behind each stream tile. voiceStreamItems flattens participants into
 * StreamItem values; the gallery keeps its input in _config, and build() derives fresh tiles from
 * it whenever the config, a speaking flag, the language, the appearance or the layout changes. A
 * tile holds a builder that calls back into streamCard later, so builders and handlers carry
 * copies of the item and a QPointer to the gallery. Watching, stopping and volume changes leave
 * through the host's callbacks in _config as background coroutines, which may finish after the
 * gallery is gone.
 */
#include "ui/voice/stream_gallery.h"

#include "core/async/async.h"
#include "ui/kit/controls/action_runner.h"
#include "ui/kit/controls/glyph.h"
#include "ui/kit/controls/plimor_dialog.h"
#include "ui/kit/layout/anchored_menus.h"
#include "ui/kit/layout/layout_context.h"
#include "ui/kit/menus/anchored_menu_route.h"
#include "ui/kit/menus/p_menu_item.h"
#include "ui/kit/menus/p_menu_panel.h"
#include "ui/kit/phone/call_sheet.h"
#include "ui/kit/slots/shell_slot.h"
#include "ui/kit/theme/colour_rules.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/kit/theme/plimor_surfaces.h"
#include "ui/kit/tips/plain_tool_tip.h"
#include "ui/people/user_volume.h"
#include "ui/voice/call_video_frame.h"
#include "ui/voice/stream_gallery_parts.h"

#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QVBoxLayout>

#include <algorithm>

namespace plimor {

using namespace Qt::StringLiterals;
// Qualified, not brought in: a using-directive here would reach the
// other files of a unity build.
namespace parts = stream_parts;

// ---- stream items ----------------------------------------------------------

QString StreamItem::watchId() const
{
    // An explicit sourceId wins. Otherwise the person's prefix is cut from the id: person "7" with
    // id "7:camera" gives "camera", while an id without that prefix is returned whole.
    if (sourceId)
        return *sourceId;
    const QString prefix = personId + u':';
    if (id.startsWith(prefix))
        return id.mid(prefix.size());
    return id;
}

// Anything that changes how a stream's card looks has to be part of this string, since the tile's
// own key is built on it.
QString StreamItem::contentKey() const
{
    // The preview by size and hash: a new still draws a new cover.
    const QString still =
        preview ? QString::number(preview->size()) + u'/' + QString::number(qHash(*preview)) : QString();
    // The flags are packed into one number: screen 1, own 2, audio 4, watched 8, subscribed 16,
    // builder 32. Another person's watched screen with sound, subscribed and with a builder gives
    // 61. Two builders cannot be compared, so only their presence counts here, and mediaKey tells
    // one video source from another.
    return id + u'|' + name + u'|' +
           QString::number(int(screen) | int(own) << 1 | int(audio) << 2 | int(watched) << 3 | int(subscribed) << 4 |
                           int(bool(builder)) << 5) +
           u'|' + sourceId.value_or(QString()) + u'|' + audioPublicationId.value_or(QString()) + u'|' + still + u'|' +
           mediaKey;
}

namespace {

// All three ids take part, so a track that keeps its id but moves to another stream or peer
// connection still gets a new key.
QString trackKey(const MediaTrackRef &track)
{
    return track.trackId + u',' + track.streamId + u',' + track.peerConnectionId;
}

} // namespace

// Lists each person's publications first, then the pending ones, and falls back to the person's
// own screen and camera fields only when there are no publications. The three callbacks may be
// empty: without media or frame the items have no builder, and without displayName the person's
// name stays.
QList<StreamItem>
voiceStreamItems(const QList<VoicePerson> &participants,
                 std::function<QWidget *(const VoicePerson &person, bool screen)> media, const QString &ownId,
                 std::function<QWidget *(const VoicePerson &person, const VoicePublication &publication)> frame,
                 std::function<std::optional<QString>(const VoicePerson &person)> displayName)
{
    QList<StreamItem> items;
    for (const VoicePerson &person : participants) {
        StreamItem base;
        base.personId = person.id;
        base.name = person.name;
        // A callback that returns nullopt also leaves the participant's own name in place.
        if (displayName)
            if (std::optional<QString> shown = displayName(person))
                base.name = *shown;
        base.own = person.id == ownId;

        for (const VoicePublication &publication : person.publications) {
            StreamItem item = base;
            item.id = person.id + u':' + publication.sid;
            item.screen = publication.screen;
            // A camera publication always counts as having sound, a screen only when an audio
            // publication comes with it. hasVolume later uses this to decide whether a volume
            // slider is offered.
            item.audio = !publication.screen || publication.audioSid.has_value();
            item.watched = publication.watched;
            item.sourceId = publication.sid;
            item.preview = publication.preview;
            item.audioPublicationId = publication.audioSid;
            item.subscribed = true;
            item.mediaKey = trackKey(publication.track);
            // Person and publication are captured by value, because the builder runs long after
            // this loop and its references have ended.
            if (frame)
                item.builder = [frame, person, publication] { return frame(person, publication); };
            items.append(std::move(item));
        }
        // Remembers a screen that is already listed as pending, so that the fallback below does
        // not list a second screen for the same person.
        bool pendingScreen = false;
        for (const PendingVoicePublication &pending : person.pendingPublications) {
            StreamItem item = base;
            // Pending items get neither a builder nor the subscribed flag; their sourceId is what
            // makes visibleCard show the waiting placeholder.
            item.id = person.id + u':' + pending.sid;
            item.screen = pending.screen;
            // A camera on its way has no voice of its own yet.
            item.audio = pending.audioSid.has_value();
            item.watched = pending.watched;
            item.sourceId = pending.sid;
            item.preview = pending.preview;
            item.audioPublicationId = pending.audioSid;
            pendingScreen = pendingScreen || pending.screen;
            items.append(std::move(item));
        }
        // Tested after the pending loop, so a person with publications still gets their pending
        // items but skips the fallback fields.
        if (!person.publications.isEmpty())
            continue;
        // Any one of track, stream or id is enough to list a screen.
        if (!pendingScreen && (person.screenTrack || person.screenStream || person.screenId)) {
            // Without an id the word "screen" stands in, so person "7" gets the item "7:screen"
            // and the sourceId "screen".
            const QString screenId = person.screenId.value_or(u"screen"_s);
            StreamItem item = base;
            item.id = person.id + u':' + screenId;
            item.screen = true;
            item.audio = person.screenAudio;
            item.watched = person.screenWatched;
            item.sourceId = screenId;
            item.preview = person.screenPreview;
            item.subscribed = true;
            // Track and stream both enter the key, on either side of the slash; a missing one
            // leaves its side empty, so gaining or losing it changes the key.
            item.mediaKey = (person.screenTrack ? trackKey(*person.screenTrack) : QString()) + u'/' +
                            person.screenStream.value_or(QString());
            if (media)
                item.builder = [media, person] { return media(person, true); };
            items.append(std::move(item));
        }
        if (person.cameraTrack || person.cameraStream) {
            StreamItem item = base;
            // No sourceId is set for this camera, so watchId() takes "camera" from the id.
            item.id = person.id + u":camera"_s;
            item.audio = true;
            item.subscribed = true;
            item.mediaKey = (person.cameraTrack ? trackKey(*person.cameraTrack) : QString()) + u'/' +
                            person.cameraStream.value_or(QString());
            if (media)
                item.builder = [media, person] { return media(person, false); };
            items.append(std::move(item));
        }
    }
    return items;
}

// ---- StreamGallery ---------------------------------------------------------

StreamGallery::StreamGallery(PlimorContext &context, Config config, QWidget *parent)
    : QWidget(parent),
      _context(context),
      _config(std::move(config))
{
    setObjectName(u"stream-gallery"_s);
    // The mosaic receives these options once, at construction; build() later hands it labels,
    // compactness and tiles.
    CallMosaic::Options options;
    options.speakingColor = speakingGreen(context);
    options.systemFullscreen = _config.onFullscreen;
    _mosaic = new CallMosaic(context, std::move(options), this);
    // The counter is part of every tile's content key, so cards holding text in the previous
    // language get a different key on the next build.
    context.watchLanguage(this, [this] {
        ++_language;
        build();
    });
    connect(&context, &PlimorContext::appearanceChanged, this, [this] { build(); });
    // The cards are laid out once the gallery has its window: a narrow one
    // gets the compact cards.
    _form = new ShownForm(this);
    // The constructor does not build by itself: the first tiles come from this signal or from a
    // later call, once the form is known.
    connect(_form, &ShownForm::formChanged, this, [this] { build(); });
}

StreamGallery::~StreamGallery() = default;

// Replaces the whole input, speaking flags included. The levels in _lastAudible are kept, so a
// muted stream can still return to its earlier volume after a new config.
void StreamGallery::setConfig(Config config)
{
    _config = std::move(config);
    build();
}

// Updates only people found in the map; the others keep their flag. A map that repeats the present
// flags causes no rebuild, which matters because speaking reports can be frequent.
void StreamGallery::setSpeaking(const QHash<QString, bool> &speaking)
{
    bool changed = false;
    for (GalleryPerson &person : _config.people) {
        const auto found = speaking.constFind(person.id);
        if (found != speaking.constEnd() && *found != person.speaking) {
            person.speaking = *found;
            changed = true;
        }
    }
    if (changed)
        build();
}

bool StreamGallery::compact() const
{
    return _form->narrow();
}

void StreamGallery::build()
{
    // Until the form is known there is no telling compact from wide cards. A setConfig that comes
    // earlier is not lost, as _config already holds it when build() runs again.
    if (!_form->known())
        return;
    const bool narrow = compact();
    // Set on every build, so a change of language also reaches the mosaic's own texts.
    _mosaic->setLabels({_context.t(u"streamGrid"_s), _context.t(u"fullScreen"_s), _context.t(u"exitFullScreen"_s),
                        _context.t(u"streamEnded"_s)});
    _mosaic->setCompact(narrow);
    _mosaic->setTiles(tiles(narrow));
}

void StreamGallery::resizeEvent(QResizeEvent *)
{
    // The mosaic is in no layout, so it gets its size only from here.
    _mosaic->setGeometry(rect());
}

// True for another person's screen the user has not chosen to watch. Cameras and the user's own
// streams are shown without asking.
bool StreamGallery::needsWatching(const StreamItem &item)
{
    return item.screen && !item.own && !item.watched;
}

// An unwatched screen has no volume even when it carries sound; once watched it does. The user's
// own streams are excluded in both cases.
bool StreamGallery::hasVolume(const StreamItem &item)
{
    return !needsWatching(item) && !item.own && item.audio;
}

// Another person's screen always offers at least watching or leaving it; another person's camera
// has actions only through its volume, and the user's own streams have none.
bool StreamGallery::hasActions(const StreamItem &item)
{
    return (item.screen && !item.own) || hasVolume(item);
}

// Order: the listed people first, then owners of streams who are not listed, as their items
// appear. Within a person, screens come before cameras. With people A and B and items B's camera,
// A's screen and C's screen, the result is A's screen, A's person tile, B's camera, C's screen.
QList<MosaicTile> StreamGallery::tiles(bool compact) const
{
    QStringList order;
    QSet<QString> listed;
    for (const GalleryPerson &person : _config.people)
        if (!listed.contains(person.id)) {
            listed.insert(person.id);
            order.append(person.id);
        }
    // A separate copy grows here, because listed must keep meaning "has a GalleryPerson entry" for
    // the test further down.
    QSet<QString> seen = listed;
    for (const StreamItem &item : _config.items)
        if (!seen.contains(item.personId)) {
            seen.insert(item.personId);
            order.append(item.personId);
        }
    QList<MosaicTile> tiles;
    for (const QString &personId : std::as_const(order)) {
        bool camera = false;
        for (const StreamItem &item : _config.items)
            if (item.personId == personId && item.screen)
                tiles.append(streamTile(item, compact));
        for (const StreamItem &item : _config.items)
            if (item.personId == personId && !item.screen) {
                tiles.append(streamTile(item, compact));
                camera = true;
            }
        // Only a camera replaces the person tile; someone who shares just a screen gets both.
        // Skipping unlisted owners also guarantees that the search below finds an entry, the first
        // one if an id is repeated.
        if (camera || !listed.contains(personId))
            continue;
        const auto person = std::find_if(_config.people.begin(), _config.people.end(),
                                         [&](const GalleryPerson &entry) { return entry.id == personId; });
        MosaicTile tile;
        tile.id = u"person:"_s + personId;
        tile.label = person->name;
        tile.kind = MosaicKind::person;
        // Either source is enough to mark the person. Speaking is handed over as its own field and
        // stays out of contentKey, so a change of speaker does not alter the key.
        tile.speaking = person->speaking || _config.speaking.contains(personId);
        tile.builder = person->builder;
        tile.contentKey = person->contentKey + u'|' + QString::number(_language) + (compact ? u"|c"_s : u"|w"_s);
        tiles.append(std::move(tile));
    }
    return tiles;
}

QString StreamGallery::labelOf(const StreamItem &item) const
{
    return item.name + u" · "_s + _context.t(item.screen ? u"screen"_s : u"camera"_s);
}

MosaicTile StreamGallery::streamTile(const StreamItem &item, bool compact) const
{
    MosaicTile tile;
    tile.id = item.id;
    tile.label = labelOf(item);
    tile.kind = item.screen ? MosaicKind::screen : MosaicKind::camera;
    bool speaking = _config.speaking.contains(item.personId);
    for (const GalleryPerson &person : _config.people)
        if (person.id == item.personId && person.speaking)
            speaking = true;
    tile.speaking = speaking;
    // The exact opposite of needsWatching: a screen that shows only its cover cannot go full
    // screen.
    tile.canFullscreen = !item.screen || item.own || item.watched;
    // This method is const but the builder later calls the non-const streamCard, hence the cast.
    // The QPointer makes the builder return null once the gallery is gone.
    QPointer<StreamGallery> self(const_cast<StreamGallery *>(this));
    tile.builder = [self, item, compact](MosaicSlot slot) -> QWidget * {
        return self ? self->streamCard(item, slot, compact) : nullptr;
    };
    // What the card shows besides the item: the offers that depend on the
    // host's operations, the language and the layout.
    tile.contentKey = item.contentKey() + u'|' + QString::number(_language) + (compact ? u"|c"_s : u"|w"_s) +
                      (_config.onStop ? u"|stop"_s : u""_s) + (_config.onSwitchCamera ? u"|flip"_s : u""_s);
    return tile;
}

QWidget *StreamGallery::streamCard(const StreamItem &item, MosaicSlot slot, bool compact)
{
    QWidget *card = needsWatching(item) ? watchCover(item, slot) : visibleCard(item, slot, compact);
    // Compact cards outside the strip open the action sheet on a long press. hasActions is asked
    // at the press, so on the user's own streams the press does nothing.
    if (compact && slot != MosaicSlot::strip) {
        QPointer<StreamGallery> self(this);
        new parts::LongPress(card, [self, item] {
            if (self && hasActions(item))
                self->sheetActions(item);
        });
    }
    return card;
}

QWidget *StreamGallery::watchCover(const StreamItem &item, MosaicSlot slot)
{
    QPointer<StreamGallery> self(this);
    parts::WatchCover::Parts parts;
    parts.name = item.name;
    parts.preview = item.preview;
    // The factories return an empty widget when the gallery is gone, so the cover gets a widget
    // and not null.
    parts.liveBadge = [self](bool small) { return self ? self->liveBadge(small) : new QWidget; };
    parts.onWatch = [self, item] {
        if (self)
            self->watch(item, true);
    };
    // For an unwatched screen the menu would hold only the watch row, which the cover already
    // offers, unless the host also allows stopping the stream.
    if (slot != MosaicSlot::strip && _config.onStop)
        parts.moreButton = [self, item] { return self ? self->moreButton(item) : new QWidget; };
    auto *cover = new parts::WatchCover(_context, std::move(parts), slot == MosaicSlot::strip);
    cover->setObjectName(u"stream-"_s + item.id);
    cover->setPreviewKey(u"screen-preview-"_s + item.id);
    cover->watchButton()->setObjectName(u"watch-"_s + item.id);
    return cover;
}

QWidget *StreamGallery::visibleCard(const StreamItem &item, MosaicSlot slot, bool compact)
{
    QWidget *view = nullptr;
    // Three steps: the item's own view, then a placeholder for a known source that has no view
    // yet, then an empty widget. The last also covers a builder that returns null.
    if (item.builder) {
        view = item.builder();
    } else if (item.sourceId) {
        view = new parts::WaitingPlaceholder(_context);
        view->setObjectName(u"pending-stream-"_s + *item.sourceId);
    }
    if (!view)
        view = new QWidget;
    // Small cards: a frame inside hides its toggles and lets the press
    // through to the tile.
    if (slot == MosaicSlot::strip || (compact && slot == MosaicSlot::grid))
        view = new CallVideoCard(view);
    auto *card = new parts::VisibleCard(_context, view);
    card->setObjectName(u"stream-"_s + item.id);
    card->setPill(namePill(item, slot));
    const bool outsideStrip = slot != MosaicSlot::strip;
    QPointer<StreamGallery> self(this);
    // Only the user's own camera on the compact layout can be flipped, and only if the host
    // supplies the operation.
    if (outsideStrip && compact && item.own && !item.screen && _config.onSwitchCamera) {
        // The button holds its own copy of the callback, so it does not need the gallery or the
        // present _config.
        const std::function<void()> flip = _config.onSwitchCamera;
        card->addButton(overlayButton(PGlyph::fill(parts::gallery_glyphs::switchCamera), u"mobile-camera-flip"_s, flip,
                                      _context.t(u"switchCamera"_s)),
                        0);
    }
    if (outsideStrip && item.screen && !item.own && item.watched)
        card->addButton(watchControls(item), 280);
    if (outsideStrip && hasActions(item))
        card->addButton(moreButton(item), 0);
    return card;
}

QWidget *StreamGallery::namePill(const StreamItem &item, MosaicSlot slot)
{
    // A camera's pill carries the bare name, unlike labelOf, which adds the kind for cameras too.
    const QString label = item.screen ? item.name + u" · "_s + _context.t(u"screen"_s) : item.name;
    auto *pill = new parts::NamePill(_context, label, item.screen, slot == MosaicSlot::strip);
    pill->setObjectName(u"stream-name-"_s + item.id);
    return pill;
}

QWidget *StreamGallery::liveBadge(bool small)
{
    return new parts::LiveBadge(_context, small);
}

QWidget *StreamGallery::overlayButton(PGlyph icon, const QString &key, std::function<void()> action,
                                      const QString &tooltip, int size)
{
    auto *button = new parts::OverlayIconButton(_context, icon, tooltip, std::move(action), size);
    button->setObjectName(key);
    return button;
}

QWidget *StreamGallery::moreButton(const StreamItem &item)
{
    QPointer<StreamGallery> self(this);
    // The click handler needs the button as the menu's anchor, but is created before the button
    // exists. Both share this pointer, filled in right after creation; the inner QPointer turns
    // null when the button is deleted.
    auto anchor = std::make_shared<QPointer<QWidget>>();
    QWidget *button = overlayButton(
        PGlyph::line(parts::gallery_glyphs::more), u"stream-more-"_s + item.id,
        [self, anchor, item] {
            if (self && *anchor)
                self->actions(anchor->data(), item);
        },
        _context.t(u"more"_s), compact() ? 48 : 40);
    *anchor = button;
    return button;
}

QWidget *StreamGallery::watchControls(const StreamItem &item)
{
    QList<QWidget *> buttons{stopWatching(item)};
    // A screen without sound gets only the button to stop watching.
    if (item.audio)
        buttons.append(screenSound(item));
    auto *controls = new parts::OverlayPlate(buttons);
    controls->setObjectName(u"watch-controls-"_s + item.id);
    return controls;
}

QWidget *StreamGallery::stopWatching(const StreamItem &item)
{
    QPointer<StreamGallery> self(this);
    auto *button = new parts::SmallIconButton(
        _context, [] { return PGlyph::line(parts::gallery_glyphs::stop); }, [] { return u"stopWatching"_s; },
        [self, item] {
            if (self)
                self->watch(item, false);
        },
        !compact());
    button->setObjectName(u"unwatch-"_s + item.id);
    return button;
}

QWidget *StreamGallery::screenSound(const StreamItem &item)
{
    QPointer<StreamGallery> self(this);
    // Asks for the volume at every call and stores no state, so a repaint is enough to switch icon
    // and label after a change. Without a gallery the stream counts as audible.
    const auto silent = [self, item] { return self && self->volumeFor(item) == 0; };
    auto *button = new parts::SmallIconButton(
        _context,
        [silent] { return PGlyph::line(silent() ? parts::gallery_glyphs::muted : parts::gallery_glyphs::sound); },
        [silent] { return silent() ? u"unmuteStream"_s : u"muteStream"_s; },
        [self, item] {
            if (self)
                self->toggleSound(item);
        },
        !compact());
    // refreshSound finds the button by this exact name, so the two must change together.
    button->setObjectName(u"screen-sound-"_s + item.id);
    return button;
}

namespace {

// A menu or sheet row that sets a stream's volume and shows it in percent.
QWidget *volumeRow(PlimorContext &context, const QString &label, double value, const QString &key,
                   std::function<void(double)> onChanged)
{
    auto *row = new QWidget;
    row->setObjectName(key);
    auto *column = new QVBoxLayout(row);
    column->setContentsMargins(0, 0, 0, 0);
    PMenuSlider::Options options;
    options.semanticFormatter = volumeText;
    options.valueText = volumeText;
    options.onChanged = std::move(onChanged);
    // The range 0 to 2 matches the clamp in both callers; the default volume of 1.0 sits in the
    // middle.
    auto *slider = new PMenuSlider(context, label, value, 0, 2, std::move(options));
    slider->valueLabel()->setObjectName(u"volume-text"_s);
    column->addWidget(slider);
    return row;
}

} // namespace

void StreamGallery::actions(QWidget *anchor, const StreamItem &item)
{
    // The compact layout has no anchored menu, so the same actions appear in a sheet.
    if (compact()) {
        sheetActions(item);
        return;
    }
    QPointer<StreamGallery> self(this);
    PlimorContext *plimor = &_context;
    const bool other = item.screen && !item.own;
    // The context is captured apart from the gallery, because the builder may run after the
    // gallery is gone; the context itself has to outlive the menu.
    const MenuBuilder builder = [self, plimor, item, other]() -> QWidget * {
        if (!self)
            return new QWidget;
        QList<QWidget *> rows;
        if (other) {
            PMenuItem::Options watching;
            watching.icon = PGlyph::line(item.watched ? parts::gallery_glyphs::stop : parts::gallery_glyphs::watch);
            watching.onTap = [self, item] {
                if (self)
                    self->watch(item, !item.watched);
            };
            auto *row = new PMenuItem(*plimor, plimor->t(item.watched ? u"stopWatching"_s : u"watch"_s), watching);
            row->setObjectName(u"menu-watch-"_s + item.id);
            rows.append(row);
        }
        if (hasVolume(item)) {
            rows.append(new PMenuDivider(*plimor));
            rows.append(volumeRow(*plimor, plimor->t(item.screen ? u"streamAudioVolume"_s : u"volume"_s),
                                  std::clamp(self->volumeFor(item), 0.0, 2.0), u"volume-"_s + item.id,
                                  [self, item](double value) {
                                      if (self)
                                          self->volume(item, value);
                                  }));
        }
        if (other && self->_config.onStop) {
            rows.append(new PMenuDivider(*plimor));
            PMenuItem::Options stopping;
            stopping.icon = PGlyph::line(parts::gallery_glyphs::stopShare);
            stopping.destructive = true;
            stopping.onTap = [self, item] {
                // The gallery is the context here, not the menu panel: stop() gives up when its
                // context disappears during the question, and the menu may be closed by then.
                if (self)
                    runInBackground(self->stop(self.data(), item), u"stop stream"_s);
            };
            auto *row = new PMenuItem(*plimor, plimor->t(u"stopStream"_s), stopping);
            row->setObjectName(u"stop-"_s + item.id);
            rows.append(row);
        }
        auto *panel = new PMenuPanel(*plimor, rows, 260);
        panel->setObjectName(u"stream-menu-"_s + item.id);
        return panel;
    };
    AnchoredMenuOptions options;
    options.placement = PMenuPlacement::above;
    options.alignEnd = true;
    // The lambda captures nothing and takes everything as parameters. Parameters are copied into
    // the coroutine's frame, whereas captures would die with the temporary lambda while the menu
    // is still open.
    runInBackground(
        [](QRectF at, MenuBuilder menu, QPointer<QWidget> from, PlimorContext *context,
           AnchoredMenuOptions placed) -> QCoro::Task<> {
            co_await showAnchoredMenu(at, std::move(menu), from, context, placed);
        }(anchorRectOf(anchor), builder, anchor, plimor, options),
        u"stream menu"_s);
}

void StreamGallery::sheetActions(const StreamItem &item)
{
    QPointer<StreamGallery> self(this);
    PlimorContext *plimor = &_context;
    const bool other = item.screen && !item.own;
    CallSheet sheet;
    sheet.title = item.name;
    sheet.heightFactor = 0.4;
    sheet.body = [self, item, other](PlimorContext &context, QScrollArea *) -> QWidget * {
        auto *body = new QWidget;
        body->setObjectName(u"stream-sheet-"_s + item.id);
        if (!self)
            return body;
        auto *column = new QVBoxLayout(body);
        column->setContentsMargins(8, 0, 8, 8);
        column->setSpacing(4);
        // The rows refer to the sheet through this pointer, as the sheet can close before a
        // handler runs.
        QPointer<QWidget> within(body);
        if (other) {
            PMenuItem::Options watching;
            watching.icon = PGlyph::line(item.watched ? parts::gallery_glyphs::stop : parts::gallery_glyphs::watch);
            // The handler closes the sheet itself, then starts the change with the gallery as
            // context, so the operation does not depend on the sheet.
            watching.closeOnTap = false;
            watching.onTap = [self, item, within] {
                if (within)
                    closeCallPresentation(within.data());
                if (self)
                    self->watch(item, !item.watched);
            };
            auto *row = new PMenuItem(context, context.t(item.watched ? u"stopWatching"_s : u"watch"_s), watching);
            row->setObjectName(u"menu-watch-"_s + item.id);
            column->addWidget(row);
        }
        if (hasVolume(item))
            column->addWidget(volumeRow(context, context.t(item.screen ? u"streamAudioVolume"_s : u"volume"_s),
                                        std::clamp(self->volumeFor(item), 0.0, 2.0), u"volume-"_s + item.id,
                                        [self, item](double value) {
                                            if (self)
                                                self->volume(item, value);
                                        }));
        if (other && item.watched && item.audio)
            column->addWidget(self->screenSound(item), 0, Qt::AlignLeft);
        if (other && self->_config.onStop) {
            PMenuItem::Options stopping;
            stopping.icon = PGlyph::line(parts::gallery_glyphs::stopShare);
            stopping.destructive = true;
            stopping.closeOnTap = false;
            stopping.onTap = [self, item, within] {
                if (!self)
                    return;
                // The sheet stays open during the question because it is the context of stop(),
                // which ends early if that widget is gone. It is closed once stop() returns, and
                // the gallery is not touched after the wait.
                runInBackground(
                    [](QPointer<StreamGallery> gallery, QPointer<QWidget> open, StreamItem stopped) -> QCoro::Task<> {
                        if (gallery)
                            co_await gallery->stop(open, std::move(stopped));
                        // Closed whether or not the user confirmed.
                        if (open)
                            closeCallPresentation(open.data());
                    }(self, within, item),
                    u"stop stream"_s);
            };
            auto *row = new PMenuItem(context, context.t(u"stopStream"_s), stopping);
            row->setObjectName(u"stop-"_s + item.id);
            column->addWidget(row);
        }
        // Takes up the spare height, so the rows stay together at the top.
        column->addStretch(1);
        return body;
    };
    runInBackground(
        [](QPointer<QWidget> from, PlimorContext *context, CallSheet shown) -> QCoro::Task<> {
            co_await showCallSheet(from, context, std::move(shown));
        }(self.data(), plimor, std::move(sheet)),
        u"stream sheet"_s);
}

double StreamGallery::volumeFor(const StreamItem &item) const
{
    // Without volumeOf a stream counts as playing at 1.0, which is never silent.
    return _config.volumeOf ? _config.volumeOf(item) : 1.0;
}

void StreamGallery::volume(const StreamItem &item, double value)
{
    // Kept before the change runs: a failed change still sets what the
    // sound toggle gives back.
    if (value > 0)
        _lastAudible.insert(item.id, value);
    // A copy, so a change under way keeps its operation even if setConfig replaces the config
    // meanwhile.
    const auto operation = _config.onVolume;
    if (operation) {
        QPointer<StreamGallery> self(this);
        runInBackground(
            [](QPointer<StreamGallery> gallery, PlimorContext *plimor, decltype(operation) run, StreamItem changed,
               double level) -> QCoro::Task<> {
                // Named first: g++ 12 frees a temporary inside a co_await
                // twice.
                QPointer<QWidget> from(gallery.data());
                ActionFactory action = [run, changed, level] { return run(changed, level); };
                co_await perform(from, plimor, std::move(action));
                // The gallery can be destroyed during the wait, so it is checked again before the
                // buttons are repainted.
                if (gallery)
                    gallery->refreshSound(changed.id);
            }(self, &_context, operation, item, value),
            u"stream volume"_s);
    }
    // Repaints without waiting for the operation; the coroutine repaints again when it ends, as
    // volumeOf may only then return the new value.
    refreshSound(item.id);
}

void StreamGallery::refreshSound(const QString &itemId)
{
    // Searches every window, because the same stream can have a sound button on its card and
    // another in an open sheet.
    const QString name = u"screen-sound-"_s + itemId;
    for (QWidget *top : QApplication::topLevelWidgets())
        for (QWidget *button : top->findChildren<QWidget *>(name))
            button->update();
}

void StreamGallery::toggleSound(const StreamItem &item)
{
    const double current = volumeFor(item);
    // Pressed at 0.6, this keeps 0.6 and sets 0. The next press finds 0 and restores 0.6, since
    // volume() does not record a zero. A stream with no remembered level returns to 1.0.
    if (current > 0)
        _lastAudible.insert(item.id, current);
    volume(item, current == 0 ? _lastAudible.value(item.id, 1.0) : 0.0);
}

void StreamGallery::watch(const StreamItem &item, bool on)
{
    // Without an operation from the host the request is dropped. Otherwise the action owns its
    // copies of operation and item.
    const auto operation = _config.onWatch;
    if (!operation)
        return;
    runInBackground(perform(this, &_context, [operation, item, on] { return operation(item, on); }), u"watch stream"_s);
}

// Both parameters are taken by value, because the coroutine is suspended during the question and
// references could outlive what they point to.
QCoro::Task<> StreamGallery::stop(QPointer<QWidget> context, StreamItem item)
{
    const auto operation = _config.onStop;
    if (!operation)
        co_return;
    // Operation and context are read into locals before the first wait; nothing after it uses the
    // gallery, which may be gone when the user answers.
    PlimorContext *plimor = &_context;
    // Named first: g++ 12 frees a temporary inside a co_await twice.
    QString question = u"stopStreamConfirm"_s;
    const bool confirmed = co_await confirmAction(context, plimor, std::move(question));
    // Ends without stopping anything when the user declines or the context widget has disappeared.
    if (!confirmed || !context)
        co_return;
    // The host's stop operation takes the person, not the single stream, so the item's own id
    // plays no part.
    const QString personId = item.personId;
    ActionFactory action = [operation, personId] { return operation(personId); };
    co_await perform(context, plimor, std::move(action));
}

// Empty for a stream with no remembered level; the 1.0 that toggleSound falls back to is not
// reported here.
std::optional<double> StreamGallery::lastAudible(const QString &itemId) const
{
    const auto found = _lastAudible.constFind(itemId);
    if (found == _lastAudible.constEnd())
        return std::nullopt;
    return *found;
}

} // namespace plimor

#include "moc_stream_gallery.cpp"
