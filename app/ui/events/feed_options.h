#pragma once

#include "core/json/json.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QRectF>
#include <QWidget>

#include <memory>

class QLabel;
class QVBoxLayout;

namespace plimor {

class HttpApi;
class PlimorContext;

// What an outside calendar needs to follow a server's events: the
// subscribe buttons of three calendars, the private link (hidden in
// streamer mode), copying it, renewing it and stopping the feed.
class FeedOptions : public QWidget {
    Q_OBJECT

public:
    FeedOptions(PlimorContext &context, QString guildId, JsonMap feed, QWidget *parent = nullptr);

    const JsonMap &feed() const { return _feed; }
    bool busy() const { return _busy; }
    // The link as shown: the mask in streamer mode.
    QString shownLink() const;

    QCoro::Task<bool> confirm(QString titleKey);
    QCoro::Task<> rotate();
    QCoro::Task<> stop();

private:
    void rebuild();
    void close();
    // Asks first; renews (or stops) only on a yes. Its own coroutine with
    // its values as parameters: a lambda's captures would be gone once the
    // question suspended it.
    static QCoro::Task<> confirmThen(QPointer<FeedOptions> self, QString titleKey, bool renewing);
    static QCoro::Task<> renew(QPointer<FeedOptions> self, std::shared_ptr<HttpApi> api, QString path);
    static QCoro::Task<> end(QPointer<FeedOptions> self, std::shared_ptr<HttpApi> api, QString path);
    using FeedRequest = QCoro::Task<> (*)(QPointer<FeedOptions>, std::shared_ptr<HttpApi>, QString);
    QCoro::Task<> runFeedRequest(FeedRequest work);

    PlimorContext &_context;
    QString _guildId;
    JsonMap _feed;
    bool _busy = false;
    QVBoxLayout *_column;
    QWidget *_body = nullptr;
};

// Shows the feed options in a sheet on phones, beside `anchor` otherwise;
// `overMenu` keeps the menu or popover it was asked from open beneath.
QCoro::Task<> showFeed(QPointer<QWidget> context, PlimorContext *plimor, QString guildId, QRectF anchor, JsonMap feed,
                       bool overMenu = false);

} // namespace plimor
