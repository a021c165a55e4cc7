#pragma once

#include "core/json/json.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace plimor {

class PlimorContext;
class PlimorState;

// One chip of the discovery page: the section's key and the key of its label.
struct DiscoverySection {
    QString key;
    QString labelKey;
};

// The sections in the order their chips stand.
const QList<DiscoverySection> &discoverySections();
// The categories in the order their chips stand; the first, empty, means
// every category.
const QList<QString> &discoveryCategories();
QString discoveryCategoryLabel(const QString &category);

// The query of one page of a section, keys in the order the service
// documents: blank search and category texts are left out.
JsonMap discoveryQuery(const QString &section, const QString &search, const QString &category, qint64 offset);

// The next offset a reply names: its "next_offset" when that is a number
// (a fractional one truncated), else none, which ends the paging.
std::optional<qint64> discoveryNextOffset(const Json &reply);

// Appends the servers of `page` whose id is not listed yet, in page order;
// one repeated within the page counts once, one without an id not at all.
// Gives how many were added.
int appendDiscoveredGuilds(QList<JsonMap> &entries, const JsonList &page);

// What the discovery page shows and how it is filled: the chosen section,
// category and search text, the servers listed so far and the paging. The
// page view changes the choices and calls `load`; `rebuild` tells it the
// entries or flags changed, `jumpToTop` that a fresh list starts.
class DiscoveryPageState {
public:
    static constexpr int pageSize = 24;
    static constexpr int searchLimit = 200;
    static constexpr auto compactPreference = "discovery.compact";

    DiscoveryPageState(PlimorContext &context, std::function<void()> rebuild = {},
                       std::function<void()> jumpToTop = {});
    // No reply is applied after this: the generation moves on.
    ~DiscoveryPageState();
    DiscoveryPageState(const DiscoveryPageState &) = delete;
    DiscoveryPageState &operator=(const DiscoveryPageState &) = delete;

    QString section = QStringLiteral("all");
    QString category;
    QString search;
    QList<JsonMap> entries;
    std::optional<qint64> nextOffset;
    bool loading = true;
    bool error = false;
    bool compact = false;

    qint64 generation() const { return _generation; }

    // Loads the chosen section from its start, or with `more` its next page.
    // Completes once the reply was applied or dropped.
    QCoro::Task<> load(bool more = false);
    // The user's own servers for the section "mine", in rail order, owned
    // ones first, filtered by the search text and the category.
    QList<JsonMap> myServers() const;

private:
    static QCoro::Task<> run(std::shared_ptr<bool> alive, DiscoveryPageState *self, bool more);
    void changed() const;

    PlimorContext &_context;
    std::function<void()> _rebuild;
    std::function<void()> _jumpToTop;
    qint64 _generation = 0;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

} // namespace plimor
