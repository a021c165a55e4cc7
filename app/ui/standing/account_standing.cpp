/*
 * Shows an account's standing in a view that can reload itself, in a dialog, and on the page for a
 * restricted account. AccountStanding and StandingDialog fetch the standing through AsyncContent
 * and hand the JSON to StandingDetails, which sorts the cases into current ones and records and
 * draws a panel for each. RestrictedAccountPage fetches nothing itself: it draws the sanction held
 * by the session and redraws when that changes. Its leave() signs out if need be and then clears
 * the restriction from the session.
 */
#include "ui/standing/account_standing.h"

#include "core/async/async.h"
#include "core/build_constants.h"
#include "core/json/readers.h"
#include "core/rules/standing_labels.h"
#include "data/http/api_path.h"
#include "data/http/http_api.h"
#include "state/plimor_state.h"
#include "state/session/session_state.h"
#include "state/settings/settings_state.h"
#include "state/state_services.h"
#include "state/state_texts.h"
#include "ui/kit/controls/action_runner.h"
#include "ui/kit/controls/date_patterns.h"
#include "ui/kit/controls/p_adaptive_icon.h"
#include "ui/kit/controls/p_button.h"
#include "ui/kit/controls/p_toasts.h"
#include "ui/kit/controls/panel.h"
#include "ui/kit/controls/plain_label.h"
#include "ui/kit/controls/plimor_dialog.h"
#include "ui/kit/layout/layouting.h"
#include "ui/kit/page/async_content.h"
#include "ui/kit/page/page_frame.h"
#include "ui/kit/theme/plimor_context.h"

#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace plimor {

namespace {

constexpr char32_t restrictionNoticeGlyph = 59689;
const QString standingPath = u"/users/@me/standing"_s;

// Picks the language for dates and for the service's localized reasons; English stands in when
// there is no app state.
QString interfaceLanguage(PlimorContext &context)
{
    PlimorState *state = context.app();
    return state ? state->texts().language() : u"en"_s;
}

// The returned function refers to the context and must not outlive it. casePanel() only passes it
// on as a temporary argument.
Translate translator(PlimorContext &context)
{
    return [&context](const QString &key) { return context.t(key); };
}

// A service date as the reader's local date and time; nothing when the
// text is not a date.
std::optional<QString> dateLine(const Json &value, const QString &language)
{
    const std::optional<QDateTime> moment = parseIsoDate(string(value));
    // Two checks, as the parser can return nothing at all or a QDateTime that is not valid.
    if (!moment || !moment->isValid())
        return std::nullopt;
    // Converted before formatting because the day can change with the zone: 23:30 UTC is 00:30 on
    // the next day for a reader one hour ahead.
    const QDateTime local = moment->toLocalTime();
    return formatDate(local, u"yMMMd", language) + u' ' + formatDate(local, u"Hm", language);
}

QLabel *line(PlimorContext &context, const QString &text, const PTextStyle &style, QColor colour)
{
    QLabel *label = plainLabel(context, text, style, colour);
    label->setWordWrap(true);
    return label;
}

// An exception from the request is not caught here; it travels through the task to whoever awaits
// it.
QCoro::Task<Json> fetchStanding(PlimorState *state)
{
    co_return co_await state->services().rest().request(HttpMethod::Get, standingPath);
}

} // namespace

QCoro::Task<bool> appealWithUvo(QPointer<QWidget> context, PlimorContext *plimor, JsonMap standingCase)
{
    Q_UNUSED(context);
    Q_UNUSED(standingCase);
    // The co_return after the throw is never reached, but it makes this function a coroutine: the
    // exception is stored in the task and rethrown where appeal() awaits it.
    throw ApiErrorDisplay(plimor->t(u"appealsUnavailable"_s));
    co_return false;
}

StandingDetails::StandingDetails(PlimorContext &context, JsonMap standing, std::function<void()> onChanged,
                                 QWidget *parent)
    : QWidget(parent),
      _context(context),
      _standing(std::move(standing)),
      _onChanged(std::move(onChanged))
{
    setObjectName(u"standing-details"_s);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    rebuild();
}

// Throws away the body and draws a new one from _standing and _appealed. Nothing is fetched, so
// the standing has to be kept for as long as the widget lives.
void StandingDetails::rebuild()
{
    if (_body) {
        layout()->removeWidget(_body);
        // Deletion is deferred because a redraw may start from a button inside this very body,
        // which could still be handling its press.
        _body->deleteLater();
    }
    const PlimorTheme &theme = _context.theme();
    const QColor text = theme.colors.onSurface;
    const QString level = string(_standing[u"level"], u"good"_s);
    _body = new QWidget(this);
    auto *column = new QVBoxLayout(_body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    column->addWidget(line(_context, _context.t(u"standingCurrent"_s), theme.text.titleMedium, text));
    // The level becomes part of the translation key, "muted" giving "standing_muted", so each
    // level the service can send needs a text under that name. A missing level counts as "good".
    QLabel *levelLabel = line(_context, _context.t(u"standing_"_s + level), theme.text.titleLarge, text);
    levelLabel->setObjectName(u"standing-level"_s);
    column->addWidget(new Panel(_context, levelLabel));
    if (level == u"muted") {
        QLabel *muted = line(_context, _context.t(u"messageMuted"_s), theme.text.bodyMedium, text);
        muted->setContentsMargins(8, 8, 8, 8);
        column->addWidget(muted);
    }
    QList<JsonMap> current;
    QList<JsonMap> records;
    // Each entry lands in exactly one of the two groups and keeps the service's order within it.
    // When "cases" is not a list, both groups stay empty.
    if (const JsonList *cases = _standing[u"cases"].asList())
        for (const Json &entry : *cases)
            (currentStandingCase(object(entry)) ? current : records).append(object(entry));
    auto *currentCases = new QWidget(_body);
    currentCases->setObjectName(u"standing-current-cases"_s);
    auto *currentColumn = new QVBoxLayout(currentCases);
    currentColumn->setContentsMargins(0, 0, 0, 0);
    currentColumn->setSpacing(12);
    for (const JsonMap &standingCase : current)
        currentColumn->addWidget(casePanel(standingCase));
    // Added even when there are no current cases, unlike the records below, whose heading and
    // column appear only if there is something to list.
    column->addWidget(currentCases);
    if (!records.isEmpty()) {
        column->addSpacing(16);
        column->addWidget(line(_context, _context.t(u"standingRecords"_s), theme.text.titleMedium, text));
        auto *recordCases = new QWidget(_body);
        recordCases->setObjectName(u"standing-records"_s);
        auto *recordColumn = new QVBoxLayout(recordCases);
        recordColumn->setContentsMargins(0, 0, 0, 0);
        recordColumn->setSpacing(12);
        for (const JsonMap &standingCase : records)
            recordColumn->addWidget(casePanel(standingCase));
        column->addWidget(recordCases);
    }
    layout()->addWidget(_body);
}

// Builds one case from top to bottom. The status, start and end lines are left out when there is
// no label or no readable date for them; the action and the reason always get a line.
QWidget *StandingDetails::casePanel(const JsonMap &standingCase)
{
    const PlimorTheme &theme = _context.theme();
    const QColor text = theme.colors.onSurface;
    const QColor quiet = theme.colors.onSurfaceVariant;
    const QString language = interfaceLanguage(_context);
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    column->addWidget(
        line(_context, penaltyLabel(translator(_context), standingCase[u"action"]), theme.text.titleMedium, text));
    if (const std::optional<QString> status = standingCaseStatusLabel(translator(_context), standingCase))
        column->addWidget(line(_context, *status, theme.text.bodyMedium, quiet));
    QLabel *reason = line(_context, localizedReason(standingCase[u"reason"], language), theme.text.bodyMedium, text);
    reason->setObjectName(u"standing-case-reason"_s);
    column->addWidget(reason);
    if (const std::optional<QString> started = dateLine(standingCase[u"started_at"], language))
        column->addWidget(
            line(_context, _context.t(u"standingCaseStarted"_s) + u": "_s + *started, theme.text.bodyMedium, quiet));
    if (const std::optional<QString> until = dateLine(standingCase[u"until"], language))
        column->addWidget(
            line(_context, _context.t(u"restrictionUntil"_s) + u": "_s + *until, theme.text.bodyMedium, quiet));
    const QString id = string(standingCase[u"id"]);
    // The local mark is checked before the service's flag, because _standing dates from before the
    // appeal and would still offer the button.
    if (_appealed.contains(id)) {
        QLabel *sent = line(_context, _context.t(u"appealSent"_s), theme.text.bodyMedium, theme.colors.primary);
        sent->setObjectName(u"standing-appeal-sent"_s);
        column->addWidget(sent);
    } else if (standingCase[u"appealable"].isTrue()) {
        // The case is captured by value, since the parameter refers to a list that is gone once
        // rebuild() returns. The plain this is enough, as the button sits inside a body this
        // widget owns.
        auto *button = new PButton(_context, u"appeal"_s, [this, standingCase] { appeal(standingCase); });
        button->setObjectName(u"standing-appeal"_s);
        column->addWidget(button, 0, Qt::AlignLeft);
    }
    return new Panel(_context, content);
}

void StandingDetails::appeal(const JsonMap &standingCase)
{
    // This lambda captures nothing and takes all it needs as parameters. Parameters are copied
    // into the coroutine's frame, while captures would die with the lambda when appeal() returns
    // and the task is still suspended.
    auto task = [](QPointer<StandingDetails> self, PlimorContext *plimor, JsonMap chosen) -> QCoro::Task<> {
        // Kept as a named local while perform() is awaited, because the inner coroutine still
        // reads its captures after it resumes.
        const ActionFactory action = [self, plimor, chosen]() -> QCoro::Task<> {
            const bool sent = co_await appealWithUvo(self.get(), plimor, chosen);
            if (!sent)
                co_return;
            if (self)
                showPToast(self.get(), *plimor, plimor->t(u"saved"_s));
            // The widget may have been closed while the appeal was under way, and then there is
            // nothing left to mark or redraw.
            if (!self)
                co_return;
            // The id goes in before the redraw, as casePanel() reads the set to choose between the
            // button and the sent line. The callback comes last because the owner may use it to
            // replace this widget.
            self->_appealed.insert(string(chosen[u"id"]));
            self->rebuild();
            if (self->_onChanged)
                self->_onChanged();
        };
        co_await perform(self.get(), plimor, action);
    };
    runInBackground(task(this, &_context, standingCase), u"standing appeal"_s);
}

AccountStanding::AccountStanding(PlimorContext &context, QWidget *parent) : QWidget(parent), _context(context)
{
    setObjectName(u"account-standing"_s);
    _layout = new QVBoxLayout(this);
    _layout->setContentsMargins(0, 0, 0, 0);
    load();
}

// Replaces the loader and everything it showed with a fresh one. The StandingDetails built from
// the new reply starts with no local marks, so the service's answer alone decides which cases can
// be appealed.
void AccountStanding::load()
{
    if (_loader) {
        _layout->removeWidget(_loader);
        _loader->deleteLater();
    }
    PlimorState *state = _context.app();
    PlimorContext *plimor = &_context;
    QPointer<AccountStanding> self = this;
    // Each key is one fetch: a new loader asks the service again.
    _loader = AsyncContent::create(
        _context, [state] { return fetchStanding(state); },
        [plimor, self](const Json &standing) -> QWidget * {
            return new StandingDetails(*plimor, object(standing), [self] {
                // A hidden view is not fetched again; it keeps its details, in which the case is
                // already marked as sent.
                if (!self || !self->isVisible())
                    return;
                // Counted up before load(), which puts the number into the loader's object name:
                // the first is "account-standing-loader-0", the next ends in 1.
                ++self->_reload;
                self->load();
            });
        });
    _loader->setObjectName(u"account-standing-loader-"_s + QString::number(_reload));
    _layout->addWidget(_loader);
}

StandingDialog::StandingDialog(PlimorContext &context, QWidget *parent) : QWidget(parent)
{
    setObjectName(u"standing-dialog"_s);
    PlimorState *state = context.app();
    PlimorContext *plimor = &context;
    // No change callback is passed, so the dialog never fetches a second time; StandingDetails
    // redraws itself from the standing it already has.
    auto *loader = AsyncContent::create(
        context, [state] { return fetchStanding(state); },
        [plimor](const Json &standing) -> QWidget * { return new StandingDetails(*plimor, object(standing)); });
    auto *scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // The dialog's card shows through, not the palette's base colour.
    scroll->viewport()->setAutoFillBackground(false);
    scroll->setWidget(loader);
    // Has to follow setWidget(), which turns background filling on for the widget it is given.
    loader->setAutoFillBackground(false);
    // A fixed size keeps the dialog steady when the loaded standing takes the place of the loading
    // state; longer content scrolls.
    scroll->setFixedSize(contentSize);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(scroll);
}

QCoro::Task<> StandingDialog::open(QPointer<QWidget> context, PlimorContext *plimor)
{
    // The route is held through a guarded pointer, so a late press on the button is harmless once
    // it is gone. The context is a plain pointer and must outlive the dialog.
    const DialogBuilder builder = [plimor](DialogRoute &route) {
        QPointer<DialogRoute> owner = &route;
        auto *close = new PButton(*plimor, u"close"_s, [owner] {
            if (owner)
                owner->close();
        });
        close->setObjectName(u"standing-dialog-close"_s);
        return alertDialog(*plimor, plimor->t(u"standing"_s), new StandingDialog(*plimor), {close});
    };
    co_await plimorDialog(context, plimor, builder);
}

RestrictedAccountPage::RestrictedAccountPage(PlimorContext &context, QWidget *parent)
    : QWidget(parent),
      _context(context)
{
    setObjectName(u"restricted-account-page"_s);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    rebuild();
    // The sanction goes into the tuple as a whole, so a new reason or end date redraws the page,
    // not only its arrival or removal. Without an app state the page stays as first drawn.
    if (PlimorState *state = context.app())
        context.watch(
            this,
            [state] {
                const SessionState &session = state->session();
                return std::tuple(session.sanction() ? *session.sanction() : JsonMap(), session.standingOnly(),
                                  session.signedIn(), state->texts().languageRevision());
            },
            [this] { rebuild(); });
}

// Works on the context alone and never touches the page, which may disappear while the sign-out is
// still running.
QCoro::Task<> RestrictedAccountPage::leave(PlimorContext *plimor)
{
    PlimorState *state = plimor->app();
    if (!state)
        co_return;
    SessionState &session = state->session();
    // A refresh token alone is enough to need a logout. rebuild() uses the same test to label the
    // button "logout" or "login"; keep the two alike.
    if (session.signedIn() || session.hasRefreshToken()) {
        std::exception_ptr failure;
        // A failed logout is kept for the log and goes no further, so the steps below still run
        // and the user is not held on the restricted page.
        try {
            co_await state->logout(true);
        } catch (...) {
            failure = std::current_exception();
        }
        // Signed out here either way; the service ends the session at the
        // latest when its tokens expire.
        if (failure)
            logBackgroundFailure(u"restricted sign-out"_s, failure);
    }
    // All three fields get their new values before changed() is called, so whoever reacts to it
    // finds no leftover flag beside a cleared sanction.
    session.setSanction(std::nullopt);
    session.setStandingOnly(false);
    session.setAuthMode(u"login"_s);
    state->changed();
}

// Draws the page from the session in one of two forms. With standingOnly set, the appeal button
// opens the standing dialog in the app; otherwise a hint is added and the button opens a help page
// outside it.
void RestrictedAccountPage::rebuild()
{
    if (_frame) {
        layout()->removeWidget(_frame);
        _frame->deleteLater();
    }
    PlimorState *state = _context.app();
    const PlimorTheme &theme = _context.theme();
    // No sanction becomes an empty map, so the lookups below need no check of their own.
    const JsonMap sanction = state && state->session().sanction() ? *state->session().sanction() : JsonMap();
    const bool standingOnly = state && state->session().standingOnly();
    const bool signedIn = state && (state->session().signedIn() || state->session().hasRefreshToken());
    const QString language = interfaceLanguage(_context);

    const QString reasonText = localizedReason(sanction[u"reason"], language);
    QLabel *reason = line(_context, reasonText.isEmpty() ? _context.t(u"restrictionHint"_s) : reasonText,
                          theme.text.titleLarge, theme.colors.onSurface);
    reason->setObjectName(u"restriction-reason"_s);
    const Json &until = sanction[u"until"];
    // A sanction with no end given is shown as permanent.
    QLabel *untilLine = line(_context,
                             until.isMissing() ? _context.t(u"restrictionPermanent"_s)
                                               : _context.t(u"restrictionUntil"_s) + u": "_s + string(until),
                             theme.text.bodyMedium, theme.colors.onSurfaceVariant);
    untilLine->setObjectName(u"restriction-until"_s);
    auto *facts = new QWidget;
    auto *factsColumn = new QVBoxLayout(facts);
    factsColumn->setContentsMargins(0, 0, 0, 0);
    factsColumn->setSpacing(0);
    factsColumn->addWidget(
        new PAdaptiveIcon(_context, PGlyph::line(restrictionNoticeGlyph), 46.0, theme.colors.primary), 0,
        Qt::AlignLeft);
    factsColumn->addSpacing(16);
    factsColumn->addWidget(reason);
    factsColumn->addSpacing(12);
    factsColumn->addWidget(untilLine);
    if (sanction.contains(u"case_id")) {
        QLabel *caseId =
            line(_context, u"#"_s + string(sanction[u"case_id"]), theme.text.bodySmall, theme.colors.onSurfaceVariant);
        caseId->setObjectName(u"restriction-case"_s);
        // Selectable so that the case number can be copied.
        caseId->setTextInteractionFlags(Qt::TextSelectableByMouse);
        factsColumn->addWidget(caseId);
    }

    QList<QWidget *> children{new Panel(_context, facts)};
    PlimorContext *plimor = &_context;
    QPointer<RestrictedAccountPage> self = this;
    PButton *appeal = nullptr;
    if (standingOnly) {
        appeal = new PButton(_context, u"viewStandingAppeal"_s, [self, plimor] {
            runInBackground(StandingDialog::open(self.get(), plimor), u"standing"_s);
        });
    } else {
        QLabel *hint =
            line(_context, _context.t(u"suspendedAppealHint"_s), theme.text.bodyMedium, theme.colors.onSurfaceVariant);
        hint->setObjectName(u"restriction-appeal-hint"_s);
        children.append(hint);
        // State and language are captured as they are now. A language change alters the watched
        // tuple, and the redraw makes a new button with the matching address.
        appeal = new PButton(_context, u"viewStandingAppeal"_s, [self, plimor, state, language] {
            if (!state)
                return;
            const QString url = u"https://"_s + build::helpHost + apiPath({language}) + u"/safety-family/appeal/"_s;
            const ActionFactory open = [state, url]() -> QCoro::Task<> {
                co_await state->settings().openExternal(url);
            };
            runInBackground(perform(self.get(), plimor, open), u"appeal page"_s);
        });
    }
    appeal->setObjectName(u"restriction-appeal"_s);
    auto *leaveButton = new PButton(
        _context, signedIn ? u"logout"_s : u"login"_s,
        [self, plimor] {
            // Captures only the context, so the sign-out does not depend on this page still being
            // there.
            const ActionFactory action = [plimor] { return leave(plimor); };
            runInBackground(perform(self.get(), plimor, action), u"restricted sign-out"_s);
        },
        std::nullopt, true);
    leaveButton->setObjectName(u"restriction-leave"_s);
    auto *buttons = new QWidget;
    auto *row = new QHBoxLayout(buttons);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    row->addWidget(appeal);
    row->addWidget(leaveButton);
    row->addStretch(1);
    children.append(buttons);

    PageFrame::Options options;
    options.subtitle = u"restrictionHint"_s;
    options.children = children;
    options.maxWidth = 1100;
    _frame = new PageFrame(_context, u"accountRestricted"_s, options, this);
    layout()->addWidget(_frame);
}

} // namespace plimor

#include "moc_account_standing.cpp"
