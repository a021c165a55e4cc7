#pragma once

#include "services/voice/voice_records.h"
#include "ui/kit/controls/glyph.h"
#include "ui/voice/call_mosaic.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

namespace plimor {

class PlimorContext;
class ShownForm;

// One camera or screen of a participant, built anew on every host update.
struct StreamItem {
    // The person id, ":", then the publication id, the screen id, "screen"
    // or "camera".
    QString id;
    QString personId;
    QString name;
    bool screen = false;
    bool own = false;
    // It has a volume of its own: a camera stands for the voice; a screen
    // only with its screen-audio publication.
    bool audio = false;
    bool watched = false;
    // What watching names; none for the fallback camera.
    std::optional<QString> sourceId;
    // The screen's last still, encoded; another member's bytes.
    std::optional<QByteArray> preview;
    std::optional<QString> audioPublicationId;
    // Null for a publication still on its way: the waiting placeholder.
    std::function<QWidget *()> builder;
    // Whether the track has arrived (the builder then shows it).
    bool subscribed = false;
    // What the view is drawn from (the track's or the stream's ids): a
    // change builds the view anew.
    QString mediaKey;

    // The key the host starts or stops watching with.
    QString watchId() const;
    // Changes when the stream's view must be built anew.
    QString contentKey() const;
};

// One listed participant, who gets a person tile when they show no camera.
struct GalleryPerson {
    QString id;
    QString name;
    bool speaking = false;
    std::function<QWidget *(MosaicSlot slot)> builder;
    // Changes when the person's tile must be built anew (a name, a mute).
    QString contentKey;
};

// The stream items of the engine's participants, in their order: each one's
// subscribed video, then what is announced and on its way, then a screen and
// a camera the participant shows without a publication list (a peer-to-peer
// room). `media` draws those fallbacks, `frame` one subscribed publication.
QList<StreamItem>
voiceStreamItems(const QList<VoicePerson> &participants,
                 std::function<QWidget *(const VoicePerson &person, bool screen)> media, const QString &ownId,
                 std::function<QWidget *(const VoicePerson &person, const VoicePublication &publication)> frame,
                 std::function<std::optional<QString>(const VoicePerson &person)> displayName = {});

// The video area of a voice room or a call: every stream and every person
// without a camera in the call mosaic, with the stream actions (watching,
// a stream's volume and sound, the camera switch on narrow layouts and, for
// moderators, stopping a member's share). It owns no media and calls no
// engine: the host hands it the items and the operations.
class StreamGallery : public QWidget {
    Q_OBJECT

public:
    // A volume runs from 0 to 2; 1 is as sent.
    struct Config {
        QList<StreamItem> items;
        QList<GalleryPerson> people;
        std::function<QCoro::Task<>(const StreamItem &item, bool on)> onWatch;
        // Shown as speaking besides the people's own flags.
        QSet<QString> speaking;
        std::function<void()> onSwitchCamera;
        std::function<QCoro::Task<>(const StreamItem &item, double volume)> onVolume;
        std::function<double(const StreamItem &item)> volumeOf;
        // Given only to those who may stop a member's share.
        std::function<QCoro::Task<>(const QString &personId)> onStop;
        SystemFullscreen onFullscreen;
    };

    // The desktop layout from this window width up.
    static constexpr int desktopFrom = 900;

    StreamGallery(PlimorContext &context, Config config, QWidget *parent = nullptr);
    ~StreamGallery() override;

    // A new configuration: cards whose content is unchanged are kept.
    void setConfig(Config config);
    const Config &config() const { return _config; }
    // The people's speaking flags, in place.
    void setSpeaking(const QHash<QString, bool> &speaking);

    CallMosaic *mosaic() const { return _mosaic; }
    // The narrow window's cards; false until the gallery is shown in its
    // window.
    bool compact() const;

    // Pure rules of what an item offers.
    static bool needsWatching(const StreamItem &item);
    static bool hasVolume(const StreamItem &item);
    static bool hasActions(const StreamItem &item);

    QList<MosaicTile> tiles(bool compact) const;
    MosaicTile streamTile(const StreamItem &item, bool compact) const;
    QWidget *streamCard(const StreamItem &item, MosaicSlot slot, bool compact);
    QWidget *watchCover(const StreamItem &item, MosaicSlot slot);
    QWidget *visibleCard(const StreamItem &item, MosaicSlot slot, bool compact);
    QWidget *namePill(const StreamItem &item, MosaicSlot slot);
    QWidget *liveBadge(bool small = false);
    QWidget *overlayButton(PGlyph icon, const QString &key, std::function<void()> action, const QString &tooltip,
                           int size = 48);
    QWidget *moreButton(const StreamItem &item);
    QWidget *watchControls(const StreamItem &item);
    QWidget *stopWatching(const StreamItem &item);
    QWidget *screenSound(const StreamItem &item);

    // The item's actions: a menu above `anchor` on the desktop layout, the
    // sheet otherwise.
    void actions(QWidget *anchor, const StreamItem &item);
    void sheetActions(const StreamItem &item);
    double volumeFor(const StreamItem &item) const;
    // Remembers an audible value for the sound toggle before it is set.
    void volume(const StreamItem &item, double value);
    // Mutes, or gives back the last audible volume (1 without one).
    void toggleSound(const StreamItem &item);
    void watch(const StreamItem &item, bool on);
    // Asks first; runs `onStop` for the item's person once confirmed.
    QCoro::Task<> stop(QPointer<QWidget> context, StreamItem item);

    std::optional<double> lastAudible(const QString &itemId) const;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void build();
    QString labelOf(const StreamItem &item) const;
    // Repaints the item's sound toggles wherever they are (card, sheet).
    static void refreshSound(const QString &itemId);

    PlimorContext &_context;
    Config _config;
    CallMosaic *_mosaic;
    QHash<QString, double> _lastAudible;
    // Counts language changes: the cards' texts are built in.
    int _language = 0;
    ShownForm *_form = nullptr;
};

} // namespace plimor
