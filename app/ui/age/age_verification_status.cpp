/*
 * Shows one of two widgets under a signed-in adult's safety settings, chosen by the service's
 * answer, and hides itself for everyone else. The constructor watches the session and calls
 * rebuild(), which replaces the loader; the loader sends the status request and turns the reply
 * into either a start button or a status line with a withdraw button. Withdrawing runs as a
 * background action that ends by raising the counter and calling rebuild() again, so the new
 * picture comes from a new request and not from a local guess.
 */
#include "ui/age/age_verification_status.h"

#include "core/async/async.h"
#include "core/json/readers.h"
#include "core/models/user.h"
#include "core/rules/labels.h"
#include "data/http/http_api.h"
#include "state/plimor_state.h"
#include "state/session/session_state.h"
#include "state/state_services.h"
#include "state/state_texts.h"
#include "ui/kit/controls/action_runner.h"
#include "ui/kit/controls/date_patterns.h"
#include "ui/kit/controls/p_button.h"
#include "ui/kit/controls/panel.h"
#include "ui/kit/controls/plain_label.h"
#include "ui/kit/controls/plimor_dialog.h"
#include "ui/kit/page/async_content.h"
#include "ui/kit/theme/plimor_context.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace plimor {

namespace {

constexpr char32_t statusShieldGlyph = 59723;

// "Age verified · <method> · <date>", the date "—" when the service gives
// none or not a date.
QString ageVerifiedLine(PlimorContext &context, const JsonMap &status)
{
    // The label helper takes a plain function from key to text, so the context is wrapped here;
    // the reference is used only during this call.
    const Translate translate = [&context](const QString &key) { return context.t(key); };
    // The key is built from the service's own word: a method "abc" looks up "ageMethod_abc", with
    // serverOtherMethod passed along as the key for other methods.
    const QString method =
        translatedServerLabel(translate, u"ageMethod_"_s + string(status.value(u"method")), u"serverOtherMethod"_s);
    QString date = u"—"_s;
    // Two tests are needed: the parser may give no value, or a value that is not a valid date.
    // Either way the dash set above stays.
    if (const std::optional<QDateTime> moment = parseIsoDate(string(status.value(u"verified_at")));
        moment && moment->isValid()) {
        const QString language = context.app() ? context.app()->texts().language() : u"en"_s;
        // The moment is moved to local time before the day is taken, so the day can differ from
        // the service's: 23:30 UTC is 01:30 on the next day two hours further east.
        date = formatDate(moment->toLocalTime(), u"yMMMd", language);
    }
    return context.t(u"ageVerifiedStatus"_s) + u" · "_s + method + u" · "_s + date;
}

} // namespace

AgeVerificationStatus::AgeVerificationStatus(PlimorContext &context, QWidget *parent)
    : QWidget(parent),
      _context(context)
{
    setObjectName(u"age-verification-status"_s);
    _layout = new QVBoxLayout(this);
    _layout->setContentsMargins(0, 0, 0, 0);
    // The watched value is the user id, or an empty string whenever nothing is to be shown.
    // Signing in, signing out or switching accounts changes it and rebuilds the widget; a change
    // that leaves the id alone does not, which is why withdraw() calls rebuild() itself.
    context.watch(
        this,
        [&context] {
            PlimorState *state = context.app();
            const std::optional<User> &user = state ? state->session().user() : std::nullopt;
            if (!state || !state->session().signedIn() || !user || user->teen())
                return QString();
            return state->session().userId();
        },
        [this] { rebuild(); });
    rebuild();
}

// Safe to call repeatedly: the old loader goes first, then the session decides between hiding and
// a new loader.
void AgeVerificationStatus::rebuild()
{
    // deleteLater() is used because the rebuild can follow from work begun by a button inside this
    // loader. It leaves the layout and is hidden at once, so the old and the new content are not
    // seen together.
    if (_loader) {
        _layout->removeWidget(_loader);
        _loader->hide();
        _loader->deleteLater();
        _loader = nullptr;
    }
    PlimorState *state = _context.app();
    // Mixing the session's value with nullopt makes this expression a temporary copy; the
    // reference keeps that copy alive to the end of the method.
    const std::optional<User> &user = state ? state->session().user() : std::nullopt;
    if (!state || !state->session().signedIn() || !user || user->teen()) {
        hide();
        return;
    }
    show();
    PlimorContext *plimor = &_context;
    const QPointer<AgeVerificationStatus> self(this);
    // Each loader is one request: a raised counter asks the service again.
    _loader = AsyncContent::create(
        _context,
        [state]() -> QCoro::Task<Json> {
            co_return co_await state->services().rest().request(HttpMethod::Get, u"/age/verify/status"_s);
        },
        [plimor, self](const Json &reply) -> QWidget * {
            const JsonMap status = object(reply);
            const PlimorTheme &theme = plimor->theme();
            // A reply without a true "verified" takes this branch, so an absent value offers the
            // check and does not claim a result.
            if (!status.value(u"verified").isTrue()) {
                auto *start = new PButton(
                    *plimor, u"verifyAge"_s, [plimor] { verifyAge(*plimor); }, PGlyph::line(statusShieldGlyph));
                start->setObjectName(u"age-status-verify"_s);
                auto *row = new QWidget;
                auto *layout = new QHBoxLayout(row);
                layout->setContentsMargins(0, 0, 0, 0);
                layout->addWidget(start);
                layout->addStretch();
                return row;
            }
            auto *content = new QWidget;
            auto *layout = new QHBoxLayout(content);
            layout->setContentsMargins(0, 0, 0, 0);
            layout->setSpacing(12);
            QLabel *line =
                plainLabel(*plimor, ageVerifiedLine(*plimor, status), theme.text.bodyMedium, theme.colors.onSurface);
            line->setObjectName(u"age-status-line"_s);
            line->setWordWrap(true);
            layout->addWidget(line, 1);
            auto *withdraw = new PButton(
                *plimor, u"ageWithdraw"_s,
                [self] {
                    if (self)
                        self->withdraw();
                },
                std::nullopt, true);
            withdraw->setObjectName(u"age-status-withdraw"_s);
            layout->addWidget(withdraw);
            return new Panel(*plimor, content);
        });
    _loader->setObjectName(u"age-status-loader-"_s + QString::number(_reload));
    _layout->addWidget(_loader);
}

// The action runs in the background and may outlast this widget, so it holds a guarded pointer and
// tests it after each wait before touching a member.
void AgeVerificationStatus::withdraw()
{
    PlimorState *state = _context.app();
    if (!state)
        return;
    PlimorContext *plimor = &_context;
    const QPointer<AgeVerificationStatus> self(this);
    const ActionFactory action = [self, plimor, state]() -> QCoro::Task<> {
        const bool confirmed = co_await confirmAction(self.get(), plimor, u"ageWithdrawConfirm"_s);
        if (!confirmed || !self)
            co_return;
        // The order matters: the result is deleted at the service first, then the profile is
        // refreshed, and then the status is asked for again. If the request throws, the lines
        // below are skipped, so the counter and the present line stay as they are.
        co_await state->services().rest().request(HttpMethod::Delete, u"/age/verify"_s);
        if (!self)
            co_return;
        co_await state->refreshProfile();
        if (!self)
            co_return;
        // The raised counter ends up in the loader's object name, so the first withdrawal gives
        // "age-status-loader-1" and tells the new request's loader from the old one.
        ++self->_reload;
        self->rebuild();
    };
    runInBackground(perform(this, plimor, action), u"age verification withdrawal"_s);
}

} // namespace plimor

#include "moc_age_verification_status.cpp"
