/*
 * Builds the calendar subscription panel of one guild and runs the requests behind its buttons.
 * The body is torn down and built again from `_feed` and `_busy`, so a change is made by setting
 * the field and calling rebuild. Rotating and stopping each hand a static coroutine to
 * runFeedRequest, which marks the panel busy, rebuilds, runs the work through perform and rebuilds
 * once more. The panel can close while a question or a reply is pending, so callbacks and
 * coroutines hold it through a QPointer and test that before they touch it.
 */
#include "ui/events/feed_options.h"

#include "core/async/async.h"
#include "core/json/readers.h"
#include "data/http/api_path.h"
#include "data/http/http_api.h"
#include "state/plimor_state.h"
#include "state/settings/settings_state.h"
#include "state/state_services.h"
#include "ui/events/event_detail.h"
#include "ui/kit/controls/action_runner.h"
#include "ui/kit/controls/p_button.h"
#include "ui/kit/controls/plain_label.h"
#include "ui/kit/menus/anchored_menu_route.h"
#include "ui/kit/menus/p_menu_panel.h"
#include "ui/kit/phone/mobile_sheet.h"
#include "ui/kit/theme/plimor_context.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

namespace plimor {

using namespace Qt::StringLiterals;

namespace {

// In streamer mode the private link stays off the screen.
const QString feedStreamerMask = u"••••••"_s;

// Outside the coroutines: g++ 12 cannot keep a braced list in their frames.
JsonMap rotateQuery()
{
    return JsonMap{{u"rotate"_s, u"1"_s}};
}

} // namespace

FeedOptions::FeedOptions(PlimorContext &context, QString guildId, JsonMap feed, QWidget *parent)
    : QWidget(parent),
      _context(context),
      _guildId(std::move(guildId)),
      _feed(std::move(feed))
{
    setObjectName(u"feed-options"_s);
    // Outlives the rebuilds; only the body widget inside it is replaced.
    _column = new QVBoxLayout(this);
    _column->setContentsMargins(0, 0, 0, 0);
    rebuild();
}

QString FeedOptions::shownLink() const
{
    // Streamer mode is asked before the feed is read, so the mask appears whatever the feed holds.
    // Without an app state there is no such setting and the link itself is returned.
    PlimorState *state = _context.app();
    if (state && state->settings().streamer())
        return feedStreamerMask;
    return string(_feed.value(u"url"));
}

void FeedOptions::rebuild()
{
    // Noted before the old body is hidden, and handed to returnBodyFocus at the end, once the new
    // body is on show.
    const std::optional<QString> focused = holdBodyFocus(this, _body);
    if (_body) {
        // Deletion waits for the event loop, so a button of the old body whose handler is still on
        // the stack stays valid. Hiding at once keeps the two bodies from showing together.
        _body->hide();
        _body->deleteLater();
    }
    _body = new QWidget(this);
    auto *column = new QVBoxLayout(_body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    const TextTheme &text = _context.theme().text;
    const ColorScheme &colors = _context.colors();
    column->addWidget(plainLabel(_context, _context.t(u"calSubscribe"_s), text.titleMedium, colors.onSurface));
    QLabel *hint = plainLabel(_context, _context.t(u"calPrivateLink"_s), text.bodySmall, colors.onSurfaceVariant);
    hint->setWordWrap(true);
    column->addWidget(hint);
    QPointer<FeedOptions> self(this);
    // The reference captures serve only while rebuild runs. The inner action outlives it and
    // therefore copies `self` and `operation`. A busy panel gives the control an empty action, so
    // no second request starts from it.
    auto button = [&](const QString &key, std::function<QCoro::Task<>()> operation) {
        auto *control =
            new PButton(_context, key, _busy ? PControl::Action() : PControl::Action([self, operation] {
                            if (self)
                                runInBackground(perform(self.data(), &self->_context, operation), u"calendar feed"_s);
                        }),
                        std::nullopt, true);
        control->setObjectName(u"feed-"_s + key);
        control->setMinimumHeight(48);
        column->addWidget(control);
        return control;
    };
    // Each pair is a label's text key and the field of `_feed` that holds its link.
    const std::pair<const char16_t *, const char16_t *> launches[] = {{u"calFeedGoogle", u"google_subscribe"},
                                                                      {u"calFeedApple", u"webcal"},
                                                                      {u"calFeedOutlook", u"outlook_subscribe"}};
    for (const auto &[key, field] : launches) {
        // Read as the service encoded it and handed on as read: a link shown
        // and read back decoded is no longer the same link.
        const QUrl link = eventLink(string(_feed.value(QStringView(field))));
        // The link is copied into the action, so a press opens the one this body was built with; a
        // renewed feed reaches the buttons through the next rebuild.
        button(QString::fromUtf16(key), [self, link]() -> QCoro::Task<> {
            if (self)
                co_await launchEventLink(&self->_context, link);
        });
    }
    QLabel *link = plainLabel(_context, shownLink(), text.bodySmall, colors.onSurface);
    link->setObjectName(u"feed-link"_s);
    link->setWordWrap(true);
    // A masked link is not offered for selection either.
    if (link->text() != feedStreamerMask)
        link->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    column->addWidget(link);
    auto *copy =
        new PButton(_context, u"calCopySubscriptionLink"_s, _busy ? PControl::Action() : PControl::Action([self] {
                        if (!self)
                            return;
                        // Read from `_feed` at the press, not from the label, whose text may be
                        // the mask.
                        const QString url = string(self->_feed.value(u"url"));
                        runInBackground(perform(
                                            self.data(), &self->_context,
                                            [url]() -> QCoro::Task<> {
                                                QGuiApplication::clipboard()->setText(url);
                                                co_return;
                                            },
                                            true),
                                        u"copy feed link"_s);
                    }),
                    std::nullopt, true);
    copy->setObjectName(u"feed-calCopySubscriptionLink"_s);
    copy->setMinimumHeight(48);
    column->addWidget(copy);
    auto *rotateButton =
        new PButton(_context, u"calRotateLink"_s, _busy ? PControl::Action() : PControl::Action([self] {
                        if (self)
                            runInBackground(confirmThen(self, u"calRotateLink"_s, true), u"rotate feed"_s);
                    }),
                    std::nullopt, true);
    rotateButton->setObjectName(u"feed-calRotateLink"_s);
    rotateButton->setMinimumHeight(48);
    column->addWidget(rotateButton);
    auto *stopButton =
        new PButton(_context, u"calStopSubscription"_s, _busy ? PControl::Action() : PControl::Action([self] {
                        if (self)
                            runInBackground(confirmThen(self, u"calStopSubscription"_s, false), u"stop feed"_s);
                    }),
                    std::nullopt, true);
    stopButton->setObjectName(u"feed-calStopSubscription"_s);
    stopButton->setMinimumHeight(48);
    column->addWidget(stopButton);
    _column->addWidget(_body);
    // At once, not on the layout's queued show: a rebuild at the end of a
    // request is what the options show next.
    _body->show();
    returnBodyFocus(_body, focused);
}

QCoro::Task<bool> FeedOptions::confirm(QString titleKey)
{
    // Rotating and stopping share one warning text; only the title tells them apart.
    co_return co_await askEventQuestion(this, &_context, titleKey, u"calFeedStopsUpdating"_s, u"confirm"_s);
}

// By value in coroutines of their own: a capturing coroutine lambda loses
// its captures once perform lets the lambda go.
QCoro::Task<> FeedOptions::renew(QPointer<FeedOptions> self, std::shared_ptr<HttpApi> api, QString path)
{
    // Named values: g++ 12 destroys a converted temporary in a co_await
    // operand twice.
    const Json none;
    const std::optional<JsonMap> query(rotateQuery());
    const Json reply = co_await api->request(HttpMethod::Post, path, none, query);
    // The reply replaces the whole map, and the rebuild that ends runFeedRequest shows it. When
    // the request throws, this is not reached and the old feed stays.
    if (self)
        self->_feed = object(reply);
}

QCoro::Task<> FeedOptions::confirmThen(QPointer<FeedOptions> self, QString titleKey, bool renewing)
{
    if (!self)
        co_return;
    const bool yes = co_await self->confirm(titleKey);
    // The panel may have gone while the question was open, so a yes counts only if it still
    // exists.
    if (!yes || !self)
        co_return;
    if (renewing)
        co_await self->rotate();
    else
        co_await self->stop();
}

QCoro::Task<> FeedOptions::end(QPointer<FeedOptions> self, std::shared_ptr<HttpApi> api, QString path)
{
    // A throw here skips the close, so the panel stays open when the feed could not be ended.
    co_await IdempotentApi::deleteIfExists(*api, path);
    if (self)
        self->close();
}

QCoro::Task<> FeedOptions::rotate()
{
    // Not a coroutine itself: it passes on the task of runFeedRequest, with the work chosen by
    // function pointer.
    return runFeedRequest(&FeedOptions::renew);
}

QCoro::Task<> FeedOptions::stop()
{
    return runFeedRequest(&FeedOptions::end);
}

// One request on the feed at a time, the options showing it meanwhile.
QCoro::Task<> FeedOptions::runFeedRequest(FeedRequest work)
{
    QPointer<FeedOptions> self(this);
    PlimorState *state = _context.app();
    // These exits come before `_busy` is set, so a refused call leaves the panel as it was.
    if (_busy || !state || !state->services().api)
        co_return;
    // Set before rebuild, which reads it to leave the buttons without an action.
    _busy = true;
    rebuild();
    // A shared copy of its own keeps the api object alive until the request is over.
    const std::shared_ptr<HttpApi> api = state->services().api;
    const QString path = apiPathOf(u"guilds"_s, _guildId, u"calendar-feed"_s);
    const ActionFactory request = [self, api, path, work] { return work(self, api, path); };
    co_await perform(self.data(), &_context, request);
    // A stop that succeeded has asked the panel to close, so it may be gone by now. If it is still
    // there, the buttons get their actions back.
    if (!self)
        co_return;
    self->_busy = false;
    self->rebuild();
}

void FeedOptions::close()
{
    // The panel can sit in a menu or in a sheet; in neither, closing does nothing.
    if (AnchoredMenuRoute *route = AnchoredMenuRoute::of(this))
        route->close();
    else if (MobileSheetRoute *sheet = MobileSheetRoute::of(this))
        sheet->close();
}

} // namespace plimor
