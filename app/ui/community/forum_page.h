#pragma once

#include "core/async/clock.h"
#include "core/json/json.h"
#include "core/models/channel.h"
#include "core/models/message.h"
#include "state/chat/message_actions.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>

#include <optional>

class QLabel;
class QVBoxLayout;

namespace plimor {

class LazyRows;
class PButton;
class PField;
class PIcon;
class PlimorContext;
class PSelectionMenuButton;
class ThreadPane;

// The tags of a post's "forum" object as texts; empty when "tags" is not a
// list.
QList<QString> forumTags(const Json &forum);

// The query of one page of posts, keys in the order the service documents:
// blank search and tag texts are left out, "before" only when appending
// after a listed post.
JsonMap forumQuery(const QString &search, const QString &tag, const QString &status,
                   std::optional<QString> before = std::nullopt);

// Appends the posts of `page` whose id is not listed yet, in page order; a
// post repeated within the page counts once. Gives how many were added.
int appendForumPosts(QList<Message> &posts, const JsonList &page);

// Where the thread pane goes beside the list, decided on every layout pass.
struct ForumPaneLayout {
    bool pane = false;
    bool paneAlone = false;
    bool operator==(const ForumPaneLayout &) const = default;
};
ForumPaneLayout forumPaneLayout(bool threadActive, bool fromContext, bool desktop, int width);

// A forum channel: its posts 30 at a time with a search, a tag filter and a
// status filter, the post editor, and the thread of a post beside the list.
// Every reply is applied only while its load is the latest one and the
// forum's access scope is still the one it was sent under, so posts loaded
// for one account or access state are never shown under another.
class ForumPage : public QWidget {
    Q_OBJECT

public:
    static constexpr int pageSize = 30;
    static constexpr Milliseconds filterDelay{280};
    static constexpr int paneWidth = 360;
    static constexpr int paneAloneBelow = 626;

    ForumPage(PlimorContext &context, Channel channel, QWidget *parent = nullptr);
    ~ForumPage() override;

    const Channel &channel() const { return _channel; }
    // Another forum: the list, the filters and any pending reload start over.
    void setChannel(Channel channel);

    const QList<Message> &posts() const { return _posts; }
    bool loading() const { return _loading; }
    bool hasMore() const { return _hasMore; }
    const std::optional<QString> &errorText() const { return _error; }
    const QString &statusFilter() const { return _status; }
    QString searchText() const;
    QString tagFilterText() const;
    ForumPaneLayout paneLayout() const { return _paneShown; }

    // Loads the first page, superseding a running load, or with `append`
    // the next page (ignored while a load runs).
    QCoro::Task<> load(bool append = false);
    // Reloads once typing has paused.
    void filter();
    // The status filter's choice; empty for every status. Loads at once.
    void setStatusFilter(const QString &status);
    // A post's tag chip: filters by that tag at once.
    void filterByTag(const QString &tag);
    QCoro::Task<> changeStatus(Message post, QString status);
    // Opens the post editor at `anchor`: a new post, or `post` to edit.
    QCoro::Task<> edit(QPointer<QWidget> anchor, std::optional<Message> post = std::nullopt);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    struct Selection {
        std::optional<MessageActions::ForumScope> scope;
        qint64 messages = 0;
        bool operator==(const Selection &) const = default;
    };

    std::optional<MessageActions::ForumScope> currentScope() const;
    Selection selection() const;
    void stateChanged();
    void loadAfterFrame();
    static QCoro::Task<> run(QPointer<ForumPage> self, bool append);
    static QCoro::Task<> runStatus(QPointer<ForumPage> self, Message post, QString status);
    static QCoro::Task<> runEdit(QPointer<ForumPage> self, QPointer<QWidget> anchor, std::optional<Message> post);

    void build();
    void showState();
    void showRows();
    QWidget *postRow(const Message &post);
    QWidget *moreRow();
    void arrange();

    PlimorContext &_context;
    Channel _channel;
    QString _status;
    QList<Message> _posts;
    std::optional<QString> _error;
    bool _loading = false;
    bool _hasMore = false;
    qint64 _generation = 0;
    TimerHandle _debounce;
    std::optional<MessageActions::ForumScope> _loadedScope;
    std::optional<Selection> _lastPair;
    // Raised when something every row shows changes (language, rights).
    quint64 _rowEpoch = 0;
    QString _rowInputs;
    ForumPaneLayout _paneShown;
    QString _paneKey;

    QWidget *_main = nullptr;
    QLabel *_title = nullptr;
    QLabel *_topic = nullptr;
    PButton *_create = nullptr;
    PIcon *_refresh = nullptr;
    PField *_search = nullptr;
    PField *_tag = nullptr;
    PButton *_statusButton = nullptr;
    QWidget *_statusHolder = nullptr;
    QWidget *_progress = nullptr;
    QWidget *_errorBox = nullptr;
    QLabel *_errorLabel = nullptr;
    LazyRows *_rows = nullptr;
    QLabel *_empty = nullptr;
    QPointer<ThreadPane> _pane;
};

} // namespace plimor
