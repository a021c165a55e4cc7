/*
 * Fetches the account's sessions and shows each as a card whose form follows its width.
 * SessionSettings::rebuild makes a fresh loader, whose reply is turned into one SessionCard for
 * each entry by session(). A rebuild runs at construction, whenever the watched sessions revision
 * changes, and after revoke() has awaited its delete request. Both the fetch and the delete are
 * coroutines that may outlast the page, so the callbacks that touch the page afterwards hold it
 * through a QPointer.
 */
#include "ui/settings/session_settings.h"

#include "core/json/readers.h"
#include "data/http/api_path.h"
#include "data/http/http_api.h"
#include "state/plimor_state.h"
#include "state/session/session_state.h"
#include "state/state_services.h"
#include "ui/kit/controls/action_runner.h"
#include "ui/kit/controls/date_patterns.h"
#include "ui/kit/controls/glyph_view.h"
#include "ui/kit/controls/p_button.h"
#include "ui/kit/controls/panel.h"
#include "ui/kit/controls/plain_label.h"
#include "ui/kit/controls/plimor_tile.h"
#include "ui/kit/controls/tag.h"
#include "ui/kit/page/async_content.h"
#include "ui/kit/page/keep_place.h"
#include "ui/kit/page/page_frame.h"
#include "ui/kit/slots/shell_slot.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/settings/section_views.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QResizeEvent>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace plimor {

namespace {

constexpr char32_t phoneSessionGlyph = 59710;
constexpr char32_t browserSessionGlyph = 59679;
constexpr char32_t computerSessionGlyph = 59702;
// revoke() builds its own path from the same two segments plus the id, so a change here has to be
// made there too.
const QString sessionsPath = u"/auth/sessions"_s;

// The reply as it came: only an empty array is "no sessions"; anything
// else that is not an array shows as a list with nothing in it.
QCoro::Task<Json> fetchSessions(PlimorState *state)
{
    const Json reply = co_await state->services().rest().request(HttpMethod::Get, sessionsPath);
    co_return reply;
}

} // namespace

// Looks for an "a" of either case in the system's short time pattern, since Qt writes the AM/PM
// marker with that letter: "h:mm AP" gives false, "HH:mm" gives true.
bool systemUsesTwentyFourHours()
{
    const QString form = QLocale::system().timeFormat(QLocale::ShortFormat);
    return !form.contains(u'a', Qt::CaseInsensitive);
}

QString sessionTime(const Json &value, const QString &language, bool twentyFourHour)
{
    const std::optional<QDateTime> moment = parseIsoDate(string(value));
    if (!moment || !moment->isValid())
        return QString();
    // Date and hour are both taken from the local moment, so they agree across midnight: 23:30 UTC
    // seen at UTC+2 shows as 01:30 on the following day.
    const QDateTime local = moment->toLocalTime();
    return formatDate(local, u"yMMMd", language) + u" · "_s +
           formatDate(local, twentyFourHour ? u"Hm" : u"jm", language);
}

QString sessionTime(PlimorContext &context, const Json &value)
{
    return sessionTime(value, context.language(), systemUsesTwentyFourHours());
}

// Matches the exact lower-case value. An unknown or empty platform falls through to the app's own
// name, and only the browser label is translated.
QString sessionPlatformLabel(PlimorContext &context, const QString &platform)
{
    if (platform == u"windows")
        return u"Windows"_s;
    if (platform == u"macos")
        return u"macOS"_s;
    if (platform == u"linux")
        return u"Linux"_s;
    if (platform == u"android")
        return u"Android"_s;
    if (platform == u"ios")
        return u"iPhone / iPad"_s;
    if (platform == u"web")
        return context.t(u"webBrowser"_s);
    return u"Plimor"_s;
}

// Anything that is neither a phone nor the web gets the computer glyph, an empty or unknown
// platform included.
char32_t sessionPlatformGlyph(const QString &platform)
{
    if (platform == u"android" || platform == u"ios" || platform == u"mobile")
        return phoneSessionGlyph;
    if (platform == u"web")
        return browserSessionGlyph;
    return computerSessionGlyph;
}

// The control must not be null: it is used at once, and the card becomes its parent. The card
// starts stacked, and the first resize to 520 or more asks for the tile.
SessionCard::SessionCard(PlimorContext &context, QString title, QString details, char32_t glyph, QWidget *control,
                         QWidget *parent)
    : QWidget(parent),
      _context(context),
      _title(std::move(title)),
      _details(std::move(details)),
      _glyph(glyph),
      _control(control)
{
    setObjectName(u"session-card"_s);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    _control->setParent(this);
    arrange(false);
}

void SessionCard::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    const bool tiled = event->size().width() >= tileWidth;
    // One queued call is enough however many resizes arrive before it runs, because followWidth()
    // reads the width afresh.
    if (tiled == _tiled || _followPending)
        return;
    _followPending = true;
    QMetaObject::invokeMethod(this, &SessionCard::followWidth, Qt::QueuedConnection);
}

// The width may have changed again since the call was queued. Going from 500 to 530 queues it, but
// if the card is back at 510 by now the stacked form stays and nothing is remade.
void SessionCard::followWidth()
{
    // Cleared before the form is remade, so that a later resize can queue another call.
    _followPending = false;
    const bool tiled = width() >= tileWidth;
    if (tiled != _tiled)
        remakeKeepingPlace(this, [this, tiled] { arrange(tiled); });
}

// Builds the body for one form and puts it in place of the old one. The control is the only widget
// carried over, so its state and connections survive the change.
void SessionCard::arrange(bool tiled)
{
    _tiled = tiled;
    // The control moves between forms; everything else is made again.
    _control->setParent(this);
    // There is no body on the first call, from the constructor. Later the control must already
    // have left the old body, or it would be deleted along with it.
    if (_body) {
        layout()->removeWidget(_body);
        _body->hide();
        _body->deleteLater();
    }
    const PlimorTheme &theme = _context.theme();
    auto *icon = new GlyphView(PGlyph::line(_glyph), 22, theme.colors.onSurfaceVariant);
    QWidget *content;
    if (tiled) {
        // The tile gives its trailing view what it asks for, and no less.
        _control->setMinimumSize(_control->sizeHint());
        PlimorTile::Options options;
        options.subtitle = _details;
        options.leading = icon;
        options.trailing = _control;
        content = new PlimorTile(_context, _title, options);
    } else {
        content = new QWidget;
        auto *column = new QVBoxLayout(content);
        column->setContentsMargins(12, 12, 12, 12);
        column->setSpacing(6);
        auto *top = new QHBoxLayout;
        top->setSpacing(10);
        top->addWidget(icon);
        QLabel *title = plainLabel(_context, _title, theme.text.titleMedium, theme.colors.onSurface);
        title->setWordWrap(true);
        top->addWidget(title, 1);
        column->addLayout(top);
        // Without details the label is left out, so no empty line or extra spacing appears between
        // title and control.
        if (!_details.isEmpty()) {
            QLabel *details = plainLabel(_context, _details, theme.text.bodySmall, theme.colors.onSurfaceVariant);
            details->setWordWrap(true);
            column->addWidget(details);
        }
        column->addWidget(_control, 0, Qt::AlignRight);
    }
    content->setObjectName(tiled ? u"session-tile"_s : u"session-stacked"_s);
    _body = new Panel(_context, content, 0);
    layout()->addWidget(_body);
    // Changing a widget's parent hides it, so the moved control has to be shown again.
    _control->show();
}

SessionSettings::SessionSettings(PlimorContext &context, QWidget *parent) : QWidget(parent), _context(context)
{
    setObjectName(u"SessionSettings"_s);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    // The holder keeps the loader's place in the page frame: rebuild() swaps only what is inside
    // it, and so needs it to exist first.
    _holder = new QWidget;
    auto *holderColumn = new QVBoxLayout(_holder);
    holderColumn->setContentsMargins(0, 0, 0, 0);
    PageFrame::Options options;
    options.children = {_holder};
    options.maxWidth = 1100;
    column->addWidget(new PageFrame(context, u"sessions"_s, options));
    _context.watch(
        this, [this] { return _context.app() ? _context.app()->session().sessionsRevision() : 0; },
        [this] { rebuild(); });
    rebuild();
}

// Drops the current loader, if there is one, and starts a new fetch; the list is never patched in
// place.
void SessionSettings::rebuild()
{
    if (_loader) {
        _holder->layout()->removeWidget(_loader);
        retireWidget(_loader);
    }
    PlimorState *state = _context.app();
    QPointer<SessionSettings> self(this);
    // With no app state the page shows an empty list and sends no request.
    auto load = [state]() -> QCoro::Task<Json> {
        if (!state)
            co_return Json(JsonList());
        co_return co_await fetchSessions(state);
    };
    auto build = [self](const Json &reply) -> QWidget * {
        const JsonList sessions = reply.isList() ? reply.toList() : JsonList();
        auto *list = new QWidget;
        list->setObjectName(u"session-list"_s);
        auto *column = new QVBoxLayout(list);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(8);
        // Making a card needs the page's context and its revoke(), so once the page is gone the
        // list is left empty.
        if (self)
            for (const Json &entry : sessions)
                column->addWidget(self->session(object(entry)));
        return list;
    };
    _loader = AsyncContent::create(_context, load, build, true);
    // Joins both causes of a reload: two revocations here at revision 5 give "2:5". The key
    // therefore changes after a revocation even when the revision does not.
    _loader->setProperty("reloadKey", QString::number(_reloads) + u':' +
                                          QString::number(state ? state->session().sessionsRevision() : 0));
    _holder->layout()->addWidget(_loader);
}

// Turns one record into a card. Empty parts are left out of the details before joining, so a
// session without a readable time shows its platform with no trailing dot.
QWidget *SessionSettings::session(const JsonMap &record)
{
    const QString id = string(record[u"id"]);
    const QString platform = string(record[u"platform"]);
    QStringList details;
    const QString label = sessionPlatformLabel(_context, platform);
    if (!label.isEmpty())
        details.append(label);
    const QString time = sessionTime(_context, record[u"last_active_at"]);
    if (!time.isEmpty())
        details.append(time);
    QWidget *control;
    // The session in use gets a tag in place of the button, so it can't be ended from its own
    // card.
    if (record[u"current"].isTrue()) {
        control = new Tag(_context, _context.t(u"currentDevice"_s), _context.colors().primary);
        control->setObjectName(u"session-current"_s);
    } else {
        QPointer<SessionSettings> self(this);
        control = new PButton(
            _context, u"revokeSession"_s,
            [self, id] {
                if (self)
                    self->revoke(id);
            },
            {}, true);
        control->setObjectName(u"revoke-session-"_s + id);
    }
    auto *card = new SessionCard(_context, string(record[u"device_name"], _context.t(u"sessions"_s)),
                                 details.join(u" · "_s), sessionPlatformGlyph(platform), control);
    card->setProperty("sessionId", id);
    return card;
}

// Does nothing without an app state. The id is taken by value because the request outlives this
// call.
void SessionSettings::revoke(QString id)
{
    PlimorState *state = _context.app();
    if (!state)
        return;
    QPointer<SessionSettings> self(this);
    perform(this, &_context, [state, self, id]() -> QCoro::Task<> {
        co_await IdempotentApi::deleteIfExists(state->services().rest(), apiPathOf(u"auth"_s, u"sessions"_s, id));
        // The page may have been closed while the request was under way.
        if (!self)
            co_return;
        // Counted before the rebuild, which reads the number for the new loader's key.
        ++self->_reloads;
        self->rebuild();
    });
}

// The page is returned without a parent, so the caller has to give it one or delete it.
QWidget *sessionSettingsView(PlimorContext &context)
{
    return new SessionSettings(context);
}

} // namespace plimor
