/*
 * Shows how a teen's account and a guardian's account are linked, and lets either side start the
 * link or answer waiting requests. rebuild draws the part that depends on the account, while
 * reloadLists fetches the overview and the requests from the server and hands the replies to
 * overviewView and requestsView. Button presses run coroutine steps that post to the server, store
 * the reply in the page or the shared state, and then redraw. The page, the state or the signed-in
 * user can change while a step waits, so the steps check again after waiting before they touch
 * them.
 */
#include "ui/safety/family_page.h"

#include "core/async/async.h"
#include "core/json/readers.h"
#include "core/models/user.h"
#include "core/rules/family_code.h"
#include "core/rules/labels.h"
#include "data/http/api_error.h"
#include "data/http/api_path.h"
#include "data/http/http_api.h"
#include "state/plimor_state.h"
#include "state/session/guardian_state.h"
#include "state/session/session_state.h"
#include "state/settings/settings_state.h"
#include "state/state_services.h"
#include "ui/kit/controls/action_runner.h"
#include "ui/kit/controls/date_patterns.h"
#include "ui/kit/controls/glyph.h"
#include "ui/kit/controls/glyph_view.h"
#include "ui/kit/controls/p_button.h"
#include "ui/kit/controls/p_toasts.h"
#include "ui/kit/controls/panel.h"
#include "ui/kit/controls/plain_label.h"
#include "ui/kit/controls/plimor_dialog.h"
#include "ui/kit/controls/plimor_tile.h"
#include "ui/kit/controls/tag.h"
#include "ui/kit/images/qr_code_view.h"
#include "ui/kit/layout/layouting.h"
#include "ui/kit/layout/wrap_layout.h"
#include "ui/kit/page/async_content.h"
#include "ui/kit/page/empty_state.h"
#include "ui/kit/page/page_frame.h"
#include "ui/kit/slots/shell_slot.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/safety/family_teen.h"
#include "ui/standing/guardian_verification.h"

#include <QApplication>
#include <QClipboard>
#include <QDateTime>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QVBoxLayout>
#include <QValidator>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace plimor {

namespace {

constexpr char32_t familyPrivacyGlyph = 59723;
constexpr char32_t familyEmailGlyph = 59696;
constexpr char32_t familyLinkGlyph = 59694;
constexpr char32_t familyGuardianGlyph = 59731;

// Throws when there is no state or no api, so a step that needs the server stops here before any
// request is made. The returned shared pointer is the caller's own share, which keeps the api
// alive across an awaited request even if the state lets go of it meanwhile.
std::shared_ptr<HttpApi> familyApi(PlimorContext *context)
{
    PlimorState *state = context->app();
    if (!state || !state->services().api)
        throw std::runtime_error("signed out");
    return state->services().api;
}

// Reads the link status from the signed-in user's own record. The result is empty when nobody is
// signed in, and an empty status matches none of the values the page compares it with, such as
// linked or pending_confirmation.
QString guardianLinkOf(PlimorContext &context)
{
    PlimorState *state = context.app();
    const std::optional<User> &user = state ? state->session().user() : std::nullopt;
    return user ? string(user->record()[u"guardian_link"]) : QString();
}

// The address can come under either of two keys, and verification_url wins when it is not empty. A
// map with only url set to X gives X. Error replies, link replies and the overview's as_teen entry
// are all read through here, so they follow the same order.
QString verificationAddress(const JsonMap &map)
{
    const QString url = string(map[u"verification_url"]);
    return url.isEmpty() ? string(map[u"url"]) : url;
}

// Formats the code as it is typed, through the formatter the sign-in uses.
class FamilyCodeValidator : public QValidator {
public:
    using QValidator::QValidator;
    // Works as a formatter and not as a gate: it rewrites the text and the cursor in place and
    // accepts whatever results, so a half-typed code never blocks the field. The full shape of the
    // code is checked in linkTeenager once the prompt has been answered.
    State validate(QString &input, int &position) const override
    {
        // The previous value is passed as a default one, so the result depends on the current text
        // and cursor alone.
        const FamilyCodeFormatter::EditValue next =
            FamilyCodeFormatter::formatEditUpdate({}, FamilyCodeFormatter::EditValue{input, position});
        input = next.text;
        position = next.cursor;
        return Acceptable;
    }
};

// Labels wrap, so long translations grow downwards and do not widen the page. The object name lets
// a label be found by lookup.
QLabel *text(PlimorContext &context, const QString &value, const PTextStyle &style, QColor colour, const QString &name)
{
    QLabel *label = plainLabel(context, value, style, colour);
    label->setWordWrap(true);
    label->setObjectName(name);
    return label;
}

// Requests are listed while pending; one without a status still is.
bool isPendingRequest(const Json &value)
{
    const QString status = string(object(value)[u"status"]);
    return status.isEmpty() || status == u"pending";
}

} // namespace

// Returns an empty string when the value holds no valid date, and rebuild then hides the label.
// Both moments are turned into local time before their dates are compared, so the day changes at
// the user's own midnight: at 23:55, a code that ends at 00:05 is shown with its date before the
// time.
QString familyCodeExpiry(const PlimorContext &context, const Json &expiresAt, const QDateTime &now)
{
    const std::optional<QDateTime> moment = date(expiresAt);
    if (!moment || !moment->isValid())
        return QString();
    // A code lives for minutes: the time of day says enough, the date only
    // when it is not today.
    const QDateTime local = moment->toLocalTime();
    const QString language = context.language();
    QString shown = formatDate(local, u"Hm", language);
    if (local.date() != now.toLocalTime().date())
        shown = formatDate(local, u"yMMMd", language) + u' ' + shown;
    return context.t(u"familyCodeValidUntil"_s).replace(u"{time}"_s, shown);
}

// Sets up hosts that stay for the life of the page and are refilled later, so their order on the
// page is fixed here once. The heading and the hosts must exist before the first rebuild, which
// fills them and starts the first load.
FamilyPage::FamilyPage(PlimorContext &context, QWidget *parent) : QWidget(parent), _context(context)
{
    setObjectName(u"family-page"_s);
    _top = new QWidget;
    new QVBoxLayout(_top);
    _top->layout()->setContentsMargins(0, 0, 0, 0);
    _face = new QWidget;
    new QVBoxLayout(_face);
    _face->layout()->setContentsMargins(0, 0, 0, 0);
    _overviewHost = new QWidget;
    new QVBoxLayout(_overviewHost);
    _overviewHost->layout()->setContentsMargins(0, 0, 0, 0);
    _requestsHost = new QWidget;
    new QVBoxLayout(_requestsHost);
    _requestsHost->layout()->setContentsMargins(0, 0, 0, 0);
    const PlimorTheme &theme = _context.theme();
    auto *privacy = layout::Row{new GlyphView(PGlyph::line(familyPrivacyGlyph), 35, _context.colors().secondary),
                                text(_context, _context.t(u"familyPrivacy"_s), theme.text.bodyMedium,
                                     _context.colors().onSurface, u"family-privacy"_s)}
                        .spacing(12)
                        .emerge();
    _requestsHeading = text(_context, _context.t(u"approvalRequests"_s), theme.text.titleMedium,
                            _context.colors().onSurface, u"family-requests-heading"_s);
    // The heading says requests are waiting: it shows once some are.
    _requestsHeading->setVisible(false);
    PlimorState *state = _context.app();
    // The lock is read once, so the subtitle keeps the wording chosen when the page was made. The
    // face is worked out again on each rebuild.
    const bool locked = state && state->session().guardianLocked();
    PageFrame::Options options;
    options.subtitle = locked ? u"guardianRequired"_s : u"familyHint"_s;
    options.children = {_top, privacy, _face, _overviewHost, _requestsHeading, _requestsHost};
    auto *frame = new PageFrame(_context, u"family"_s, options);
    frame->setObjectName(u"family-frame"_s);
    layout::Column{layout::Expanded{frame}}.attachTo(this);
    rebuild();
    // The page follows the state: the face, the verification card and the
    // link status.
    _context.watch(
        this,
        [this] {
            // These four values decide when the page redraws by itself. Anything else rebuild
            // reads, such as _linkCode or _linkResult, is not watched, so code that changes it has
            // to call rebuild as well.
            PlimorState *app = _context.app();
            return std::tuple(app ? app->session().userId() : QString(), teenFace(), guardianLinkOf(_context),
                              app ? app->guardian().guardianVerificationUrl() : std::nullopt);
        },
        [this] { rebuild(); });
}

// Chooses between the teen's buttons and the guardian's. A session locked for want of a guardian
// counts as a teen's even if the user record does not say so, and with no state at all the
// guardian's side is shown.
bool FamilyPage::teenFace() const
{
    PlimorState *state = _context.app();
    if (!state)
        return false;
    const std::optional<User> &user = state->session().user();
    return (user && user->teen()) || state->session().guardianLocked();
}

// Raising the counter makes it differ from _loadedRefresh, which reloadLists takes as the sign to
// replace both lists. Going from 0 to 1 reloads them once, and reloadLists then records 1, so the
// next plain rebuild leaves them alone.
void FamilyPage::raiseRefresh()
{
    ++_refresh;
    reloadLists();
}

// Empties and refills the top cards and the face each time, but leaves the loaded lists in place
// unless the link status or the refresh counter has moved. It can therefore be called for any
// small change without a new request to the server.
void FamilyPage::rebuild()
{
    PlimorState *state = _context.app();
    const PlimorTheme &theme = _context.theme();
    retireChildren(_top);
    if (state) {
        if (const std::optional<QString> &url = state->guardian().guardianVerificationUrl())
            _top->layout()->addWidget(guardianVerificationPanel(_context, *url));
    }
    // The link reply is kept in the page, so this notice comes back on every rebuild until another
    // link reply replaces it.
    if (_linkResult && string((*_linkResult)[u"status"]) == u"pending_confirmation")
        _top->layout()->addWidget(text(_context, _context.t(u"guardianWaitingTeen"_s), theme.text.bodyMedium,
                                       _context.colors().onSurface, u"family-waiting-teen"_s));
    // An empty host is hidden so that it takes no room in the page's layout.
    _top->setVisible(!_top->findChildren<QWidget *>(Qt::FindDirectChildrenOnly).isEmpty());

    retireChildren(_face);
    QPointer<FamilyPage> self(this);
    PlimorContext *plimor = &_context;
    // Turns a member coroutine into a click handler. The page is held weakly and looked at twice,
    // at the click and again when the step starts, because it may be gone by either time. Errors
    // thrown by a step travel up into perform.
    const auto run = [self, plimor](QCoro::Task<> (FamilyPage::*step)()) {
        return [self, plimor, step] {
            if (!self)
                return;
            runInBackground(perform(self.data(), plimor,
                                    [self, step]() -> QCoro::Task<> {
                                        if (self)
                                            co_await (self.data()->*step)();
                                    }),
                            u"family"_s);
        };
    };
    if (teenFace()) {
        // Once linked, both ways of asking for a guardian are disabled, though the buttons stay in
        // view.
        const bool linked = guardianLinkOf(_context) == u"linked";
        auto *email = new PButton(_context, u"guardianEmailRequest"_s, run(&FamilyPage::requestGuardianEmail),
                                  PGlyph::line(familyEmailGlyph));
        email->setObjectName(u"family-email-request"_s);
        email->setEnabled(!linked);
        auto *code = new PButton(_context, u"linkGuardian"_s, run(&FamilyPage::requestLinkCode),
                                 PGlyph::line(familyLinkGlyph), true);
        code->setObjectName(u"family-link-guardian"_s);
        code->setEnabled(!linked);
        auto *buttons = new QWidget;
        auto *wrap = new WrapLayout(12, 12, WrapLayout::Lines::packed, buttons);
        wrap->setContentsMargins(0, 0, 0, 0);
        wrap->addWidget(email);
        wrap->addWidget(code);
        _face->layout()->addWidget(buttons);
        // The reply is kept in the page, so later rebuilds draw the same code again without asking
        // the server for a new one.
        if (_linkCode) {
            const QString raw = string((*_linkCode)[u"code"]);
            auto *qr = new QrCodeView(180);
            qr->setObjectName(u"family-qr"_s);
            // The QR code carries a link made from the code as the server sent it, while the label
            // beneath shows it through familyCode for reading. The copy button also puts the
            // unformatted code on the clipboard.
            qr->setText(u"plimor://family/"_s + raw);
            // The page's own pair, light on dark in the dark theme, with the
            // quiet zone a reader needs to find the code's edges.
            qr->setColours(_context.colors().onSurface, _context.colors().surface);
            qr->setQuietZone(4);
            QLabel *shown = text(_context, familyCode(raw), theme.text.headlineSmall, _context.colors().onSurface,
                                 u"family-code"_s);
            shown->setTextInteractionFlags(Qt::TextSelectableByMouse);
            PlimorState *app = _context.app();
            // The app's own clock is preferred, so the expiry text follows the same time as the
            // rest of the app. The system clock serves only when there is no state.
            const QDateTime now = app ? app->services().clock->now() : QDateTime::currentDateTimeUtc();
            QLabel *expires = text(_context, familyCodeExpiry(_context, (*_linkCode)[u"expires_at"], now),
                                   theme.text.bodySmall, _context.colors().onSurfaceVariant, u"family-code-expires"_s);
            expires->setVisible(!expires->text().isEmpty());
            auto *copy = new PButton(
                _context, u"copy"_s, [raw] { QApplication::clipboard()->setText(raw); }, std::nullopt, true);
            copy->setObjectName(u"family-code-copy"_s);
            _face->layout()->addWidget(
                layout::Column{qr, shown, expires, layout::Row{copy, layout::Stretch{}}}.spacing(8).emerge());
        }
    } else {
        auto *link = new PButton(_context, u"linkTeenager"_s, run(&FamilyPage::linkTeenager), std::nullopt, true);
        link->setObjectName(u"family-link-teenager"_s);
        _face->layout()->addWidget(layout::Row{link, layout::Stretch{}}.emerge());
    }
    const QString linkStatus = guardianLinkOf(_context);
    // On the first call _overview is still null, so this starts both loads. Later it holds back
    // reloads while nothing the lists depend on has moved.
    if (!_overview || linkStatus != _loadedLink || _refresh != _loadedRefresh)
        reloadLists();
}

// The overview is replaced when it is missing, when the link status changed or when a refresh was
// raised; the requests only when missing or on a refresh. If the status goes from
// pending_confirmation to linked with the counter unchanged, the overview is fetched again and the
// requests stay as they are.
void FamilyPage::reloadLists()
{
    PlimorContext *plimor = &_context;
    const QString linkStatus = guardianLinkOf(_context);
    if (!_overview || linkStatus != _loadedLink || _refresh != _loadedRefresh) {
        if (_overview)
            retireWidget(_overview);
        // Captures the context and not the page, so a load still running after the page has closed
        // does not reach into it.
        auto load = [plimor]() -> QCoro::Task<JsonMap> {
            const std::shared_ptr<HttpApi> api = familyApi(plimor);
            co_return object(co_await api->request(HttpMethod::Get, u"/family"_s));
        };
        _overview = AsyncContent::create(_context, load,
                                         [plimor](const JsonMap &overview) { return overviewView(*plimor, overview); });
        _overview->setObjectName(u"family-overview"_s);
        _overviewHost->layout()->addWidget(_overview);
    }
    if (!_requests || _refresh != _loadedRefresh) {
        if (_requests)
            retireWidget(_requests);
        QPointer<FamilyPage> self(this);
        auto load = [plimor]() -> QCoro::Task<JsonList> {
            const std::shared_ptr<HttpApi> api = familyApi(plimor);
            const Json reply = co_await api->request(HttpMethod::Get, u"/family/requests"_s);
            // A reply that is not a list counts as no requests.
            co_return reply.isList() ? *reply.asList() : JsonList();
        };
        _requests = AsyncContent::create(
            _context, load,
            [plimor, self](const JsonList &requests) {
                // Only here is it known whether anything waits, so the heading is switched when
                // the reply is drawn. It uses the same test as requestsView, which keeps heading
                // and rows in agreement.
                if (self)
                    self->_requestsHeading->setVisible(
                        std::ranges::any_of(requests, [](const Json &request) { return isPendingRequest(request); }));
                return requestsView(*plimor, requests, [self] {
                    if (self)
                        self->raiseRefresh();
                });
            },
            true);
        _requests->setObjectName(u"family-requests"_s);
        _requestsHost->layout()->addWidget(_requests);
    }
    // Recorded after both checks, because both compare with the old values. Storing the counter
    // any earlier would make the requests check see no change and skip its reload.
    _loadedLink = linkStatus;
    _loadedRefresh = _refresh;
}

QCoro::Task<> FamilyPage::requestGuardianEmail()
{
    QPointer<FamilyPage> self(this);
    PlimorContext *context = &_context;
    const QString title = u"guardianEmail"_s;
    const std::optional<QString> answer = co_await prompt(self.data(), context, title);
    // The page can be destroyed while the prompt is open, so the weak pointer is tested before
    // going on. A cancelled prompt ends the step quietly.
    if (!answer || !self)
        co_return;
    const QString address = answer->trimmed();
    static const QRegularExpression shape(u"^[^@\\s]+@[^@\\s]+\\.[^@\\s]+$"_s);
    if (!shape.match(address).hasMatch())
        throw ApiErrorDisplay(context->t(u"email"_s));
    const std::shared_ptr<HttpApi> api = familyApi(context);
    JsonMap body{{u"guardian_email"_s, address}};
    co_await api->request(HttpMethod::Post, u"/family/email-request"_s, Json(body));
    // The request has already gone through by now; only the message depends on the page still
    // being on screen.
    if (self && self->isVisible())
        showPToast(self, *context, context->t(u"guardianEmailSent"_s));
}

QCoro::Task<> FamilyPage::requestLinkCode()
{
    QPointer<FamilyPage> self(this);
    PlimorContext *context = &_context;
    const std::shared_ptr<HttpApi> api = familyApi(context);
    const Json reply = co_await api->request(HttpMethod::Post, u"/family/link-code"_s);
    if (!self)
        co_return;
    // Assigned only after a reply has arrived. If the request throws, the code shown before stays
    // as it was. The rebuild is needed because _linkCode is not among the watched values.
    self->_linkCode = object(reply);
    self->rebuild();
}

QCoro::Task<> FamilyPage::linkTeenager()
{
    QPointer<FamilyPage> self(this);
    PlimorContext *context = &_context;
    PlimorState *state = context->app();
    if (!state)
        co_return;
    // Remembered before the first wait and compared after each one. If another account signs in
    // meanwhile, the answer or reply belongs to the old one and must not be written into the new
    // one's state.
    const QString userId = state->session().userId();
    // The prompt starts with the code from the settings, which is stored there further down after
    // a link has succeeded.
    const QString initial = familyCode(string(state->settings().settings()[u"family_link_code"]));
    const QString title = u"familyCode"_s;
    QValidator *formatter = new FamilyCodeValidator;
    const std::optional<QString> answer = co_await prompt(self.data(), context, title, initial, formatter);
    // Read again from the context, because the state fetched before the prompt may no longer be
    // the current one.
    state = context->app();
    if (!answer || !state || state->session().userId() != userId)
        co_return;
    const QString code = familyCode(*answer);
    static const QRegularExpression shape(u"^[A-HJ-NP-Z2-9]{4}-[A-HJ-NP-Z2-9]{4}-[A-HJ-NP-Z2-9]{4}$"_s);
    if (!shape.match(code).hasMatch())
        throw ApiErrorDisplay(context->t(u"invalidFamilyCode"_s));
    const std::shared_ptr<HttpApi> api = familyApi(context);
    JsonMap body{{u"code"_s, code}};
    Json reply;
    try {
        reply = co_await api->request(HttpMethod::Post, u"/family/link"_s, Json(body));
    } catch (const ApiError &error) {
        state = context->app();
        // A reply for an account no longer signed in says nothing here.
        if (!state || state->session().userId() != userId)
            co_return;
        // The server refuses the link until the guardian has been verified, and the same reply
        // says where to do that. The address goes into the shared state, where rebuild picks it up
        // to show the verification card.
        if (error.code == u"guardian_must_verify") {
            // Fields inside the nested error object are lifted to the top level and win over
            // fields of the same name. A body of the form {error: {verification_url: X}} thus
            // yields X from verificationAddress, as would a body with the address at the top.
            JsonMap merged = error.body.copy();
            for (const JsonEntry &entry : object(error.body[u"error"]))
                merged.insert(entry.key, entry.value);
            state->guardian().setGuardianVerificationUrl(verificationAddress(merged));
            state->notifyListeners();
            if (self)
                self->raiseRefresh();
        }
        // Rethrown even after the address has been stored, so the failure still reaches the caller
        // and the code below, which treats the link as made, does not run.
        throw;
    }
    state = context->app();
    if (!state || state->session().userId() != userId)
        co_return;
    // The whole settings map is copied, changed and put back, so the other settings survive. This
    // happens only after the server has accepted the code.
    JsonMap settings = state->settings().settings().copy();
    settings.insert(u"family_link_code"_s, code);
    state->settings().setSettings(settings);
    const JsonMap result = object(reply);
    const QString url = verificationAddress(result);
    // An empty address is stored as no value, because rebuild shows the verification card whenever
    // the optional holds one. This also clears a card left from an earlier attempt.
    state->guardian().setGuardianVerificationUrl(url.isEmpty() ? std::nullopt : std::optional<QString>(url));
    // Set before the listeners are told, since that can set off a rebuild, which reads _linkResult
    // for the waiting notice.
    if (self)
        self->_linkResult = result;
    state->notifyListeners();
    if (self) {
        // The explicit rebuild covers the case where no watched value changed and only _linkResult
        // did. The refresh then fetches both lists again, as the new link may alter them.
        self->rebuild();
        self->raiseRefresh();
    }
}

// Draws one reply that can describe the account from both sides: as_teen holds its own guardian
// link, as_guardian the teens it looks after. Both parts can appear together.
QWidget *FamilyPage::overviewView(PlimorContext &context, const JsonMap &overview)
{
    const PlimorTheme &theme = context.theme();
    auto *host = new QWidget;
    host->setObjectName(u"family-overview-view"_s);
    auto *column = new QVBoxLayout(host);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    column->addWidget(text(context, context.t(u"linkedTeens"_s), theme.text.titleMedium, context.colors().onSurface,
                           u"family-linked-teens"_s));
    const Json asTeenValue = overview[u"as_teen"];
    const bool hasTeen = asTeenValue.isMap();
    const JsonMap asTeen = object(asTeenValue);
    QString status = string(asTeen[u"status"]);
    // When the reply gives no status of its own, the one in the user record is used, so the
    // notices below can appear even without an as_teen entry.
    if (status.isEmpty())
        status = guardianLinkOf(context);
    if (status == u"pending_verification")
        column->addWidget(guardianVerificationPanel(context, verificationAddress(asTeen),
                                                    string(asTeen[u"guardian_verification_message"]),
                                                    string(asTeen[u"guardian_verification_reason"])));
    if (status == u"pending_confirmation")
        column->addWidget(text(context, context.t(u"pendingConfirmation"_s), theme.text.bodyMedium,
                               context.colors().onSurface, u"family-pending-confirmation"_s));
    if (hasTeen) {
        const JsonMap guardian = object(asTeen[u"guardian"]);
        // Without guardian details the tile falls back to a general title, and the email beneath
        // it is shown masked.
        const QString title = guardian.isEmpty() ? context.t(u"guardian"_s) : User(guardian).name();
        const QString masked = maskGuardianEmail(string(asTeen[u"guardian_email"]));
        auto *tile = new PlimorTile(context, title,
                                    PlimorTile::Options{.subtitle = masked,
                                                        .leading = new GlyphView(PGlyph::line(familyGuardianGlyph), 22,
                                                                                 context.colors().secondary)});
        tile->setObjectName(u"family-guardian"_s);
        // The panel takes either the bare tile or, under active supervision, a column holding the
        // tile with the tag below it.
        QWidget *inner = tile;
        if (asTeen[u"supervision_active"].isTrue()) {
            auto *tag = new Tag(context, context.t(u"supervisionActive"_s), context.colors().secondary);
            tag->setObjectName(u"family-supervision-active"_s);
            inner = layout::Column{tile, layout::Row{tag, layout::Stretch{}}}.spacing(6).emerge();
        }
        column->addWidget(new Panel(context, inner, 18));
    }
    const JsonList guardianOf = objects(overview[u"as_guardian"]);
    // The empty notice needs both sides to be missing. An account with a guardian but no teens
    // shows just the guardian's tile.
    if (guardianOf.isEmpty() && !hasTeen) {
        auto *empty =
            new EmptyState(context, u"familyEmptyTitle"_s, u"familyEmptyBody"_s, nullptr, true, u"family-center"_s);
        empty->setObjectName(u"family-empty"_s);
        column->addWidget(empty);
    }
    for (const Json &entry : guardianOf) {
        column->addWidget(new FamilyTeen(context, User(object(object(entry)[u"teen"]))));
        column->addSpacing(5);
    }
    return host;
}

// Builds a row with two buttons for each pending request. The refreshed callback is how an answer
// gets the page to load its lists again, so this function needs no pointer to the page.
QWidget *FamilyPage::requestsView(PlimorContext &context, const JsonList &requests, std::function<void()> refreshed)
{
    auto *host = new QWidget;
    host->setObjectName(u"family-requests-view"_s);
    auto *column = new QVBoxLayout(host);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    PlimorContext *plimor = &context;
    const Translate translate = [plimor](const QString &key) { return plimor->t(key); };
    const bool confirming = guardianLinkOf(context) == u"pending_confirmation";
    for (const Json &value : requests) {
        if (!isPendingRequest(value))
            continue;
        const JsonMap request = object(value);
        // The kind is read from kind first and from type when that is empty, so a request with
        // only type set to guardian_link is still treated as a link request.
        QString kind = string(request[u"kind"]);
        if (kind.isEmpty())
            kind = string(request[u"type"]);
        const bool guardianLink = kind == u"guardian_link";
        // A link request has a fixed title with the display name below it. Others show their own
        // description if there is one, or else a label made from the kind.
        QString title;
        if (guardianLink)
            title = context.t(u"pendingConfirmation"_s);
        else if (!string(request[u"description"]).isEmpty())
            title = string(request[u"description"]);
        else
            title = serverTypeLabel(translate, kind);
        const QString subtitle = guardianLink ? string(object(request[u"payload"])[u"display_name"]) : QString();
        const QString id = string(request[u"id"]);
        // Held weakly, because the rows are replaced on a refresh and may be gone when a handler
        // runs.
        QPointer<QWidget> owner(host);
        // Makes the handler for either button from the same code, with only approve differing.
        // Each handler keeps its own copy of the request, so it does not depend on the list it
        // came from.
        const auto answer = [plimor, owner, request, id, guardianLink, refreshed](bool approve) {
            return [plimor, owner, request, id, guardianLink, refreshed, approve] {
                runInBackground(perform(owner.data(), plimor,
                                        [plimor, request, id, guardianLink, refreshed, approve]() -> QCoro::Task<> {
                                            PlimorState *state = plimor->app();
                                            if (!state)
                                                co_return;
                                            if (guardianLink) {
                                                // The confirmation dialog asks; the button
                                                // pressed does not decide.
                                                state->session().setGuardianRequest(request);
                                                state->notifyListeners();
                                            } else {
                                                const std::shared_ptr<HttpApi> api = familyApi(plimor);
                                                JsonMap body{{u"approve"_s, approve}};
                                                co_await api->request(HttpMethod::Post,
                                                                      apiPathOf(u"family"_s, u"requests"_s, id),
                                                                      Json(body));
                                            }
                                            // Reached in both branches, but not if the post
                                            // throws, so a failed answer leaves the row in place
                                            // to be tried again.
                                            if (refreshed)
                                                refreshed();
                                        }),
                                u"family request"_s);
            };
        };
        auto *approve = new PButton(context, u"approve"_s, answer(true), std::nullopt, true);
        approve->setObjectName(u"family-approve-"_s + id);
        auto *reject = new PButton(context, u"reject"_s, answer(false), std::nullopt, true);
        reject->setObjectName(u"family-reject-"_s + id);
        // Link requests can be answered only while the user's own record says
        // pending_confirmation. Requests of other kinds stay enabled whatever the link status is.
        approve->setEnabled(!guardianLink || confirming);
        reject->setEnabled(!guardianLink || confirming);
        auto *tile = new PlimorTile(
            context, title,
            PlimorTile::Options{.subtitle = subtitle, .trailing = layout::Row{approve, reject}.spacing(8).emerge()});
        auto *panel = new Panel(context, tile, 18);
        panel->setObjectName(u"family-request-"_s + id);
        column->addWidget(panel);
    }
    return host;
}

} // namespace plimor

#include "moc_family_page.cpp"
