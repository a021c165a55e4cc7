#include "ui/auth/qr_login_panel.h"

#include "core/async/async.h"
#include "core/async/clock.h"
#include "core/build_constants.h"
#include "core/json/readers.h"
#include "data/http/http_api.h"
#include "state/plimor_state.h"
#include "state/session/session_state.h"
#include "state/state_services.h"
#include "state/state_texts.h"
#include "ui/kit/controls/p_button.h"
#include "ui/kit/controls/plain_label.h"
#include "ui/kit/images/qr_code_view.h"
#include "ui/kit/layout/layouting.h"
#include "ui/kit/page/spinner.h"
#include "ui/kit/theme/plimor_context.h"

#include <QGuiApplication>
#include <QLabel>
#include <QPainter>

using namespace Qt::StringLiterals;

namespace plimor {

namespace {

constexpr int codeSide = 220;
constexpr int codeBorder = 8;

class WhiteBox : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Qt::white);
        painter.drawRoundedRect(rect(), 8, 8);
    }
};

bool someoneSignedIn(PlimorState *state)
{
    return state && state->session().signedIn();
}

// Ends a session that arrived when nobody wanted it any more, so that it does
// not stay open on the service for a client that never uses it.
QCoro::Task<> endStraySession(PlimorState *state, QString refresh)
{
    const Json body = JsonMap{{u"refresh"_s, refresh}};
    try {
        co_await state->services().rest().request(HttpMethod::Post, u"/auth/logout"_s, body);
    } catch (...) {}
}

} // namespace

QrLoginPanel::QrLoginPanel(PlimorContext &context, QWidget *parent) : QWidget(parent), _context(context)
{
    setObjectName(u"QrLoginPanel"_s);
    const PlimorTheme &theme = context.theme();
    _pollTimer.setSingleShot(true);
    connect(&_pollTimer, &QTimer::timeout, this, [this] { poll(); });

    _title = plainLabel(context, QString(), theme.text.titleLarge, theme.colors.onSurface);
    _title->setAlignment(Qt::AlignCenter);
    _codeBox = new WhiteBox;
    _code = new QrCodeView(codeSide);
    layout::Column{_code}.padding(codeBorder).attachTo(_codeBox);
    _matchCode = plainLabel(context, QString(), theme.text.headlineSmall, theme.colors.onSurface);
    _matchCode->setObjectName(u"qr-match-code"_s);
    _matchCode->setAlignment(Qt::AlignCenter);
    _hint = plainLabel(context, QString(), theme.text.bodyMedium, theme.colors.onSurfaceVariant);
    _hint->setAlignment(Qt::AlignCenter);
    _hint->setWordWrap(true);
    _spinner = new Spinner(context);
    _message = plainLabel(context, QString(), theme.text.bodyMedium, theme.colors.onSurface);
    _message->setObjectName(u"qr-message"_s);
    _message->setAlignment(Qt::AlignCenter);
    _message->setWordWrap(true);
    _retry = new PButton(context, u"retry"_s, [this] { start(); });
    _retry->setObjectName(u"qr-retry"_s);
    using namespace layout;
    Column{_title,
           Space{12},
           Row{Stretch{}, _codeBox, Stretch{}},
           Row{Stretch{}, _spinner, Stretch{}},
           Space{8},
           _matchCode,
           _hint,
           _message,
           Space{8},
           Row{Stretch{}, _retry, Stretch{}},
           Stretch{}}
        .attachTo(this);
    show(std::nullopt, QString());
    retranslate();
    context.watchLanguage(this, [this] { retranslate(); });

    connect(qApp, &QGuiApplication::applicationStateChanged, this, &QrLoginPanel::applicationStateChanged);
    // After the first frame, so that the dialog shows before the request.
    QTimer::singleShot(0, this, [this] { start(); });
}

QrLoginPanel::~QrLoginPanel()
{
    ++_generation;
    _pollTimer.stop();
}

void QrLoginPanel::retranslate()
{
    _title->setText(_context.t(u"qrLoginDesktop"_s));
    _hint->setText(_context.t(u"qrDesktopHint"_s));
    _message->setText(_messageKey.isEmpty() ? QString() : _context.t(_messageKey));
}

void QrLoginPanel::show(const std::optional<JsonMap> &request, const QString &messageKey)
{
    _messageKey = messageKey;
    const bool hasRequest = request.has_value();
    // The service's texts go in as plain text.
    _code->setText(hasRequest ? string((*request)[u"qr"]) : QString());
    _matchCode->setText(hasRequest ? string((*request)[u"code"]) : QString());
    _codeBox->setVisible(hasRequest);
    _matchCode->setVisible(hasRequest);
    _hint->setVisible(hasRequest);
    _spinner->setVisible(!hasRequest && messageKey.isEmpty());
    _message->setVisible(!messageKey.isEmpty());
    _retry->setVisible(!messageKey.isEmpty());
    retranslate();
}

void QrLoginPanel::start()
{
    PlimorState *state = _context.app();
    _pollTimer.stop();
    const quint64 current = ++_generation;
    _request.reset();
    show(std::nullopt, QString());
    if (!state)
        return;
    auto task = [](QPointer<QrLoginPanel> panel, PlimorState *hub, quint64 generation) -> QCoro::Task<> {
        const Json body = JsonMap{{u"device_name"_s, build::deviceName}, {u"platform"_s, build::platform}};
        std::optional<JsonMap> reply;
        try {
            reply = object(co_await hub->services().rest().request(HttpMethod::Post, u"/auth/qr/start"_s, body));
        } catch (...) {}
        if (!panel || panel->_generation != generation)
            co_return;
        if (!reply) {
            panel->show(std::nullopt, u"qrUnavailable"_s);
            co_return;
        }
        // Someone signed in by other means while the request was on its way.
        if (someoneSignedIn(hub))
            co_return;
        panel->_request = std::move(reply);
        panel->show(panel->_request, QString());
        panel->_pollTimer.start(pollIntervalMs);
    };
    runInBackground(task(this, state, current), u"QR sign-in start"_s);
}

void QrLoginPanel::poll()
{
    PlimorState *state = _context.app();
    if (_pollInFlight || !_request || !state)
        return;
    // One poll at a time: a poll now replaces the one scheduled.
    _pollTimer.stop();
    if (someoneSignedIn(state))
        return;
    // A request without an end of validity counts as already ended.
    const std::int64_t expiresAt = _whole((*_request)[u"expires_at"]);
    if (state->services().clock->nowMs() >= expiresAt) {
        _request.reset();
        show(std::nullopt, u"qrExpired"_s);
        return;
    }
    _pollInFlight = true;
    Json body = JsonMap{{u"id"_s, string((*_request)[u"id"])}, {u"secret"_s, string((*_request)[u"poll_secret"])}};
    auto task = [](QPointer<QrLoginPanel> panel, PlimorState *hub, quint64 generation, Json request) -> QCoro::Task<> {
        std::optional<JsonMap> reply;
        try {
            reply = object(co_await hub->services().rest().request(HttpMethod::Post, u"/auth/qr/poll"_s, request));
        } catch (...) {}
        if (panel)
            panel->_pollInFlight = false;
        const bool wanted = panel && panel->_generation == generation;
        if (reply && (!wanted || someoneSignedIn(hub))) {
            // A session nobody takes over any more still lives on the
            // service: end it rather than adopt it.
            const QString refresh = string(object((*reply)[u"session"])[u"refresh"]);
            if (!refresh.isEmpty())
                co_await endStraySession(hub, refresh);
            co_return;
        }
        if (!wanted)
            co_return;
        if (!reply) {
            panel->_request.reset();
            panel->show(std::nullopt, u"qrUnavailable"_s);
            co_return;
        }
        // Only a session with an access token is an approval; a null, an
        // empty object or anything else means the phone has not approved yet.
        JsonMap session = object((*reply)[u"session"]);
        if (string(session[u"access"]).isEmpty()) {
            panel->_pollTimer.start(pollIntervalMs);
            co_return;
        }
        panel->_pollTimer.stop();
        try {
            co_await hub->session().acceptSession(std::move(session));
        } catch (...) {
            if (panel && panel->_generation == generation) {
                panel->_request.reset();
                panel->show(std::nullopt, u"qrUnavailable"_s);
            }
            co_return;
        }
        try {
            co_await hub->bootstrap();
        } catch (...) {}
        if (panel)
            Q_EMIT panel->signedIn();
    };
    runInBackground(task(this, state, _generation, std::move(body)), u"QR sign-in poll"_s);
}

void QrLoginPanel::applicationStateChanged(Qt::ApplicationState state)
{
    // Polling rests while the application is hidden and catches up at once
    // when it comes back. A window that merely lost the focus keeps polling:
    // the user is looking at the phone that approves.
    if (state == Qt::ApplicationHidden || state == Qt::ApplicationSuspended) {
        _pollTimer.stop();
        return;
    }
    if (_request)
        poll();
}

} // namespace plimor

#include "moc_qr_login_panel.cpp"
