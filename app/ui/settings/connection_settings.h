#pragma once

#include "core/json/json.h"

#include <QPointer>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

class QLabel;
class QVBoxLayout;

namespace plimor {

class AsyncContent;
class PlimorContext;

// The linked accounts: the providers the service offers, linking one in the
// browser, showing it on the profile or not, and unlinking it. The result of
// a link is picked up when the app comes back to the foreground.
class ConnectionSettings : public QWidget {
    Q_OBJECT

public:
    explicit ConnectionSettings(PlimorContext &context, QWidget *parent = nullptr);
    ~ConnectionSettings() override;

    // Reloads the signed-in user and the provider list; nothing while a
    // refresh runs or nobody is signed in. A failure reaches the caller.
    QCoro::Task<> refresh();
    // Unlinks (`disconnect`), changes the profile visibility (`visible`) or,
    // with neither, starts linking in the browser.
    QCoro::Task<> change(QString provider, bool disconnect = false, std::optional<bool> visible = std::nullopt);
    QWidget *buildProvider(const JsonMap &provider);

    int revision() const { return _revision; }
    bool refreshing() const { return _refreshing; }
    const std::optional<QString> &pending() const { return _pending; }

private:
    // The signed-in user and session family, compared before and after
    // every wait.
    struct Owner {
        QString userId;
        std::optional<QString> family;
        bool operator==(const Owner &) const = default;
    };
    std::optional<Owner> owner() const;
    void rebuildList();
    void showPending();
    void run(std::function<QCoro::Task<>()> action);

    PlimorContext &_context;
    int _revision = 0;
    bool _refreshing = false;
    std::optional<QString> _pending;
    QLabel *_waiting = nullptr;
    QWidget *_holder = nullptr;
    QPointer<AsyncContent> _list;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

} // namespace plimor
