/*
 * Draws the signed-in user's account as a stack of cards and runs the requests its buttons start.
 * `build()` discards the old body and makes a new one from the user record, streamer mode, the
 * window's form and the secrets held in `_setup` and `_recoveryCodes`, so an action changes a
 * member and then calls `build()`. Turning two-factor on takes two steps: `setUp()` stores the
 * secret, whose card offers `confirm()`, and that trades the secret for the recovery codes. The
 * actions are coroutines that may outlast the view, so they hold it by `QPointer` and look again
 * after a wait before touching it.
 */
#include "ui/settings/account_settings.h"

#include "core/json/readers.h"
#include "core/models/user.h"
#include "data/http/http_api.h"
#include "data/preferences/preference_store.h"
#include "state/navigation/navigation_state.h"
#include "state/plimor_state.h"
#include "state/session/session_state.h"
#include "state/settings/settings_state.h"
#include "state/state_services.h"
#include "ui/kit/controls/action_runner.h"
#include "ui/kit/controls/glyph_view.h"
#include "ui/kit/controls/p_button.h"
#include "ui/kit/controls/p_control.h"
#include "ui/kit/controls/p_text_button.h"
#include "ui/kit/controls/p_toasts.h"
#include "ui/kit/controls/panel.h"
#include "ui/kit/controls/plain_label.h"
#include "ui/kit/controls/plimor_dialog.h"
#include "ui/kit/images/qr_code_view.h"
#include "ui/kit/images/user_avatar.h"
#include "ui/kit/layout/layout_context.h"
#include "ui/kit/layout/layouting.h"
#include "ui/kit/page/page_frame.h"
#include "ui/kit/slots/shell_slot.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/settings/section_views.h"
#include "ui/settings/settings_writes.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace plimor {

namespace {

constexpr int qrSide = 180;
// Pointing on, into the sessions section (the menus' submenu arrow).
constexpr char32_t accountChevronGlyph = 59663;
// The masks have a fixed length, so they tell nothing about the length of what they cover: a short
// and a long email look alike. The desktop form uses eight bullets, the narrow one six for the
// email.
const QString eightBullets = u"••••••••"_s;
const QString sixBullets = u"••••••"_s;

// Empty both when the context has no state and when nobody is signed in, so callers need a single
// check before they read the user.
std::optional<User> signedInUser(PlimorContext &context)
{
    PlimorState *state = context.app();
    return state ? state->session().user() : std::nullopt;
}

// Read from the user record itself, not from the preference `rememberTwoFactor()` writes. The
// buttons therefore change when the record does, which the constructor's watch follows.
bool twoFactorOn(const User &user)
{
    return object(user.record()[u"flags"])[u"mfa_enabled"].isTrue();
}

// Without a state there is no streamer mode to honour, and this answers false.
bool streamerOn(PlimorContext &context)
{
    PlimorState *state = context.app();
    return state && state->settings().streamer();
}

void openSection(PlimorContext &context, const QString &key)
{
    // `changed()` follows only when the navigation answers true, so a refused key tells nobody.
    if (PlimorState *state = context.app()) {
        if (state->navigation().setSettingsSection(key))
            state->changed();
    }
}

// Keeps the two-factor state under a key of its own for each user: id 42 is written to
// `mission:mfa:42`, so accounts on one device do not overwrite each other. Completes without
// writing when there is no preference store. `userId` is a reference inside a coroutine, so the
// caller must keep the string alive until the task ends; both callers await it at once.
QCoro::Task<> rememberTwoFactor(PlimorState *state, const QString &userId, bool on)
{
    if (const std::shared_ptr<PreferenceStore> &preferences = state->services().preferences)
        co_await preferences->setBoolean(u"mission:mfa:"_s + userId, on);
}

QLabel *accountText(PlimorContext &context, const QString &text, const PTextStyle &style, QColor colour)
{
    QLabel *label = plainLabel(context, text, style, colour);
    label->setWordWrap(true);
    return label;
}

QWidget *accountDivider(PlimorContext &context)
{
    auto *line = new QWidget;
    line->setFixedHeight(1);
    // A plain widget does not paint its palette by itself; without this the line would take its
    // one pixel of height and stay invisible.
    line->setAutoFillBackground(true);
    QPalette palette = line->palette();
    palette.setColor(QPalette::Window, context.colors().outlineVariant);
    line->setPalette(palette);
    return line;
}

} // namespace

AccountSettings::AccountSettings(PlimorContext &context, QWidget *parent) : QWidget(parent), _context(context)
{
    setObjectName(u"AccountSettings"_s);
    // Of the settings record the account reads only streamer mode, which the
    // watch below follows: any other change leaves the section as it is.
    markFollowsSettings(this);
    // `build()` adds the body through `layout()`, so this layout has to exist before the watch or
    // the form can call it.
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    _context.watch(
        this,
        [this] {
            // These are the two things from the state that the cards are drawn from; an empty map
            // stands for nobody signed in. A card that starts to read something else from the
            // state needs it added to this tuple, or it will show an old value.
            const std::optional<User> user = signedInUser(_context);
            return std::tuple(user ? user->record() : JsonMap(), streamerOn(_context));
        },
        [this] { build(); });
    // Built once the section has its window, whose width picks the desktop
    // or the narrow account, and again when the window crosses the
    // breakpoint.
    _form = new ShownForm(this);
    connect(_form, &ShownForm::formChanged, this, [this](bool wide) {
        _wide = wide;
        build();
    });
}

AccountSettings::~AccountSettings()
{
    // The secrets go with the view: nothing keeps a copy once it closes.
    _setup.reset();
    _recoveryCodes.reset();
}

// Replaces the whole body rather than updating widgets in place. What has to survive a rebuild,
// such as the shown email or a pending setup, must therefore live in a member and not in a widget.
void AccountSettings::build()
{
    // The watch can fire before the form is known, while `_wide` still holds its default. Building
    // then could draw the desktop account in a narrow window; the form's first report builds it
    // instead.
    if (!_form->known())
        return;
    // Rebuilding can start from a button inside this very body, as the email toggle and the reveal
    // button do. Deleting the body outright here would destroy the button in the middle of its own
    // click.
    retireWidget(_body);
    PageFrame::Options options;
    // This check is also the precondition of `desktopAccount()` and `narrowAccount()`, which
    // dereference the user without looking. Signed out, the page has its frame and no cards.
    if (signedInUser(_context)) {
        options.children.append(_wide ? desktopAccount() : narrowAccount());
        if (QWidget *secrets = secretsCards())
            options.children.append(secrets);
        options.children.append(deletionCard());
    }
    options.maxWidth = _wide ? 740 : 850;
    options.showTitle = !_wide;
    _body = new PageFrame(_context, u"myAccount"_s, options);
    layout()->addWidget(_body);
}

// The wide form: one row for each value with its action at the right. Must be called with a user
// signed in.
QWidget *AccountSettings::desktopAccount()
{
    const User user = *signedInUser(_context);
    const PlimorTheme &theme = _context.theme();
    const bool streamer = streamerOn(_context);
    auto *body = new QWidget;
    body->setObjectName(u"account-desktop"_s);
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    // The three helpers below may capture locals because they run before this method returns. The
    // actions handed to buttons run later, so those capture `this` instead.
    const auto heading = [&](const QString &key) {
        return accountText(_context, _context.t(key), theme.text.titleMedium, theme.colors.onSurface);
    };
    const auto edit = [this](const QString &label, std::function<void()> action) {
        auto *button = new PButton(_context, label, std::move(action), {}, true);
        button->setMinimumHeight(32);
        // The texts beside the button take the spare width, so its own hint as a minimum keeps the
        // label from being squeezed.
        button->setMinimumWidth(button->sizeHint().width());
        return button;
    };
    // `key` does double duty as the text key and as part of the object names: `email` gives
    // `account-row-email` and `account-value-email`. An empty value leaves out the second line, as
    // the two-factor row does, and a null action leaves the right side empty, as for the username.
    const auto row = [&](const QString &key, const QString &value, QWidget *action) {
        auto *line = new QWidget;
        line->setObjectName(u"account-row-"_s + key);
        auto *rowLayout = new QHBoxLayout(line);
        rowLayout->setContentsMargins(0, 0, 0, 0);
        auto *texts = new QVBoxLayout;
        texts->setSpacing(2);
        QLabel *label = accountText(_context, _context.t(key), theme.text.labelSmall.withWeight(QFont::DemiBold),
                                    theme.colors.onSurfaceVariant);
        texts->addWidget(label);
        if (!value.isEmpty()) {
            QLabel *shown = accountText(_context, value, theme.text.bodyMedium, theme.colors.onSurface);
            shown->setObjectName(u"account-value-"_s + key);
            texts->addWidget(shown);
        }
        rowLayout->addLayout(texts, 1);
        if (action)
            rowLayout->addWidget(action, 0, Qt::AlignVCenter);
        return line;
    };
    column->addWidget(heading(u"accountInformation"_s));
    column->addWidget(
        row(u"displayName"_s, user.name(), edit(u"edit"_s, [this] { openSection(_context, u"profile"_s); })));
    column->addWidget(row(u"username"_s, u"@"_s + user.username(), nullptr));
    const QString email = string(user.record()[u"email"]);
    // Streamer mode wins over the person's choice. With `_emailShown` true the address appears
    // while not streaming, or a dash when the record has none; once streaming starts the bullets
    // return although `_emailShown` is still true.
    const QString emailText = _emailShown && !streamer ? (email.isEmpty() ? u"—"_s : email) : eightBullets;
    auto *toggle = new PTextButton(_context, _emailShown ? u"hideEmail"_s : u"showEmail"_s);
    // While streaming the toggle gets no handler, so a press cannot change `_emailShown` and the
    // earlier choice comes back when streaming ends.
    if (!streamer)
        toggle->setOnPressed([this] {
            _emailShown = !_emailShown;
            build();
        });
    toggle->setObjectName(u"account-email-toggle"_s);
    column->addWidget(row(u"email"_s, emailText, toggle));
    column->addWidget(accountDivider(_context));
    column->addWidget(heading(u"passwordAndSecurity"_s));
    column->addWidget(row(u"password"_s, eightBullets, edit(u"edit"_s, [this] { resetPassword(true); })));
    // Both buttons take the same object name below, so the control is found by one name whichever
    // state the account is in.
    QWidget *twoFactor = twoFactorOn(user) ? edit(u"disable2fa"_s, [this] { disable(false); })
                                           : edit(u"enable2fa"_s, [this] { setUp(); });
    twoFactor->setObjectName(u"account-two-factor"_s);
    column->addWidget(row(u"twoFactor"_s, QString(), twoFactor));
    auto *chevron = new GlyphView(PGlyph::line(accountChevronGlyph), 18, theme.colors.onSurfaceVariant);
    auto *sessions = new PTextButton(_context, u"sessions"_s, [this] { openSection(_context, u"sessions"_s); });
    sessions->setObjectName(u"account-sessions"_s);
    column->addWidget(layout::Row{layout::Expanded{sessions}, chevron}.emerge());
    return new Panel(_context, body);
}

// The narrow form: avatar and names on top, then the email and full buttons in one column. It has
// no email toggle: the address is shown unless streamer mode covers it, and `_emailShown` is not
// read. Must be called with a user signed in.
QWidget *AccountSettings::narrowAccount()
{
    const User user = *signedInUser(_context);
    const PlimorTheme &theme = _context.theme();
    auto *body = new QWidget;
    body->setObjectName(u"account-narrow"_s);
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    auto *top = new QHBoxLayout;
    top->addWidget(new UserAvatar(_context, user, 62));
    auto *names = new QVBoxLayout;
    names->addWidget(accountText(_context, user.name(), theme.text.titleLarge, theme.colors.onSurface));
    names->addWidget(
        accountText(_context, u"@"_s + user.username(), theme.text.bodyMedium, theme.colors.onSurfaceVariant));
    top->addLayout(names, 1);
    column->addLayout(top);
    column->addWidget(accountDivider(_context));
    column->addWidget(
        accountText(_context, _context.t(u"email"_s), theme.text.labelSmall, theme.colors.onSurfaceVariant));
    const QString email = string(user.record()[u"email"]);
    QLabel *emailLabel = accountText(_context, streamerOn(_context) ? sixBullets : (email.isEmpty() ? u"—"_s : email),
                                     theme.text.bodyMedium, theme.colors.onSurface);
    emailLabel->setObjectName(u"account-value-email"_s);
    column->addWidget(emailLabel);
    auto *reset = new PButton(
        _context, u"resetPassword"_s, [this] { resetPassword(true); }, {}, true);
    column->addWidget(reset);
    auto *enable = new PButton(
        _context, u"enable2fa"_s, [this] { setUp(); }, {}, true);
    enable->setObjectName(u"account-enable-2fa"_s);
    column->addWidget(enable);
    if (twoFactorOn(user)) {
        // Passing true asks for the confirming toast, which the desktop button goes without.
        auto *off = new PButton(
            _context, u"disable2fa"_s, [this] { disable(true); }, {}, true);
        off->setObjectName(u"account-disable-2fa"_s);
        column->addWidget(off);
    }
    return new Panel(_context, body);
}

// Returns null when no secret is held, and `build()` then adds no card. The two secrets are
// checked separately, so a setup started while recovery codes are still on screen shows both
// cards.
QWidget *AccountSettings::secretsCards()
{
    if (!_setup && !_recoveryCodes)
        return nullptr;
    const PlimorTheme &theme = _context.theme();
    auto *holder = new QWidget;
    auto *column = new QVBoxLayout(holder);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);
    // On a stream the codes would be on everybody's screen: they stay
    // covered until the person asks to see them.
    if (streamerOn(_context) && !_revealed) {
        // The covered branch returns before a widget with a secret is made, so the code and the
        // texts are absent from the window and not merely hidden.
        auto *cover = new QWidget;
        auto *coverColumn = new QVBoxLayout(cover);
        coverColumn->setContentsMargins(0, 0, 0, 0);
        coverColumn->addWidget(
            accountText(_context, _context.t(u"secretsCovered"_s), theme.text.bodyMedium, theme.colors.onSurface));
        auto *reveal = new PButton(
            _context, u"reveal"_s,
            [this] {
                // One reveal lasts through the setup: `confirm()` leaves the flag alone, so the
                // recovery codes that follow appear uncovered. The next `setUp()` clears it.
                _revealed = true;
                build();
            },
            {}, true);
        reveal->setObjectName(u"account-reveal"_s);
        coverColumn->addWidget(reveal, 0, Qt::AlignLeft);
        auto *card = new Panel(_context, cover);
        card->setObjectName(u"account-secrets-cover"_s);
        column->addWidget(card);
        return holder;
    }
    if (_setup) {
        auto *setup = new QWidget;
        auto *setupColumn = new QVBoxLayout(setup);
        setupColumn->setContentsMargins(0, 0, 0, 0);
        setupColumn->setSpacing(10);
        auto *code = new QrCodeView(qrSide);
        code->setObjectName(u"account-qr"_s);
        code->setFixedSize(qrSide, qrSide);
        // The QR code carries the whole address an authenticator app scans; the label below shows
        // the bare secret for typing it in by hand. Both come from the one reply `setUp()` stored.
        code->setText(string((*_setup)[u"otpauth_url"]));
        setupColumn->addWidget(code, 0, Qt::AlignLeft);
        QLabel *secret =
            accountText(_context, string((*_setup)[u"secret"]), theme.text.titleMedium, theme.colors.onSurface);
        secret->setObjectName(u"account-secret"_s);
        secret->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        setupColumn->addWidget(secret);
        auto *verify = new PButton(_context, u"verify"_s, [this] { confirm(); });
        verify->setObjectName(u"account-verify"_s);
        setupColumn->addWidget(verify, 0, Qt::AlignLeft);
        auto *card = new Panel(_context, setup);
        card->setObjectName(u"account-setup"_s);
        column->addWidget(card);
    }
    if (_recoveryCodes) {
        auto *codes = new QWidget;
        auto *codesColumn = new QVBoxLayout(codes);
        codesColumn->setContentsMargins(0, 0, 0, 0);
        codesColumn->setSpacing(10);
        codesColumn->addWidget(
            accountText(_context, _context.t(u"recoveryCodes"_s), theme.text.titleMedium, theme.colors.onSurface));
        // One code to a line, for the label and the clipboard alike. The copy button keeps its own
        // copy of this text and does not read `_recoveryCodes` when pressed.
        const QString text = _recoveryCodes->join(u'\n');
        QLabel *list = accountText(_context, text, theme.text.bodyMedium, theme.colors.onSurface);
        list->setObjectName(u"account-recovery-codes"_s);
        list->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        codesColumn->addWidget(list);
        auto *copy = new PButton(
            _context, u"copy"_s,
            [text] {
                if (QClipboard *clipboard = QGuiApplication::clipboard())
                    clipboard->setText(text);
            },
            {}, true);
        copy->setObjectName(u"account-copy-codes"_s);
        codesColumn->addWidget(copy, 0, Qt::AlignLeft);
        auto *card = new Panel(_context, codes);
        card->setObjectName(u"account-codes"_s);
        column->addWidget(card);
    }
    return holder;
}

// The last card of the page. Its button deletes nothing by itself: `deleteAccount()` asks for the
// password first.
QWidget *AccountSettings::deletionCard()
{
    const PlimorTheme &theme = _context.theme();
    auto *body = new QWidget;
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    column->addWidget(
        accountText(_context, _context.t(u"deleteAccount"_s), theme.text.titleMedium, theme.colors.error));
    column->addWidget(
        accountText(_context, _context.t(u"confirmDelete"_s), theme.text.bodySmall, theme.colors.onSurfaceVariant));
    auto *remove = new PButton(
        _context, u"deleteAccount"_s, [this] { deleteAccount(); }, {}, true);
    remove->setObjectName(u"account-delete"_s);
    column->addWidget(remove, 0, Qt::AlignLeft);
    return new Panel(_context, body);
}

// Asks for the address and has the service send the reset. The prompt's answer is what is posted;
// the email in the user record is not used.
void AccountSettings::resetPassword(bool saved)
{
    PlimorState *state = _context.app();
    if (!state)
        return;
    QPointer<AccountSettings> self(this);
    PlimorContext *plimor = &_context;
    const ActionFactory action = [self, plimor, state]() -> QCoro::Task<> {
        const std::optional<QString> email = co_await prompt(self.get(), plimor, u"email"_s);
        if (!email)
            co_return;
        // A refused request throws out of this await, so the toast below appears only after the
        // service has accepted.
        co_await state->services().rest().request(HttpMethod::Post, u"/auth/password/forgot"_s,
                                                  Json(onePatch(u"email"_s, Json(*email))));
        if (self)
            showPToast(self.get(), *plimor, plimor->t(u"saved"_s));
    };
    Q_UNUSED(saved);
    perform(this, plimor, action);
}

// First step of turning two-factor on: fetches a secret and shows it. `confirm()` finishes the job
// with a code made from that secret.
void AccountSettings::setUp()
{
    PlimorState *state = _context.app();
    if (!state)
        return;
    QPointer<AccountSettings> self(this);
    perform(this, &_context, [self, state]() -> QCoro::Task<> {
        const Json reply = co_await state->services().rest().request(HttpMethod::Post, u"/auth/mfa/setup"_s);
        if (!self)
            co_return;
        // A repeated setup replaces the secret on screen, and covering it again keeps an earlier
        // reveal from exposing the new one on a stream.
        self->_setup = object(reply);
        self->_revealed = false;
        self->build();
    });
}

// Second step: sends the code the person typed and trades the setup card for the recovery codes.
void AccountSettings::confirm()
{
    PlimorState *state = _context.app();
    const std::optional<User> user = signedInUser(_context);
    if (!state || !user)
        return;
    QPointer<AccountSettings> self(this);
    PlimorContext *plimor = &_context;
    // Taken before the waits, so the preference is written for the account that started this even
    // if the signed-in user is another by then.
    const QString userId = user->id();
    perform(this, plimor, [self, plimor, state, userId]() -> QCoro::Task<> {
        const std::optional<QString> code = co_await prompt(self.get(), plimor, u"code"_s);
        if (!code)
            co_return;
        // A wrong code throws here and the lines below do not run: `_setup` stays, and the person
        // can press verify again with the same secret.
        const Json reply = co_await state->services().rest().request(HttpMethod::Post, u"/auth/mfa/enable"_s,
                                                                     Json(onePatch(u"code"_s, Json(*code))));
        // The codes are shown before anything else can fail: the service
        // gives them once, and a refused preference must not lose them.
        if (self) {
            QStringList codes;
            if (const Json list = object(reply)[u"recovery_codes"]; list.isList())
                for (const Json &entry : list.toList())
                    codes.append(string(entry));
            self->_recoveryCodes = codes;
            // The secret has done its work once two-factor is on, so its card goes as the codes
            // arrive.
            self->_setup.reset();
            self->build();
        }
        // Outside the check on `self` because it needs just the state and the id: it is written
        // even when the view closed during the request.
        co_await rememberTwoFactor(state, userId, true);
    });
}

// Turns two-factor off with a code. `saved` decides nothing but the toast at the end. There is no
// `build()` here; the buttons follow when the user record changes.
void AccountSettings::disable(bool saved)
{
    PlimorState *state = _context.app();
    const std::optional<User> user = signedInUser(_context);
    if (!state || !user)
        return;
    QPointer<AccountSettings> self(this);
    PlimorContext *plimor = &_context;
    const QString userId = user->id();
    perform(this, plimor, [self, plimor, state, userId, saved]() -> QCoro::Task<> {
        const std::optional<QString> code = co_await prompt(self.get(), plimor, u"code"_s);
        if (!code)
            co_return;
        co_await state->services().rest().request(HttpMethod::Post, u"/auth/mfa/disable"_s,
                                                  Json(onePatch(u"code"_s, Json(*code))));
        // Written after the service accepted the code, so a refusal leaves the remembered state as
        // it was.
        co_await rememberTwoFactor(state, userId, false);
        if (saved && self)
            showPToast(self.get(), *plimor, plimor->t(u"saved"_s));
    });
}

void AccountSettings::deleteAccount()
{
    PlimorState *state = _context.app();
    if (!state)
        return;
    QPointer<AccountSettings> self(this);
    PlimorContext *plimor = &_context;
    perform(this, plimor, [self, plimor, state]() -> QCoro::Task<> {
        const std::optional<QString> password =
            co_await prompt(self.get(), plimor, u"confirmDelete"_s, QString(), nullptr, 1, true);
        // An empty password counts as a cancel, so pressing on without typing sends nothing. The
        // other prompts here stop only when there is no answer at all.
        if (!password || password->isEmpty())
            co_return;
        co_await IdempotentApi::deleteIfExists(state->services().rest(), u"/users/@me"_s,
                                               Json(onePatch(u"password"_s, Json(*password))));
        // Reached only when the deletion did not throw; after a refusal the person is still signed
        // in.
        co_await state->logout(false);
    });
}

// The view comes without a parent, so whoever places it takes over its ownership.
QWidget *accountSettingsView(PlimorContext &context)
{
    return new AccountSettings(context);
}

} // namespace plimor
