#pragma once

#include "core/async/clock.h"
#include "core/json/json.h"
#include "ui/chat/composer_library.h"

#include <QCoro/QCoroTask>
#include <QLineEdit>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QScrollArea;
class QVBoxLayout;

namespace plimor {

class MediaLibrary;
class PlimorContext;

// The composer's library: tabs of emojis, GIFs, stickers and sounds, a
// search, views and categories, favourites, and for server managers the
// form that adds a sticker to the server. It hands its choice to `select`
// only while `stillCurrent` holds, and drops every late reply of a load
// that a newer one replaced.
class ComposerLibraryPanel : public QWidget {
    Q_OBJECT

public:
    static constexpr int desktopWidth = 440;
    static constexpr int desktopHeight = 500;
    static constexpr Milliseconds searchDelay{250};
    static constexpr qint64 stickerLimit = 524'288;

    struct Options {
        QString initialTab = QStringLiteral("emojis");
        bool standalone = false;
        // The signed-in user at opening; sent with a new sticker so that the
        // service refuses it for anyone else.
        QString expectedUserId;
        // The open channel's server; empty when standalone or in a DM.
        QString guildId;
        bool canCreate = false;
        // The panel body scrolls with a phone sheet instead of by itself.
        bool scrollsWithSheet = false;
        std::unique_ptr<MediaLibrary> library;
        std::function<bool()> stillCurrent;
        std::function<void(ComposerLibrarySelection)> select;
    };

    ComposerLibraryPanel(PlimorContext &context, Options options, QWidget *parent = nullptr);
    ~ComposerLibraryPanel() override;

    QCoro::Task<> load();
    QCoro::Task<> create();
    void changeTab(const QString &key);
    void setView(const QString &view);
    void setCategory(std::optional<QString> category);
    void pick(const JsonMap &item);

    const QString &tab() const { return _tab; }
    const QString &view() const { return _view; }
    const std::optional<QString> &category() const { return _category; }
    const std::optional<JsonMap> &page() const { return _page; }
    const QString &error() const { return _error; }
    bool loading() const { return _loading; }
    bool creating() const { return _creating; }
    bool uploading() const { return _uploading; }
    bool searchPending() const { return _searchTimer.isActive(); }
    QLineEdit *searchField() const { return _search; }
    QLineEdit *nameField() const { return _name.data(); }

    // The tabs offered: no sounds when standalone.
    QStringList tabs() const;
    // The page's items as shown: standalone leaves out the server's own.
    JsonList items() const;

    QSize sizeHint() const override;
    // The desktop panel keeps its fixed size whatever its rows would wrap to.
    bool hasHeightForWidth() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void searchEdited(const QString &text);
    void toggleCreate();
    void rebuild();
    QWidget *buildTabs();
    QWidget *buildChips();
    QWidget *buildBody();
    QWidget *buildEmojis();
    QWidget *buildGrid(const JsonList &items);
    QWidget *buildTile(const JsonMap &item, int width, int height);
    QWidget *buildForm();
    QWidget *centred(QWidget *child);
    QCoro::Task<> toggleFavorite(JsonMap item);
    bool current() const;
    void startLoad();

    PlimorContext &_context;
    Options _options;
    QString _tab;
    QString _searchText;
    QString _view = QStringLiteral("trending");
    std::optional<QString> _category;
    std::optional<JsonMap> _page;
    QString _error;
    bool _loading = false;
    bool _creating = false;
    bool _uploading = false;
    quint64 _generation = 0;
    TimerHandle _searchTimer;
    QLineEdit *_search = nullptr;
    QPointer<QLineEdit> _name;
    QString _nameText;
    QVBoxLayout *_column = nullptr;
    QWidget *_tabs = nullptr;
    QWidget *_below = nullptr;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

} // namespace plimor
