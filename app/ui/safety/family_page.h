#pragma once

#include "core/json/json.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>

#include <optional>

class QDateTime;
class QVBoxLayout;

namespace plimor {

class AsyncContent;
class PlimorContext;

// The link code's expiry as the page shows it: "familyCodeValidUntil" with
// the local time of day, and the date when it is not today; empty when the
// reply carried no readable moment.
QString familyCodeExpiry(const PlimorContext &context, const Json &expiresAt, const QDateTime &now);

// Where a teen and a guardian link their accounts, where each sees the
// link, and where approval requests are answered. A teen (or a locked
// account) asks a guardian or shows a link code; anyone else enters a
// teen's code.
class FamilyPage : public QWidget {
    Q_OBJECT

public:
    explicit FamilyPage(PlimorContext &context, QWidget *parent = nullptr);

    bool teenFace() const;
    int refreshCounter() const { return _refresh; }
    const std::optional<JsonMap> &linkCode() const { return _linkCode; }
    QCoro::Task<> requestGuardianEmail();
    QCoro::Task<> requestLinkCode();
    QCoro::Task<> linkTeenager();

    static QWidget *overviewView(PlimorContext &context, const JsonMap &overview);
    static QWidget *requestsView(PlimorContext &context, const JsonList &requests, std::function<void()> refreshed);

private:
    void rebuild();
    void reloadLists();
    void raiseRefresh();

    PlimorContext &_context;
    std::optional<JsonMap> _linkCode;
    std::optional<JsonMap> _linkResult;
    int _refresh = 0;
    QString _loadedLink;
    int _loadedRefresh = -1;
    QWidget *_top = nullptr;
    QWidget *_face = nullptr;
    QWidget *_overviewHost = nullptr;
    QWidget *_requestsHost = nullptr;
    QWidget *_requestsHeading = nullptr;
    QPointer<QWidget> _overview;
    QPointer<QWidget> _requests;
};

} // namespace plimor
