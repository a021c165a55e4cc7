#pragma once

#include "core/json/json.h"
#include "core/models/message.h"
#include "core/models/message_search.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QLineEdit;
class QProgressBar;

namespace plimor {

class EmptyState;
class LazyRows;
class MessageSearchFilters;
class PButton;
class PlimorContext;

// Opens the message in its conversation, around it, or says why it cannot.
QCoro::Task<> jumpToMessage(PlimorContext *context, Message message);

// The service's message search over the open server (or everything outside
// one): the text with its operators, a person and a channel filter, and the
// results a page at a time. A request leaves only on submit, the search
// button, "loadMore" and "retry".
class SearchPage : public QWidget {
    Q_OBJECT

public:
    explicit SearchPage(PlimorContext &context, QWidget *parent = nullptr);
    ~SearchPage() override;

    // A new search from the text and filters; nothing leaves for a malformed
    // date.
    void search();
    // Runs one step of the search (a new one, the next page, a retry),
    // showing its progress.
    QCoro::Task<> update(std::function<QCoro::Task<>(MessageSearch &)> step);

    QLineEdit *queryField() const { return _query; }
    MessageSearch *currentSearch() const { return _search.get(); }
    bool invalidDate() const { return _invalidDate; }
    const std::optional<SearchFilterOption> &personFilter() const { return _person; }
    const std::optional<SearchFilterOption> &channelFilter() const { return _channel; }
    void setPersonFilter(std::optional<SearchFilterOption> option);
    void setChannelFilter(std::optional<SearchFilterOption> option);

protected:
    void showEvent(QShowEvent *event) override;

private:
    struct Scope {
        QString userId;
        std::optional<QString> sessionFamily;
        std::optional<QString> guildId;
        friend bool operator==(const Scope &, const Scope &) = default;
    };
    Scope currentScope() const;
    void checkScope();
    void rebuild();
    void showResults();
    void showRows();
    static QString searchRowKey(const QString &id);
    QWidget *buildRow(const QString &key);

    PlimorContext &_context;
    std::optional<Scope> _scope;
    std::unique_ptr<MessageSearch> _search;
    bool _invalidDate = false;
    std::optional<SearchFilterOption> _person;
    std::optional<SearchFilterOption> _channel;
    QLineEdit *_query = nullptr;
    QLabel *_dateError = nullptr;
    MessageSearchFilters *_filters = nullptr;
    QWidget *_emptyHost = nullptr;
    QString _emptyShown;
    QLabel *_count = nullptr;
    LazyRows *_results = nullptr;
    // What the list shows: the search (by its serial, as a new one may take
    // the old one's address) and generation its rows came from, each row's
    // record as it was built, and each id's place.
    int _searchSerial = 0;
    int _shownSerial = -1;
    int _shownGeneration = 0;
    QList<JsonMap> _shownRecords;
    QHash<QString, qsizetype> _shownIndex;
    QProgressBar *_progress = nullptr;
    QLabel *_failed = nullptr;
    PButton *_retry = nullptr;
    PButton *_more = nullptr;
    bool _focused = false;
};

} // namespace plimor
