#include "ui/root/plimor_app.h"

#include "state/plimor_state.h"
#include "state/settings/settings_state.h"
#include "state/state_texts.h"
#include "ui/auth/browser_login_approval.h"
#include "ui/kit/brand/plimor_opening.h"
#include "ui/kit/layout/layouting.h"
#include "ui/kit/motion/motion_policy.h"
#include "ui/kit/theme/application_theme.h"
#include "ui/kit/theme/desktop_appearance.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/kit/theme/text_scale.h"
#include "ui/root/app_visibility.h"
#include "ui/root/plimor_root.h"
#include "ui/settings/client_update.h"
#include "ui/shell/chat_group_invite_banner.h"

#include <QEvent>
#include <QTimer>

using namespace Qt::StringLiterals;

namespace plimor {

namespace {

bool settingIsTrue(const JsonMap &settings, QStringView key)
{
    return settings[key].isTrue();
}

QStringList packCodes(PlimorState &state)
{
    QStringList codes;
    if (const I18nCentral *packs = state.texts().languagePacks())
        for (const IdiomaOferecido &offered : packs->disponiveis())
            codes.append(offered.codigo);
    return codes;
}

} // namespace

PlimorApp::PlimorApp(PlimorState &state, QWidget *parent, bool opening)
    : QWidget(parent),
      _state(state),
      _context(new PlimorContext(
          &state, [&state](const QString &key) { return state.t(key); }, nullptr, this)),
      _desktop(new DesktopAppearanceWatcher(this)),
      _motion(new MotionPolicy(*_context, _desktop, this)),
      _opening(nullptr),
      _root(nullptr)
{
    setObjectName(u"plimorApp"_s);
    applyAppearance();
    // The opening plays while the state starts, and the content is built
    // once it is over; the compact call window never waits for it.
    _opening = new PlimorOpening(*_context, opening && !PlimorRoot::showsCompactCall(_state),
                                 [this] { return buildContent(); });
    using namespace layout;
    Column{Expanded{_opening}}.attachTo(this);
    _context->watch(
        this, [this] { return PlimorRoot::showsCompactCall(_state); },
        [this] {
            if (PlimorRoot::showsCompactCall(_state))
                _opening->setOpeningEnabled(false);
        });

    _context->watch(
        this,
        [this] {
            const JsonMap &settings = _state.settings().settings();
            return std::tuple(settings[u"theme"].toText(), _state.texts().language(), _state.texts().languageRevision(),
                              _state.texts().locale().name(), settingIsTrue(settings, u"high_contrast"),
                              settings[u"compact"].kind(), settings[u"compact"].isTrue(), _state.settings().textSize(),
                              settingIsTrue(settings, u"reduce_motion"), packCodes(_state).join(u','));
        },
        [this] { applyAppearance(); });
    connect(_desktop, &DesktopAppearanceWatcher::changed, this, [this] { applyAppearance(); });
    // The desktop's wishes are asked for after the first frame (or a second
    // after start when the window starts hidden): the session bus costs the
    // first frame a few milliseconds, and that frame does not need them. Its
    // colours follow the settings, which load later still, and the spinner
    // follows the animations flag whenever it changes.
    QTimer::singleShot(1000, _desktop, &DesktopAppearanceWatcher::start);
}

PlimorApp::~PlimorApp() = default;

QWidget *PlimorApp::buildContent()
{
    auto *content = new QWidget;
    content->setObjectName(u"plimorContent"_s);
    _root = new PlimorRoot(*_context, content);
    // The app-wide bands stand above the routed content on every screen: a
    // browser asking to be signed in, a group conversation's invitation. The
    // client-version overlay covers them all while this release is no
    // longer supported.
    auto *browserLogin = new BrowserLoginApproval(*_context);
    auto *groupInvite = new ChatGroupInviteBanner(*_context);
    using namespace layout;
    Column{browserLogin, groupInvite, Expanded{_root}}.attachTo(content);
    auto *overlay = new ClientVersionOverlay(*_context, content);
    // A minimised window or one hidden to the tray animates nothing.
    return new AppVisibility(*_context, overlay, _state.batcher().bindableAppVisible());
}

bool PlimorApp::event(QEvent *event)
{
    // Queued behind the paint, so it comes once the frame is flushed.
    if (event->type() == QEvent::Paint && !_painted) {
        _painted = true;
        QMetaObject::invokeMethod(_desktop, &DesktopAppearanceWatcher::start, Qt::QueuedConnection);
    }
    return QWidget::event(event);
}

Brightness PlimorApp::brightnessFor(const QString &themeSetting, std::optional<Brightness> desktop)
{
    if (themeSetting == u"light")
        return Brightness::light;
    if (themeSetting == u"system")
        return desktop.value_or(Brightness::dark);
    return Brightness::dark;
}

QLocale PlimorApp::packLocale(const QString &code)
{
    if (code == u"zh-Hans")
        return QLocale(QLocale::Chinese, QLocale::SimplifiedHanScript, QLocale::AnyTerritory);
    if (code == u"tl")
        return QLocale(QLocale::Filipino);
    return QLocale(code);
}

QList<QLocale> PlimorApp::supportedLocales(const QStringList &packCodes)
{
    QList<QLocale> locales{QLocale(QLocale::English), QLocale(QLocale::Portuguese), QLocale(QLocale::Japanese)};
    for (const QString &code : packCodes)
        if (code != u"en" && code != u"pt" && code != u"ja")
            locales.append(packLocale(code));
    return locales;
}

QLocale PlimorApp::resolveLocale(const QLocale &requested, const QList<QLocale> &supported)
{
    // QLocale already maps deprecated language codes to their current ones.
    for (const QLocale &locale : supported)
        if (locale.language() == requested.language() && locale.script() == requested.script())
            return locale;
    for (const QLocale &locale : supported)
        if (locale.language() == requested.language())
            return locale;
    return QLocale(QLocale::English);
}

void PlimorApp::applyAppearance()
{
    const JsonMap &settings = _state.settings().settings();
    const Json &compactSetting = settings[u"compact"];
    std::optional<bool> compact;
    if (compactSetting.isBool())
        compact = compactSetting.isTrue();
    const Brightness brightness = brightnessFor(settings[u"theme"].toText(), _desktop->appearance().colorScheme);
    _context->setTheme(
        plimorTheme(brightness, _state.texts().language(), false, compact, settingIsTrue(settings, u"high_contrast")));
    // Stock widgets (dialogs, sliders, scroll bars, labels inside buttons)
    // follow the theme through the application's palette and style.
    applyApplicationTheme(_context->theme());
    _context->setTextScaler(PTextSize::parse(_state.settings().textSize()).scaler());
    _motion->setReduceMotionSetting(settingIsTrue(settings, u"reduce_motion"));
    const QLocale locale = resolveLocale(_state.texts().locale(), supportedLocales(packCodes(_state)));
    if (this->locale() != locale) {
        setLocale(locale);
        QLocale::setDefault(locale);
    }
    // Texts are looked up afresh by every view that repaints.
    _context->setTranslator([state = &_state](const QString &key) { return state->t(key); });
}

} // namespace plimor

#include "moc_plimor_app.cpp"
