#pragma once

// The chat composer's library of GIFs, stickers and the like: pages cached
// with their entity tags, and bound to the account it was opened for. The
// composer makes one each time its library panel opens.
//
// The account is the signed-in user and the session family, not the
// access token: the token is renewed every few minutes, and an open panel
// must keep working across a renewal while never mixing two accounts.

#include "core/json/json.h"

#include <QList>
#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>

namespace plimor {

class HttpApi;

// The library was opened for another account than the one signed in now.
class LibrarySessionChanged : public std::runtime_error {
public:
    LibrarySessionChanged() : std::runtime_error("Library session changed") {}
};

class MediaLibrary {
public:
    struct Account {
        QString userId;
        std::optional<QString> sessionFamily;
        bool operator==(const Account &) const = default;
    };

    static constexpr qsizetype pageLimit = 16;

    // `account` answers who is signed in now (an empty user id when nobody
    // is); the library belongs to the answer it gives at construction.
    MediaLibrary(HttpApi &api, std::function<Account()> account);
    ~MediaLibrary();
    MediaLibrary(const MediaLibrary &) = delete;
    MediaLibrary &operator=(const MediaLibrary &) = delete;

    // A page of `kind` ("gifs", "stickers", ...); throws
    // LibrarySessionChanged before and after the request when the account
    // changed, and after it when the library was closed meanwhile.
    QCoro::Task<JsonMap> catalog(QString kind, std::optional<QString> category, QString search, QString view);
    QCoro::Task<> favorite(QString itemId, bool favorite);
    // Still the account it was opened for.
    bool current() const;

    // Page keys, oldest first.
    QList<QString> cachedKeys() const;

private:
    void requireCurrent() const;
    void store(const QString &key, const JsonMap &page);

    HttpApi &_api;
    std::function<Account()> _account;
    Account _owner;
    QList<std::pair<QString, JsonMap>> _pages;
    // The composer drops its library when the panel closes, possibly while a
    // request is still on its way.
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

} // namespace plimor
