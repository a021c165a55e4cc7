#pragma once

#include "core/json/json.h"
#include "core/models/user.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QVBoxLayout;

namespace plimor {

class ChoiceChip;
class CosmeticSearch;
class CosmeticSelectionGrid;
class PlimorContext;
class PlimorState;
class UserProfileCard;
struct CosmeticChoice;

struct DecorationPickerOptions {
    // Told the decorations previewed, or nothing once no preview is active.
    std::function<void(std::optional<JsonMap>)> onPreview;
    // A profile card of the user above the slots, wearing the preview.
    bool livePreview = false;
    // The profile fields being edited, laid over the signed-in user there.
    std::optional<User> previewUser;
    // Tiles 92 wide instead of 104.
    bool compact = false;
};

// Where the signed-in user equips decorations: four slots, every decoration
// the client knows of for the chosen one (owned first), a search and a pager.
// An owned tile is worn at once (the slot alone rolled back when the service
// refuses); a locked one is only previewed.
class DecorationPicker : public QWidget {
    Q_OBJECT

public:
    using Options = DecorationPickerOptions;

    static constexpr int pageSize = 24;
    static constexpr qreal compactTileWidth = 92;
    static constexpr qreal regularTileWidth = 104;

    DecorationPicker(PlimorContext &context, Options options = {}, QWidget *parent = nullptr);

    // The host's edited fields, as they change.
    void setPreviewUser(std::optional<User> user);
    void setOnPreview(std::function<void(std::optional<JsonMap>)> onPreview);

    const QString &slot() const { return _slot; }
    const std::optional<QString> &applying() const { return _applying; }
    const QString &query() const { return _query; }
    int visibleCount() const { return _visibleCount; }
    const std::optional<JsonMap> &previewDecorations() const { return _previewDecorations; }
    const std::optional<QString> &error() const { return _error; }
    bool loaded() const { return _items.has_value(); }
    const QSet<QString> &ownedIds() const { return _ownedIds; }
    // The slot's entries after merge, order and search; the grid shows the
    // first `visibleCount` of them.
    QList<JsonMap> filteredItems() const;
    CosmeticSelectionGrid *grid() const;
    UserProfileCard *liveCard() const;
    // How many times the grid was made anew, for the tests that hold a
    // selection change to no new tile.
    int gridBuilds() const { return _gridBuilds; }

    // Loads the catalogue, the entitlements and the owned collection.
    QCoro::Task<> load();
    // Loads the short listing of one slot, once.
    QCoro::Task<> loadCollection(QString kind);
    // Equips an id in the current slot, or empties it for nothing.
    QCoro::Task<> apply(std::optional<QString> id);

    void chooseSlot(const QString &slot);
    // A tile pressed: a locked one previews, an owned one or "none" equips.
    void chooseTile(const QString &id);
    void setQuery(const QString &query);
    void showMore();
    void resetPreview();

private:
    struct GridKey {
        QString slot;
        QString query;
        quint64 items = 0;
        QString language;
        friend bool operator==(const GridKey &, const GridKey &) = default;
    };

    void buildChrome();
    // Shows what changed where it stands: the grid is made anew only when
    // the slot, the search or the items changed.
    void refresh();
    void fillBody();
    void fillLiveCard();
    void userChanged();
    QString title(const JsonMap &item) const;
    bool owns(const JsonMap &item) const;
    QString selectedId() const;
    CosmeticChoice choiceFor(const JsonMap &item) const;
    CosmeticChoice noneChoice() const;
    std::optional<User> signedIn() const;
    void registerArt(const QList<JsonMap> &items);
    void tellPreview();
    void itemsChanged() { ++_itemsRevision; }

    PlimorContext &_context;
    Options _options;
    QString _slot = QStringLiteral("frame");
    std::optional<QString> _applying;
    std::optional<QList<JsonMap>> _items;
    QSet<QString> _ownedIds;
    QHash<QString, QList<JsonMap>> _collection;
    std::optional<JsonMap> _previewDecorations;
    std::optional<QString> _error;
    QString _query;
    int _visibleCount = pageSize;
    QString _userId;
    quint64 _itemsRevision = 0;

    QVBoxLayout *_column = nullptr;
    QPointer<UserProfileCard> _liveCard;
    QList<ChoiceChip *> _chips;
    QPointer<CosmeticSearch> _search;
    QWidget *_searchRow = nullptr;
    QWidget *_body = nullptr;
    QVBoxLayout *_bodyLines = nullptr;
    QPointer<QWidget> _bodyShown;
    QPointer<CosmeticSelectionGrid> _grid;
    std::optional<GridKey> _gridKey;
    int _gridItems = 0;
    int _gridBuilds = 0;
    QWidget *_loadMore = nullptr;
    QLabel *_noResults = nullptr;
    QLabel *_noneOwned = nullptr;
    QWidget *_previewRow = nullptr;
};

} // namespace plimor
