#pragma once

// The soundboard of a voice room or call: the catalogue the service gives
// for the channel, in a popular section and one section per server, with a
// search, a favourites filter and the user's soundboard preferences.

#include "core/json/json.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <exception>
#include <optional>

class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace plimor {

class MobileSearchField;
class PlimorContext;
class PlimorState;

// What a section shows of its sounds.
struct SoundFilter {
    // False when nobody is signed in or the user is a teen.
    bool adultAllowed = false;
    bool favoritesOnly = false;
    QStringList favorites;
    QString search;
};

// The sounds of `section` ("sounds") that pass `filter`, in the catalogue's
// order; the popular section shows at most its first three.
QList<JsonMap> soundboardSounds(const JsonMap &section, const SoundFilter &filter, bool popular);
// The filter of the user signed in to `state` now.
SoundFilter soundFilterOf(PlimorState &state, QString search, bool favoritesOnly);
// A server's tab shows a lock when the whole section is reserved to the plan
// or when it has sounds and every one of them is.
bool soundboardTabLocked(const JsonMap &section);
// "Ctrl+Alt+N" for the first nine favourites, else empty.
QString soundboardShortcut(const QStringList &favorites, const QString &soundId);
// The status key of a failed play: "soundCooldown" (429), "soundForbidden"
// (403), else "error".
QString soundboardFailureKey(std::exception_ptr failure);

// The sheet's whole content. It reads the state without listening and
// rebuilds after its own actions only.
class SoundboardSheet : public QWidget {
    Q_OBJECT

public:
    SoundboardSheet(PlimorContext &context, QString channelId, QWidget *parent = nullptr);
    ~SoundboardSheet() override;

    // The box beside the sheet's title that holds the actions menu once the
    // catalogue has arrived; empty before and after a failure.
    void setHeaderSlot(QWidget *slot);
    QWidget *actionsMenu() const { return _actionsMenu; }

    bool busy() const { return _busy; }
    const QString &statusKey() const { return _statusKey; }
    const std::optional<QString> &selectedTab() const { return _selectedTab; }
    QScrollArea *sections() const { return _scroll; }
    // The options of the actions menu for the catalogue now, by key.
    QStringList actionKeys() const;

    void load();
    // Shows a catalogue that arrived (the load's answer).
    void showCatalogue(JsonMap catalogue);
    void play(JsonMap sound);
    void go(std::optional<QString> serverId);

private:
    QCoro::Task<> loadTask();
    QCoro::Task<> playTask(JsonMap sound);
    void rebuild();
    void refreshHeader();
    QWidget *grid(const JsonMap &section, bool popular);
    QWidget *tile(const JsonMap &sound);
    QWidget *controls();
    QWidget *tabs();
    QWidget *actions();
    JsonMap targetServer() const;
    JsonList sectionList() const;
    void openPlanSheet();
    int estimatedHeight(const JsonMap &section);
    // Builds the waiting sections near the viewport, or every one down to
    // the server `through`.
    void fillNear(std::optional<QString> through);

    // Sections built at once; the others wait until they come near.
    static constexpr int eagerSections = 2;
    struct PendingSection {
        QPointer<QWidget> holder;
        JsonMap section;
    };
    QList<PendingSection> _pending;

    PlimorContext &_context;
    QString _channelId;
    enum class Load { running, failed, done } _load = Load::running;
    JsonMap _catalogue;
    quint64 _loadGeneration = 0;
    QString _search;
    std::optional<QString> _selectedTab;
    QString _statusKey;
    bool _favoritesOnly = false;
    bool _busy = false;
    QVBoxLayout *_column = nullptr;
    MobileSearchField *_searchField = nullptr;
    QWidget *_body = nullptr;
    QScrollArea *_scroll = nullptr;
    QPointer<QWidget> _headerSlot;
    QPointer<QWidget> _actionsMenu;
    QStringList _headerKeys;
    QPointer<QWidget> _popularAnchor;
    QHash<QString, QPointer<QWidget>> _anchors;
};

// Opens the soundboard of the room or call the user is in, once the call
// emoji font has loaded or failed; nothing outside a room or call. The
// sheet belongs to the narrow call screens: it closes when its window
// widens past the breakpoint. Completes when the sheet closes.
QCoro::Task<> showSoundboard(QPointer<QWidget> context, PlimorContext *plimor);

} // namespace plimor
