/*
 * Drives sign-in as one page whose form is replaced whenever the step of the flow changes. The
 * state names the step; a new step or language runs rebuild(), which saves the typed text in
 * members, builds the next form from them and calls refresh(). refresh() then updates what changes
 * within a step: buttons, busy bar, message and focus. submit() checks the fields and hands a
 * request to the state, whose new step comes back through the watches. Two timers run beside this,
 * one for the lock message and one for polling a social sign-in.
 */
#include "ui/auth/auth_page.h"

#include "core/async/async.h"
#include "core/json/readers.h"
#include "data/auth/auth_flow.h"
#include "state/error_texts.h"
#include "state/plimor_state.h"
#include "state/session/session_state.h"
#include "state/session/sign_in_steps.h"
#include "state/settings/settings_state.h"
#include "state/state_services.h"
#include "state/state_texts.h"
#include "ui/auth/p_auth_layout.h"
#include "ui/auth/qr_login_panel.h"
#include "ui/kit/brand/brand.h"
#include "ui/kit/brand/brand_surface.h"
#include "ui/kit/brand/plimor_mascot.h"
#include "ui/kit/controls/action_runner.h"
#include "ui/kit/controls/choice_row.h"
#include "ui/kit/controls/date_time_pickers.h"
#include "ui/kit/controls/glyph.h"
#include "ui/kit/controls/p_adaptive_icon.h"
#include "ui/kit/controls/p_button.h"
#include "ui/kit/controls/p_check_box.h"
#include "ui/kit/controls/p_field.h"
#include "ui/kit/controls/p_text_button.h"
#include "ui/kit/controls/plain_label.h"
#include "ui/kit/controls/plimor_dialog.h"
#include "ui/kit/controls/tag.h"
#include "ui/kit/layout/layouting.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/people/language_option.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPainter>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

#include <utility>

namespace plimor {

using namespace Qt::StringLiterals;

namespace {

constexpr char32_t globeGlyph = 59679;
constexpr char32_t infoGlyph = 59689;
constexpr char32_t calendarGlyph = 59657;

// The members view the text keys and own nothing, so the keys must outlive the struct. buildForm()
// copies them with toString() before it translates them.
struct ModeLook {
    QStringView title;
    QStringView hint;
    QStringView button; // empty: the step has no main button
};

// Read once per form build. An empty third member means that buildForm() makes no main button, and
// then submitFromKeyboard() has nothing to press either.
ModeLook lookOf(const QString &mode)
{
    if (mode == u"register")
        return {textKey(u"createAccount"), textKey(u"registerHint"), textKey(u"continue")};
    if (mode == u"socialProfile")
        return {textKey(u"createAccount"), textKey(u"socialProfileHint"), textKey(u"continue")};
    if (mode == u"verify")
        return {textKey(u"verifyEmail"), textKey(u"verificationHint"), textKey(u"verify")};
    if (mode == u"mfa")
        return {textKey(u"mfa"), textKey(u"mfaHint"), textKey(u"verify")};
    if (mode == u"forgot")
        return {textKey(u"resetPassword"), textKey(u"forgotHint"), textKey(u"sendCode")};
    if (mode == u"reset")
        return {textKey(u"resetPassword"), textKey(u"resetHint"), textKey(u"continue")};
    if (mode == u"social")
        return {textKey(u"socialWaiting"), textKey(u"loginHint"), {}};
    if (mode == u"guardian")
        return {textKey(u"linkGuardian"), textKey(u"guardianRequired"), {}};
    // "login" ends here, and so does a mode that has no branch above.
    return {textKey(u"welcomeBack"), textKey(u"loginHint"), textKey(u"login")};
}

// The thin bar under the form while a request of the flow runs.
class ThinProgress : public QWidget {
public:
    explicit ThinProgress(PlimorContext &context) : _context(context)
    {
        setFixedHeight(3);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setAccessibleName(context.t(u"loading"_s));
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), _context.colors().surfaceContainerHighest);
        // The filled part is a fixed two fifths from the left and does not move: a bar 300 wide is
        // filled to 120. Multiplying before dividing keeps the integer rounding below one pixel.
        painter.fillRect(QRect(0, 0, width() * 2 / 5, height()), _context.colors().primary);
    }

private:
    PlimorContext &_context;
};

QString formattedBirth(const QDate &date, const QString &language)
{
    // The short month form of each interface language.
    if (language == u"ja")
        return QLocale(QLocale::Japanese).toString(date, u"yyyy年M月d日"_s);
    // The quotes keep "de" as plain text in the pattern; without them its d would be read as the
    // day of the month.
    if (language == u"pt")
        return QLocale(QLocale::Portuguese, QLocale::Brazil).toString(date, u"d 'de' MMM 'de' yyyy"_s);
    return QLocale(QLocale::English, QLocale::UnitedStates).toString(date, u"MMM d, yyyy"_s);
}

// The QR sign-in's dialog.
QCoro::Task<> showQrLogin(QPointer<QWidget> host, PlimorContext *plimor)
{
    // Named first: a temporary inside a co_await is freed twice by g++ 12.
    const DialogBuilder builder = [plimor](DialogRoute &route) {
        // The dialog can be gone by the time the panel reports a sign-in or the button is pressed,
        // so both callbacks hold a guarded pointer and do nothing once it is empty.
        QPointer<DialogRoute> target(&route);
        auto *slot = new QrLoginPanel(*plimor);
        QObject::connect(slot, &QrLoginPanel::signedIn, slot, [target] { target ? target->close() : void(); });
        auto *cancel = new PButton(
            *plimor, u"cancel"_s, [target] { target ? target->close() : void(); }, std::nullopt, true);
        auto *panel = layout::Column{slot, layout::Space{12}, cancel}.padding(24).emerge();
        panel->setFixedWidth(300);
        return panel;
    };
    co_await plimorDialog(host, plimor, builder);
}

// The date picker, from 1 January 1900 to `latest`, opened at `start`.
QCoro::Task<> pickBirth(QPointer<AuthPage> page, PlimorContext *plimor, QDate latest, QDate start)
{
    DatePickerOptions options;
    options.first = QDate(1900, 1, 1);
    options.last = latest;
    options.start = start;
    options.titleKey = u"birthdate"_s;
    options.confirmKey = u"continue"_s;
    options.objectName = u"auth-birth-calendar"_s;
    const QPointer<QWidget> host(page.data());
    const std::optional<QDate> chosen = co_await pickDate(host, plimor, options);
    // A date chosen after the page went is dropped.
    if (page && chosen)
        page->setBirthDate(*chosen);
}

} // namespace

// Static, with the page passed as a guarded pointer, because the request may outlast the page.
// _pollInFlight was set by poll() and must be cleared on both ways out, or every later tick would
// skip its request.
QCoro::Task<> AuthPage::runPoll(PlimorState *app, QPointer<AuthPage> page)
{
    bool over = false;
    try {
        over = co_await app->signIn().pollSocial();
    } catch (...) {
        if (page)
            page->_pollInFlight = false;
        // Thrown on, so that the failure still reaches whoever runs this coroutine; only the flag
        // is put right here.
        throw;
    }
    if (!page)
        co_return;
    page->_pollInFlight = false;
    // poll() has already set the next tick by now, so ending the flow means cancelling that timer.
    if (over)
        page->stopPolling();
}

// The order of the steps matters: rebuild() adds the form to _formHost's layout, so the host and
// its layout come first, and the watches follow once there is a form for them to act on. tick()
// comes last and starts the clock loop.
AuthPage::AuthPage(PlimorContext &context, QWidget *parent)
    : QWidget(parent),
      _context(context),
      _country(initialCountry(QLocale::territoryToCode(QLocale::system().territory())))
{
    setObjectName(u"auth-page"_s);
    _formHost = new QWidget;
    auto *formColumn = new QVBoxLayout(_formHost);
    formColumn->setContentsMargins(0, 0, 0, 0);
    _layout = new PAuthLayout(context, buildBrandPanel(), buildCompactHeader(), _formHost, this);
    auto *whole = new QVBoxLayout(this);
    whole->setContentsMargins(0, 0, 0, 0);
    whole->addWidget(_layout);
    rebuild();

    // The structure follows the step and the language; the rest is refreshed
    // in place so that the field being typed in keeps the focus. The choice
    // is stored after the switch it causes has been announced, and the list
    // of languages arrives from the service later: both are watched too, or
    // the picker shows the previous choice and an old list.
    _context.watch(
        this,
        [this] {
            PlimorState *state = app();
            return std::tuple(state ? state->texts().languageRevision() : 0,
                              state ? state->texts().language() : QString(),
                              state ? state->texts().chosenLanguage() : std::nullopt, languageOptions());
        },
        [this] {
            // The controls take their texts from the context when its
            // appearance changes.
            Q_EMIT _context.appearanceChanged();
            _layout->setBrandPanel(buildBrandPanel());
            rebuild();
        });
    // The step is held by the state, not by the page. step() and the state's own replies both
    // change it there, and this watch turns either into a new form.
    _context.watch(
        this, [this] { return mode(); }, [this] { rebuild(); });
    // These are the values refresh() depends on. A lock can also run out through time alone, with
    // no change of state to announce it; tick() covers that case.
    _context.watch(
        this,
        [this] {
            PlimorState *state = app();
            if (!state)
                return std::tuple(false, std::optional<QString>(), false, false);
            return std::tuple(state->signIn().authBusy(), state->signIn().notice(), state->session().registerConflict,
                              mfaLocked());
        },
        [this] { refresh(); });
    tick();
}

AuthPage::~AuthPage()
{
    // The form's fields are children, which QWidget's destructor deletes after this body, so the
    // password field can still be emptied here.
    clearSecrets();
}

PlimorState *AuthPage::app() const
{
    return _context.app();
}

// Without a state the page behaves as the login step, so a form can be built; methods that need
// the state return early by themselves.
QString AuthPage::mode() const
{
    return app() ? app()->signIn().authStep() : u"login"_s;
}

bool AuthPage::mfaLocked() const
{
    PlimorState *state = app();
    if (!state)
        return false;
    // A lock that ends exactly now counts as over. The time stays set in the session after it has
    // passed, so the comparison with the clock is what decides, not the mere presence of a value.
    const std::optional<QDateTime> &until = state->session().mfaLockedUntil();
    return until && *until > state->services().clock->now();
}

// Gives the country preselected in the form. The code is trimmed and put in capitals before the
// lookup, so " bu " becomes "BU" and then "MM", while "br" becomes "BR" and passes through
// unchanged. An empty code or "ZZ", which stands for an unknown region, gives "US".
QString AuthPage::initialCountry(const QString &deviceCountry)
{
    static const QHash<QString, QString> retired{{u"BU"_s, u"MM"_s}, {u"DD"_s, u"DE"_s}, {u"FX"_s, u"FR"_s},
                                                 {u"TP"_s, u"TL"_s}, {u"YD"_s, u"YE"_s}, {u"ZR"_s, u"CD"_s}};
    const QString code = deviceCountry.trimmed().toUpper();
    if (code.isEmpty() || code == u"ZZ")
        return u"US"_s;
    return retired.value(code, code);
}

// Follows the validators' convention: no value means the text passes, a value is the message to
// show. Text made of spaces alone counts as empty.
std::optional<QString> AuthPage::required(const QString &text) const
{
    if (!text.trimmed().isEmpty())
        return std::nullopt;
    return _context.t(u"authValidationError"_s);
}

// The date lives in _birth, and the field shows just its formatted text. With no such field in the
// current step the date is still kept, and the next form that has the field starts with it.
void AuthPage::setBirthDate(std::optional<QDate> date)
{
    _birth = date;
    if (_birthField)
        _birthField->setText(birthText());
}

// The box is looked up by name because it exists in two steps only. _terms is set first, so the
// choice holds even when no box is there; the box's own toggled handler then writes the same value
// again.
void AuthPage::setTermsAccepted(bool accepted)
{
    _terms = accepted;
    if (auto *box = findChild<QCheckBox *>(u"auth-terms"_s))
        box->setChecked(accepted);
}

void AuthPage::setCountryCode(const QString &code)
{
    _country = code;
    if (auto *row = findChild<ChoiceRow *>(u"auth-country"_s)) {
        // The list is searched by the code stored with each entry, not by the translated name. A
        // code the list lacks gives -1 and leaves the box on its present entry.
        const int index = row->box()->findData(code);
        if (index >= 0)
            row->box()->setCurrentIndex(index);
    }
}

// The text depends on the interface language, so a form rebuilt after a language switch shows the
// same date in the new format. Empty means no date, and the field's validator relies on that to
// refuse the form.
QString AuthPage::birthText() const
{
    if (!_birth || !app())
        return QString();
    return formattedBirth(*_birth, app()->texts().language());
}

// Copies the visible fields into the members that buildForm() and submit() read. A field absent
// from the current step leaves its member alone, so an email typed at login is still there in the
// password reset. It must run before the field pointers are cleared.
void AuthPage::keepInputs()
{
    if (_emailField)
        _email = _emailField->text();
    if (_passwordField)
        _password = _passwordField->text();
    if (_usernameField)
        _username = _usernameField->text();
    if (_displayNameField)
        _displayName = _displayNameField->text();
    if (_codeField)
        _code = _codeField->text();
    for (int i = 0; i < 6; ++i)
        if (_digitBoxes[i])
            _digits[i] = _digitBoxes[i]->text();
}

// Saves the input, builds the new form, then retires the old one. keepInputs() has to come first:
// buildForm() drops the field pointers and fills the new fields from the members, so text not yet
// saved would be lost.
void AuthPage::rebuild()
{
    keepInputs();
    QWidget *old = _form;
    _form = buildForm();
    _formHost->layout()->addWidget(_form);
    if (old) {
        // The old form goes at once from the page and is deleted once the
        // event loop is back: the switch may come from one of its buttons.
        old->hide();
        old->setParent(nullptr);
        old->deleteLater();
    }
    // The new buttons, busy bar and message row start without the current state; this call brings
    // them in line with a request or lock that is already under way.
    refresh();
}

qreal AuthPage::brandMascotSize() const
{
    // Nearly half the page's height; a page not laid out yet takes the
    // largest size screens pass.
    return height() > 0 ? brandMascotShare * height() : 230;
}

void AuthPage::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (_brandMascot)
        _brandMascot->setMascotSize(brandMascotSize());
}

// Runs again on a language switch, since its texts are translated while it is built. _brandMascot
// then points to the new mascot, the one resizeEvent() has to size.
QWidget *AuthPage::buildBrandPanel()
{
    const PlimorTheme &theme = _context.theme();
    auto *panel = new QWidget;
    auto *column = new QVBoxLayout(panel);
    column->setContentsMargins(48, 48, 48, 48);
    column->setSpacing(18);
    column->addStretch(1);
    column->addWidget(new Brand(_context, 150), 0, Qt::AlignLeft);
    _brandMascot = new PlimorMascot(_context, brandMascotSize(), u"happy"_s);
    _brandMascot->setObjectName(u"auth-brand-mascot"_s);
    column->addWidget(_brandMascot, 0, Qt::AlignLeft);
    auto *slogan = plainLabel(_context, _context.t(u"slogan"_s), theme.text.headlineSmall, theme.colors.onSurface);
    slogan->setObjectName(u"auth-slogan"_s);
    column->addWidget(slogan);
    column->addWidget(
        plainLabel(_context, _context.t(u"loginHint"_s), theme.text.bodyMedium, theme.colors.onSurfaceVariant));
    column->addWidget(new Tag(_context, _context.t(u"byWendax"_s)), 0, Qt::AlignLeft);
    column->addStretch(1);
    return panel;
}

QWidget *AuthPage::buildCompactHeader()
{
    auto *content = new QWidget;
    auto *row = new QHBoxLayout(content);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(new Brand(_context, 140), 0, Qt::AlignVCenter);
    row->addStretch(1);
    row->addWidget(new PlimorMascot(_context, compactMascotSize, u"happy"_s), 0, Qt::AlignVCenter);
    auto *panel = new PBrandSurface(_context, content, 16, 12);
    panel->setObjectName(u"auth-compact-header"_s);
    return panel;
}

// Builds the six one-digit boxes of the email code. Each starts from _digits, so a rebuild in the
// same step, such as a language switch, keeps the digits typed so far.
QWidget *AuthPage::buildCodeBoxes()
{
    auto *row = new QWidget;
    auto *boxes = new QHBoxLayout(row);
    boxes->setContentsMargins(0, 0, 0, 0);
    boxes->setSpacing(8);
    for (int i = 0; i < 6; ++i) {
        auto *box = new QLineEdit(_digits[i]);
        box->setObjectName(u"digit-%1"_s.arg(i));
        box->setMaxLength(1);
        box->setAlignment(Qt::AlignCenter);
        box->setValidator(new QRegularExpressionValidator(QRegularExpression(u"[0-9]"_s), box));
        box->setInputMethodHints(Qt::ImhDigitsOnly);
        box->setAccessibleName(_context.t(u"code"_s));
        box->setFixedSize(44, 52);
        box->setFont(_context.font(_context.theme().text.titleMedium));
        // textEdited fires for the user's typing and not for setText(), so filling a box from code
        // does not move the focus. The bounds stop at the ends: a digit in box 2 leads to box 3,
        // one in box 5 stays there, and emptying box 0 stays too.
        QObject::connect(box, &QLineEdit::textEdited, this, [this, i](const QString &text) {
            _digits[i] = text;
            // Typing moves on to the next box; emptying one goes back.
            if (!text.isEmpty() && i < 5 && _digitBoxes[i + 1])
                _digitBoxes[i + 1]->setFocus(Qt::OtherFocusReason);
            else if (text.isEmpty() && i > 0 && _digitBoxes[i - 1])
                _digitBoxes[i - 1]->setFocus(Qt::OtherFocusReason);
        });
        QObject::connect(box, &QLineEdit::returnPressed, this, &AuthPage::submitFromKeyboard);
        _digitBoxes[i] = box;
        boxes->addWidget(box);
    }
    boxes->addStretch(1);
    return row;
}

// Used both for the picker and as a watched value, so a list that arrives later differs from the
// earlier one and causes a rebuild. The first entry, "auto", is no language code;
// buildLanguageChoice() turns it into "no choice".
QList<std::pair<QString, QString>> AuthPage::languageOptions() const
{
    ChoiceRow::Options options{{u"auto"_s, u"automatic"_s}};
    PlimorState *state = app();
    // The service's list is used when there is one; otherwise the three languages below are
    // offered, so the picker is not left with "auto" alone.
    I18nCentral *packs = state ? state->texts().languagePacks() : nullptr;
    if (packs) {
        for (const IdiomaOferecido &language : packs->disponiveis())
            options.append({language.codigo, language.nome});
    } else {
        // Each language by its own name, whatever the interface speaks.
        options.append({u"en"_s, u"English"_s});
        options.append({u"pt"_s, u"Português"_s});
        options.append({u"ja"_s, u"日本語"_s});
    }
    return options;
}

QWidget *AuthPage::buildLanguageChoice()
{
    const ChoiceRow::Options options = languageOptions();
    PlimorState *state = app();
    QString value = u"auto"_s;
    // The stored choice is selected only if the list offers it. With "ja" stored and a list of
    // "en" and "pt", the row shows "auto" until a list with "ja" arrives and the form is rebuilt.
    if (state && state->texts().chosenLanguage()) {
        for (const auto &option : options)
            if (option.first == *state->texts().chosenLanguage())
                value = option.first;
    }
    QPointer<AuthPage> self(this);
    auto *row = new ChoiceRow(_context, u"language"_s, value, options, [self](const QString &code) {
        if (!self || !self->app())
            return;
        PlimorState *app = self->app();
        // "auto" is stored as the absence of a choice. A successful switch changes the watched
        // language values, and the resulting rebuild replaces the very row that made this call;
        // that is why the callback holds a guarded page pointer.
        const std::optional<QString> choice = code == u"auto" ? std::nullopt : std::optional<QString>(code);
        runInBackground(perform(self.data(), &self->_context,
                                [app, choice]() -> QCoro::Task<> { co_await app->chooseLanguage(choice); }),
                        u"language choice"_s);
    });
    row->setObjectName(u"login-language"_s);
    row->box()->view()->setItemDelegate(new LanguageOptionDelegate(_context, row->box()));
    return row;
}

// The address is looked up before the background work starts and is copied into it, so the
// coroutine needs nothing from the page itself.
void AuthPage::openLegal(const QString &document, const QString &what)
{
    PlimorState *state = app();
    if (!state)
        return;
    const QString url = state->settings().legalUrl(document);
    runInBackground(
        perform(this, &_context, [state, url]() -> QCoro::Task<> { co_await state->settings().openExternal(url); }),
        what);
}

// Builds the form of the current step from the members and records its parts in the pointers that
// refresh(), submit() and keepInputs() use. It does not set the enabled or visible state of those
// parts; rebuild() calls refresh() for that.
QWidget *AuthPage::buildForm()
{
    const QString current = mode();
    const ModeLook look = lookOf(current);
    const PlimorTheme &theme = _context.theme();
    QPointer<AuthPage> self(this);
    // The old form stays alive until the event loop runs again, so its fields must be forgotten
    // here. Otherwise submit() could validate, and keepInputs() read, a field that belongs to the
    // previous step.
    _emailField = _passwordField = _usernameField = _displayNameField = _birthField = _codeField = nullptr;
    _digitBoxes = {};
    _googleButton = nullptr;
    _conflictButtons.clear();
    // Enter in any field does what the main button does, and only when it
    // could be pressed.
    const std::function<void()> submitOnEnter = [self] { self ? self->submitFromKeyboard() : void(); };

    auto *form = new QWidget;
    form->setObjectName(u"auth-form-"_s + current);
    auto *column = new QVBoxLayout(form);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);

    auto *title =
        plainLabel(_context, _context.t(look.title.toString()), theme.text.headlineSmall, theme.colors.onSurface);
    title->setObjectName(u"auth-title"_s);
    column->addWidget(title);
    auto *hint =
        plainLabel(_context, _context.t(look.hint.toString()), theme.text.bodyMedium, theme.colors.onSurfaceVariant);
    hint->setObjectName(u"auth-hint"_s);
    column->addWidget(hint);
    column->addSpacing(6);

    if (current == u"login") {
        _googleButton = new PButton(
            _context, u"google"_s, [self] { self ? self->social() : void(); }, PGlyph::line(globeGlyph), true);
        _googleButton->setObjectName(u"auth-google"_s);
        _googleButton->setMinimumHeight(44);
        column->addWidget(_googleButton);
        auto *divider = new QFrame;
        divider->setFrameShape(QFrame::HLine);
        divider->setFixedHeight(1);
        QPalette palette = divider->palette();
        palette.setColor(QPalette::WindowText, theme.dividerColor);
        divider->setPalette(palette);
        column->addWidget(divider);
    }

    const bool emailMode = current == u"login" || current == u"register" || current == u"forgot" || current == u"reset";
    if (emailMode) {
        PField::Options options;
        // Looks for an "@" and nothing more: "a@b" passes, "ab" gets the message. Whether the
        // address exists is left to the service.
        options.validator = [self](const QString &text) -> std::optional<QString> {
            if (text.contains(u'@') || !self)
                return std::nullopt;
            return self->_context.t(u"authEmailRule"_s);
        };
        options.onChanged = [self](const QString &text) { self ? void(self->_email = text) : void(); };
        options.onSubmitted = submitOnEnter;
        _emailField = new PField(_context, u"email"_s, _email, options);
        _emailField->setObjectName(u"auth-email"_s);
        column->addWidget(_emailField);
    }
    if (current == u"login" || current == u"register" || current == u"reset") {
        const bool login = current == u"login";
        PField::Options options;
        options.obscure = true;
        // At login a password need only be present, since the length rule applies to choosing one.
        // For register and reset the length must be 10 to 72: 9 fails, 10 and 72 pass, 73 fails.
        // The text is not trimmed, so spaces count as part of the password.
        options.validator = [self, login](const QString &text) -> std::optional<QString> {
            if (!self)
                return std::nullopt;
            if (login)
                return self->required(text);
            if (text.size() >= 10 && text.size() <= 72)
                return std::nullopt;
            return self->_context.t(u"authPasswordRule"_s);
        };
        options.onChanged = [self](const QString &text) { self ? void(self->_password = text) : void(); };
        options.onSubmitted = submitOnEnter;
        _passwordField = new PField(_context, u"password"_s, _password, options);
        _passwordField->setObjectName(u"auth-password"_s);
        column->addWidget(_passwordField);
    }
    if (current == u"register" || current == u"socialProfile") {
        PField::Options username;
        // The rule is tested on the trimmed text, and submit() sends the trimmed text too, so "
        // ana_1 " passes and goes out as "ana_1". The anchors make the pattern cover the whole
        // name and not just a part of it.
        username.validator = [self](const QString &text) -> std::optional<QString> {
            static const QRegularExpression rule(u"^[a-zA-Z0-9_]{3,32}$"_s);
            if (!self || rule.match(text.trimmed()).hasMatch())
                return std::nullopt;
            return self->_context.t(u"authUsernameRule"_s);
        };
        username.onChanged = [self](const QString &text) { self ? void(self->_username = text) : void(); };
        username.onSubmitted = submitOnEnter;
        _usernameField = new PField(_context, u"username"_s, _username, username);
        _usernameField->setObjectName(u"auth-username"_s);
        column->addWidget(_usernameField);
        if (current == u"register") {
            PField::Options display;
            display.validator = [self](const QString &text) -> std::optional<QString> {
                const qsizetype length = text.trimmed().size();
                if (!self || (length >= 1 && length <= 64))
                    return std::nullopt;
                return self->_context.t(u"authDisplayNameRule"_s);
            };
            display.onChanged = [self](const QString &text) { self ? void(self->_displayName = text) : void(); };
            display.onSubmitted = submitOnEnter;
            _displayNameField = new PField(_context, u"displayName"_s, _displayName, display);
            _displayNameField->setObjectName(u"auth-display-name"_s);
            column->addWidget(_displayNameField);
        }
        PField::Options birth;
        // Typing is switched off so that the date comes from the picker; a tap opens it through
        // chooseBirth(). The validator sees the formatted text, which is empty until a date is
        // set.
        birth.readOnly = true;
        birth.onTap = [self] { self ? self->chooseBirth() : void(); };
        birth.validator = [self](const QString &text) { return self ? self->required(text) : std::nullopt; };
        birth.suffix = new PAdaptiveIcon(_context, PGlyph::line(calendarGlyph), 18.0);
        _birthField = new PField(_context, u"birthdate"_s, birthText(), birth);
        _birthField->setObjectName(u"auth-birthdate"_s);
        column->addWidget(_birthField);

        ChoiceRow::Options countries;
        // An entry without a name shows its code, so no row of the list is blank. Without a state
        // the list is empty.
        if (app())
            for (const JsonEntry &entry : app()->countries())
                countries.append({entry.key, string(entry.value).isEmpty() ? entry.key : string(entry.value)});
        auto *country = new ChoiceRow(_context, u"country"_s, _country, countries, [self](const QString &code) {
            if (self)
                self->_country = code;
        });
        country->setObjectName(u"auth-country"_s);
        column->addWidget(country);

        // The kit's box: the platform style's square read 1.8:1 on the
        // light surface.
        auto *terms = new PCheckBox(_context, _context.t(u"termsAccept"_s));
        terms->setObjectName(u"auth-terms"_s);
        terms->setChecked(_terms);
        QObject::connect(terms, &QCheckBox::toggled, this, [this](bool on) { _terms = on; });
        column->addWidget(terms);
        auto *legal = new QWidget;
        auto *links = new QHBoxLayout(legal);
        links->setContentsMargins(0, 0, 0, 0);
        links->setSpacing(4);
        // The first of each pair is the key of the link's text, the second the document asked for;
        // they differ for the privacy policy, so they cannot be merged into one.
        for (const auto &entry : {std::pair(u"terms"_s, u"terms"_s), std::pair(u"privacyPolicy"_s, u"privacy"_s),
                                  std::pair(u"guidelines"_s, u"guidelines"_s)}) {
            const QString key = entry.first;
            const QString document = entry.second;
            auto *link = new PTextButton(_context, key, [self, document] {
                if (self)
                    self->openLegal(document, u"legal link"_s);
            });
            link->setObjectName(u"auth-legal-"_s + document);
            links->addWidget(link);
        }
        links->addStretch(1);
        column->addWidget(legal);
    }
    if (current == u"verify")
        column->addWidget(buildCodeBoxes());
    if (current == u"mfa" || current == u"reset") {
        PField::Options options;
        options.validator = [self](const QString &text) { return self ? self->required(text) : std::nullopt; };
        options.onChanged = [self](const QString &text) { self ? void(self->_code = text) : void(); };
        options.onSubmitted = submitOnEnter;
        _codeField = new PField(_context, u"code"_s, _code, options);
        _codeField->setObjectName(u"auth-code"_s);
        column->addWidget(_codeField);
    }
    if (current == u"social") {
        column->addWidget(new PlimorMascot(_context, formMascotSize, u"thinking"_s), 0, Qt::AlignHCenter);
        column->addWidget(new ThinProgress(_context));
    }
    if (current == u"guardian") {
        column->addWidget(new PlimorMascot(_context, formMascotSize, u"happy"_s), 0, Qt::AlignHCenter);
        auto *help = new PButton(_context, u"help"_s, [self] {
            if (self)
                self->openLegal(u"minors"_s, u"guardian help"_s);
        });
        help->setObjectName(u"auth-guardian-help"_s);
        column->addWidget(help);
    }

    // The message line: an error or a notice, read out when it changes.
    auto *messageRow = new QWidget;
    messageRow->setObjectName(u"auth-message-row"_s);
    auto *messageLine = new QHBoxLayout(messageRow);
    messageLine->setContentsMargins(0, 0, 0, 0);
    messageLine->setSpacing(8);
    messageLine->addWidget(new PAdaptiveIcon(_context, PGlyph::line(infoGlyph), 18.0, theme.colors.error), 0,
                           Qt::AlignTop);
    _message = plainLabel(_context, QString(), theme.text.bodyMedium, theme.colors.error);
    _message->setObjectName(u"auth-message"_s);
    messageLine->addWidget(_message, 1);
    _messageRow = messageRow;
    column->addWidget(messageRow);

    if (current == u"register") {
        // Offered when the registration meets an existing account; refresh() shows the row only
        // while registerConflict is set.
        auto *conflict = new QWidget;
        conflict->setObjectName(u"auth-conflict"_s);
        auto *row = new QHBoxLayout(conflict);
        row->setContentsMargins(0, 0, 0, 0);
        auto *login = new PTextButton(_context, u"authLoginWithEmail"_s, [self] {
            if (!self)
                return;
            // The member and the field are both emptied. step() leads to a rebuild, whose
            // keepInputs() would otherwise copy the field's old text back into _password and carry
            // the rejected registration's password into the login form.
            self->_password.clear();
            if (self->_passwordField)
                self->_passwordField->setText(QString());
            self->step(u"login"_s);
        });
        login->setObjectName(u"auth-conflict-login"_s);
        auto *forgot =
            new PTextButton(_context, u"forgotPassword"_s, [self] { self ? self->step(u"forgot"_s) : void(); });
        forgot->setObjectName(u"auth-conflict-forgot"_s);
        row->addWidget(login);
        row->addWidget(forgot);
        row->addStretch(1);
        _conflictButtons = {login, forgot};
        _conflictRow = conflict;
        column->addWidget(conflict);
    } else {
        // Cleared for the other steps, so refresh() does not show or hide the row of an old form
        // that is still waiting to be deleted.
        _conflictRow = nullptr;
    }

    // Stays null in the steps without a main button, and refresh() and submitFromKeyboard() both
    // test for that.
    _mainButton = nullptr;
    if (!look.button.isEmpty()) {
        _mainButton = new PButton(_context, look.button.toString(), [self] { self ? self->submit() : void(); });
        _mainButton->setObjectName(u"auth-submit"_s);
        column->addWidget(_mainButton);
    }
    auto *busy = new ThinProgress(_context);
    busy->setObjectName(u"auth-busy"_s);
    _busyBar = busy;
    column->addWidget(busy);

    auto *links = new QWidget;
    auto *linkRow = new QHBoxLayout(links);
    linkRow->setContentsMargins(0, 0, 0, 0);
    linkRow->setSpacing(4);
    if (current == u"login") {
        auto *qr = new PTextButton(_context, u"qrLoginDesktop"_s, [self] {
            if (!self)
                return;
            runInBackground(showQrLogin(self.data(), &self->_context), u"QR sign-in dialog"_s);
        });
        qr->setObjectName(u"auth-qr"_s);
        auto *forgot =
            new PTextButton(_context, u"forgotPassword"_s, [self] { self ? self->step(u"forgot"_s) : void(); });
        forgot->setObjectName(u"auth-forgot"_s);
        auto *create =
            new PTextButton(_context, u"createAccount"_s, [self] { self ? self->step(u"register"_s) : void(); });
        create->setObjectName(u"auth-create"_s);
        linkRow->addWidget(qr);
        linkRow->addWidget(forgot);
        linkRow->addWidget(create);
    } else {
        auto *back = new PTextButton(_context, u"back"_s, [self] {
            if (!self)
                return;
            // Polling ends before the step changes. A timer left running would go on asking about
            // a social sign-in whose flow step() has just cleared.
            self->stopPolling();
            self->step(u"login"_s);
        });
        back->setObjectName(u"auth-back"_s);
        linkRow->addWidget(back);
    }
    linkRow->addStretch(1);
    column->addWidget(links);
    column->addWidget(buildLanguageChoice());
    auto *credit = plainLabel(_context, _context.t(u"byWendax"_s), theme.text.bodySmall, theme.colors.onSurfaceVariant);
    credit->setObjectName(u"auth-credit"_s);
    column->addWidget(credit);
    return form;
}

// Brings the present form in line with the state without replacing any widget, so it can run every
// second from tick() and on each watched change without disturbing the typing. Parts the current
// step lacks are null and skipped.
void AuthPage::refresh()
{
    PlimorState *state = app();
    const bool busy = state && state->signIn().authBusy();
    // The lock matters in the mfa step only. Elsewhere the main button follows the running request
    // alone, and the notice is shown as it stands.
    const bool locked = mode() == u"mfa" && mfaLocked();
    // A disabled control gives its focus to the next one in the chain (the
    // QR link after the main button); the focus goes back where it was once
    // the request is over.
    if (busy && !_focusBeforeBusy) {
        // The widget is noted once per request. refresh() may run several times while busy, and by
        // then the focus has moved on, so a second reading would store the wrong widget. Focus
        // outside this page is not taken over.
        QWidget *focus = QApplication::focusWidget();
        if (focus && isAncestorOf(focus))
            _focusBeforeBusy = focus;
    }
    if (_mainButton)
        _mainButton->setEnabled(!busy && !locked);
    if (_googleButton)
        _googleButton->setEnabled(!busy);
    for (const QPointer<PTextButton> &button : std::as_const(_conflictButtons))
        if (button)
            button->setEnabled(!busy);
    if (_busyBar)
        _busyBar->setVisible(busy);
    if (!busy && _focusBeforeBusy) {
        // The stored pointer is emptied in the same move, so the next request notes the focus
        // afresh. The old widget may be deleted, hidden or still disabled by now, for example by a
        // lock, and gets no focus then.
        const QPointer<QWidget> back = std::exchange(_focusBeforeBusy, nullptr);
        if (back && back->isEnabled() && back->isVisible())
            back->setFocus(Qt::OtherFocusReason);
    }
    if (_conflictRow)
        _conflictRow->setVisible(state && state->session().registerConflict);

    std::optional<QString> message = state ? state->signIn().notice() : std::nullopt;
    // During a lock the notice is replaced by the text with the remaining time, but only if there
    // is a notice; a lock alone does not open the message row.
    if (locked && message)
        message = state->errors().mfaLockMessage();
    // An empty notice counts as none, so the row with its icon is not shown beside blank text.
    if (message && message->isEmpty())
        message.reset();
    if (_message && _messageRow) {
        // The comparison is made before the new text is set. refresh() runs every second during a
        // lock, and without this test a screen reader would be told of the same message again and
        // again. A message that disappears is not announced.
        const bool changed = _message->text() != message.value_or(QString());
        _message->setText(message.value_or(QString()));
        _messageRow->setVisible(message.has_value());
        if (changed && message) {
            QAccessibleEvent event(_message, QAccessible::NameChanged);
            QAccessible::updateAccessibility(&event);
        }
    }
}

// Runs once from the constructor and then sets itself again. Without a state it returns before
// setting the timer, so the loop ends there.
void AuthPage::tick()
{
    PlimorState *state = app();
    if (!state)
        return;
    // The lock message counts down and the button comes back with the clock.
    if (state->session().mfaLockedUntil())
        refresh();
    // A single run in 1000 milliseconds, set again by each call. The timer comes from the same
    // clock that mfaLocked() compares with, so the countdown and the return of the button agree.
    _tickTimer = state->services().clock->schedule(Milliseconds(1000), [this] { tick(); });
}

// Changes the step at the user's wish, through the links under the form. It leaves the typed
// fields alone; the rebuild that follows carries them over.
void AuthPage::step(const QString &mode)
{
    PlimorState *state = app();
    if (!state)
        return;
    // What the previous step left behind goes first: the flow's data, the conflict mark and the
    // notice. Otherwise the new step could open with the message of the one before.
    state->signIn().authFlow().clear();
    state->session().registerConflict = false;
    state->signIn().setAuthStep(mode);
    state->signIn().setNotice(std::nullopt);
    // Announces the changes above together, registerConflict among them, which is assigned
    // directly as a plain field. The watches then see the new step and build its form.
    state->changedInPlace();
}

// Reads the fields, checks them, then picks the request by step. The request body is built from
// the members, so keepInputs() runs first and picks up the text as it stands now.
void AuthPage::submit()
{
    PlimorState *state = app();
    if (!state)
        return;
    keepInputs();
    // Every field shows its own message; all are checked at once.
    bool valid = true;
    // validate() gives a message when a field fails, so a set result means invalid. The loop has
    // no early exit, or the fields after the first bad one would show no message.
    for (PField *field : {_emailField.data(), _passwordField.data(), _usernameField.data(), _displayNameField.data(),
                          _birthField.data(), _codeField.data()})
        if (field && field->validate())
            valid = false;
    if (!valid)
        return;
    const QString current = mode();
    // The terms box has no validator of its own, so it is tested here, and the reason appears in
    // the message line. This also guarantees a birth date for the two steps that send one.
    if ((current == u"register" || current == u"socialProfile") && (!_terms || !_birth)) {
        state->signIn().setNotice(_context.t(u"termsAccept"_s));
        state->changedInPlace();
        return;
    }
    // Sent as year, month and day with leading zeros, whatever the interface language; the
    // localised text of the field is for display only. It is empty just in steps that do not send
    // it.
    const QString birthdate = _birth ? _birth->toString(u"yyyy-MM-dd"_s) : QString();
    QString step;
    JsonMap body;
    if (current == u"login") {
        step = u"login"_s;
        body = JsonMap{{u"email"_s, _email.trimmed()}, {u"password"_s, _password}};
    } else if (current == u"register") {
        step = u"register"_s;
        body = JsonMap{{u"email"_s, _email.trimmed()},
                       {u"password"_s, _password},
                       {u"display_name"_s, _displayName.trimmed()},
                       {u"locale"_s, state->texts().language()},
                       {u"username"_s, _username.trimmed()},
                       {u"birthdate"_s, birthdate},
                       {u"country"_s, _country.toUpper()},
                       {u"accept_terms"_s, _terms}};
    } else if (current == u"verify") {
        // The boxes are joined in order: 1, 2, 3, 4, 5, 6 gives "123456". An empty box adds
        // nothing, so a gap makes the code shorter.
        QString code;
        for (const QString &digit : _digits)
            code += digit;
        step = u"verify-email"_s;
        body = JsonMap{{u"ticket"_s, state->signIn().verifyTicket()}, {u"code"_s, code}};
    } else if (current == u"mfa") {
        step = u"mfa"_s;
        body = JsonMap{{u"mfa_ticket"_s, state->signIn().mfaTicket()}, {u"code"_s, _code.trimmed()}};
    } else if (current == u"forgot") {
        step = u"password/forgot"_s;
        body = JsonMap{{u"email"_s, _email.trimmed()}};
    } else if (current == u"reset") {
        step = u"password/reset"_s;
        body = JsonMap{{u"email"_s, _email.trimmed()}, {u"code"_s, _code.trimmed()}, {u"password"_s, _password}};
    } else if (current == u"socialProfile") {
        // The social sign-in already has its flow in the state, so the missing profile data goes
        // along with pollSocial() and not with auth(). No email or password is part of this step.
        JsonMap extra{{u"username"_s, _username.trimmed()},
                      {u"birthdate"_s, birthdate},
                      {u"country"_s, _country.toUpper()},
                      {u"accept_terms"_s, _terms}};
        runInBackground(
            perform(this, &_context, [state, extra]() -> QCoro::Task<> { co_await state->signIn().pollSocial(extra); }),
            u"social profile"_s);
        return;
    } else {
        // The steps without a main button, social and guardian, have nothing to send.
        return;
    }
    // The step and body are copied into the coroutine, so typing after the press does not alter
    // the request, and a rebuild of the form does not disturb it.
    runInBackground(
        perform(this, &_context, [state, step, body]() -> QCoro::Task<> { co_await state->signIn().auth(step, body); }),
        u"sign-in step"_s);
}

// The button's state decides for Enter as well, so a request under way or an mfa lock, both
// applied by refresh(), also stop a submit from the keyboard.
void AuthPage::submitFromKeyboard()
{
    if (_mainButton && _mainButton->isEnabled())
        submit();
}

void AuthPage::social()
{
    PlimorState *state = app();
    if (!state)
        return;
    QPointer<AuthPage> self(this);
    runInBackground(perform(this, &_context,
                            [state, self]() -> QCoro::Task<> {
                                const std::optional<JsonMap> started = co_await state->signIn().beginSocial();
                                // Polling starts only if the sign-in really began and the page
                                // still exists. If beginSocial() gives no value, no timer is set.
                                if (started && self)
                                    self->schedulePoll();
                            }),
                    u"social sign-in"_s);
}

void AuthPage::schedulePoll()
{
    PlimorState *state = app();
    if (!state)
        return;
    // The timer is kept in _pollTimer so that stopPolling() can cancel the tick still to come.
    // Each one fires once; poll() sets the next.
    _pollTimer = state->services().clock->schedule(socialPollInterval, [this] { poll(); });
}

void AuthPage::poll()
{
    PlimorState *state = app();
    if (!state)
        return;
    // The next tick is set first; a tick that finds a poll under way skips.
    schedulePoll();
    if (_pollInFlight)
        return;
    // Set before the request starts, because runPoll() clears it and may finish before the call
    // below returns; set afterwards, the flag could stay on and block all later polls.
    _pollInFlight = true;
    QPointer<AuthPage> self(this);
    runInBackground(runPoll(state, self), u"social sign-in poll"_s);
}

// Cancels the coming tick. A request already under way runs to its end, and runPoll() then clears
// the flag as usual.
void AuthPage::stopPolling()
{
    _pollTimer.cancel();
}

// Opens the picker in the background; pickBirth() hands the result to setBirthDate(), and a cancel
// leaves the date as it was.
void AuthPage::chooseBirth()
{
    PlimorState *state = app();
    if (!state)
        return;
    const QDate today = state->services().clock->now().date();
    // A date chosen before is offered again. Without one the picker opens on the first day of the
    // year eighteen years back, so a clock in 2030 gives 2012. This is just a starting point; the
    // latest date allowed is today.
    const QDate preset = _birth.value_or(QDate(today.year() - 18, 1, 1));
    QPointer<AuthPage> self(this);
    runInBackground(pickBirth(self, &_context, today, preset), u"birth date"_s);
}

// The member and the field must be emptied together: with only the member cleared, the next
// keepInputs() would copy the password back from the field. The other inputs stay.
void AuthPage::clearSecrets()
{
    _password.clear();
    if (_passwordField)
        _passwordField->setText(QString());
}

void AuthPage::hideEvent(QHideEvent *event)
{
    // A minimised window keeps the form; a page that leaves keeps no password.
    if (!event->spontaneous())
        clearSecrets();
    QWidget::hideEvent(event);
}

} // namespace plimor

#include "moc_auth_page.cpp"
