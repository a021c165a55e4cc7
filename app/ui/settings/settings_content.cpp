/*
 * Maps a settings section key to the widget that shows it. settingsContent() asks sectionView(), a
 * chain of key tests where the first match wins, then marks the result with its key and wraps it
 * for the learning tour. Some branches return a view made elsewhere as it comes; others put one
 * inside a frame and card built here, and pages of other features come from a registry or stand as
 * slots. The handlers keep a pointer to the context and ask it for the state when they run,
 * because there may be none.
 */
#include "ui/settings/settings_content.h"

#include "core/async/async.h"
#include "core/build_constants.h"
#include "core/version/client_version.h"
#include "services/desktop_updater.h"
#include "state/navigation/navigation_state.h"
#include "state/plimor_state.h"
#include "state/session/session_state.h"
#include "state/settings/settings_state.h"
#include "state/state_services.h"
#include "state/state_texts.h"
#include "ui/age/age_verification_page.h"
#include "ui/auth/qr_scanner_page.h"
#include "ui/ecossistema/ecossistema_rodape.h"
#include "ui/kit/brand/brand.h"
#include "ui/kit/controls/action_runner.h"
#include "ui/kit/controls/choice_row.h"
#include "ui/kit/controls/p_button.h"
#include "ui/kit/controls/panel.h"
#include "ui/kit/controls/plain_label.h"
#include "ui/kit/controls/route_icon.h"
#include "ui/kit/controls/toggle_row.h"
#include "ui/kit/layout/layouting.h"
#include "ui/kit/page/empty_state.h"
#include "ui/kit/page/page_frame.h"
#include "ui/kit/phone/mobile_group.h"
#include "ui/kit/slots/shell_slot.h"
#include "ui/kit/slots/view_registry.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/people/language_option.h"
#include "ui/settings/connection_settings.h"
#include "ui/settings/mobile_app_info.h"
#include "ui/settings/registered_games.h"
#include "ui/settings/section_views.h"
#include "ui/settings/settings_learning.h"
#include "ui/settings/settings_writes.h"
#include "ui/settings/update_progress.h"
#include "ui/settings/usage_settings.h"

#include <QComboBox>
#include <QLabel>
#include <QSet>
#include <QTimer>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace plimor {

namespace {

// The wide limit serves "authorizedApps", "clips" and "learn"; the other sections framed in this
// file take the narrower one.
constexpr int settingsSectionWidth = 860;
constexpr int settingsWideSectionWidth = 1100;
// The same code points as the "authorizedApps" and "clips" rows of phoneSettingsGroups(), so that
// a section repeats its row's glyph. Change them in both places.
constexpr char32_t settingsAuthorizedAppsGlyph = 59722;
constexpr char32_t settingsClipsGlyph = 59747;

QWidget *sectionFrame(PlimorContext &context, const QString &title, int width, QList<QWidget *> children)
{
    PageFrame::Options options;
    options.children = std::move(children);
    options.maxWidth = width;
    auto *frame = new PageFrame(context, title, options);
    return frame;
}

// The sections that open the store, a later feature's screen.
const QSet<QString> &storeSections()
{
    // sectionView() and settingsSectionUnbuilt() both read this set, so a key added here gets the
    // store slot and is also refused by the frame.
    static const QSet<QString> keys{u"orvane"_s, u"pyrels"_s, u"freeLibrary"_s, u"store"_s, u"gifts"_s, u"receipts"_s};
    return keys;
}

// `view` names the slot, while `key` only picks its icon: two keys with the same view differ here
// in nothing else.
QWidget *sectionSlot(PlimorContext &context, const QString &view, const QString &key)
{
    auto *slot = new ShellSlot(context, view, ShellSlot::Surface::page, routeIcon(key));
    slot->setMinimumHeight(240);
    return slot;
}

// A section whose page belongs to a feature that builds on the settings:
// the frame registers its maker under the view's name (phones under
// "<view>:phone"); without one, its slot.
QWidget *shellSection(PlimorContext &context, const QString &view, const QString &key, bool narrow)
{
    // A phone without a variant of its own falls back to the common page before the slot. A narrow
    // "HelpPage" is looked up as "HelpPage:phone", then as "HelpPage", and only then becomes a
    // slot.
    if (QWidget *made = makeRegisteredView(context, narrow ? view + u":phone"_s : view))
        return made;
    if (QWidget *made = makeRegisteredView(context, view))
        return made;
    return sectionSlot(context, view, key);
}

// Stacks the children in one panel. They come without a parent; the layout sits on `body`, so
// adding them makes `body` their owner.
QWidget *sectionCard(PlimorContext &context, QList<QWidget *> children)
{
    auto *body = new QWidget;
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    for (QWidget *child : children)
        column->addWidget(child);
    return new Panel(context, body);
}

// A phone group of a single row that only states something, such as that the list is empty. The
// title is translated here, so callers pass the key.
QWidget *phoneGroupWith(PlimorContext &context, const QString &title, char32_t glyph)
{
    MobileGroupRow::Options row;
    row.icon = PGlyph::fill(glyph);
    return new MobileGroup(context, {new MobileGroupRow(context, context.t(title), row)});
}

// Having no chosen language is shown as the "auto" option, and picking "auto" stores no language
// again; the two conversions must stay each other's inverse.
QWidget *languageCard(PlimorContext &context)
{
    PlimorState *state = context.app();
    const std::optional<QString> chosen = state ? state->texts().chosenLanguage() : std::nullopt;
    ChoiceRow::Options options;
    for (const LanguageChoice &choice : languageChoices(context))
        options.append({choice.code, choice.label});
    PlimorContext *plimor = &context;
    auto *row = new ChoiceRow(
        context, u"language"_s, chosen.value_or(u"auto"_s), options,
        [plimor](const QString &code) {
            PlimorState *app = plimor->app();
            if (!app)
                return;
            // "pt" is passed on as "pt", "auto" as no value at all.
            const std::optional<QString> next = code == u"auto" ? std::nullopt : std::optional<QString>(code);
            // The state and the language are captured by value, since the locals of this handler
            // are gone once it returns and the task may still be running.
            perform(nullptr, plimor, [app, next]() -> QCoro::Task<> { co_await app->chooseLanguage(next); });
        },
        state != nullptr);
    row->setObjectName(u"settings-language"_s);
    // Each choice is drawn as a LanguageOption: its flag, then its name.
    row->box()->setItemDelegate(new LanguageOptionDelegate(context, row->box()));
    return sectionCard(context, {row});
}

// The card holds the brand, the slogan, the version and the buttons, with the update row between
// them on some builds. The layout is the same for phones, so `narrow` has no effect.
QWidget *aboutPanel(PlimorContext &context, bool narrow)
{
    Q_UNUSED(narrow);
    const PlimorTheme &theme = context.theme();
    QList<QWidget *> lines;
    lines.append(new Brand(context, 150));
    lines.append(plainLabel(context, context.t(u"byWendax"_s), theme.text.bodyMedium, theme.colors.onSurfaceVariant));
    QLabel *slogan = plainLabel(context, context.t(u"slogan"_s), theme.text.titleLarge, theme.colors.onSurface);
    slogan->setWordWrap(true);
    lines.append(slogan);
    QLabel *version =
        plainLabel(context, context.t(u"version"_s) + u' ' + build::clientVersion + u" · "_s + build::platform,
                   theme.text.bodyMedium, theme.colors.onSurfaceVariant);
    version->setObjectName(u"settings-version"_s);
    version->setTextInteractionFlags(Qt::TextSelectableByMouse);
    lines.append(version);
    // Any other update route gets no row: the card then goes from the version straight to the news
    // and help buttons.
    if (clientUpdateRoute(build::distributionChannel) == ClientUpdateRoute::backgroundInstaller) {
        PlimorContext *plimor = &context;
        // The host receives a maker instead of a finished widget. Each call reads the updater's
        // stage anew and builds a fresh holder for it, so the maker must not keep widgets from an
        // earlier call.
        auto *row = new UpdatePanelHost(context, [plimor]() -> QWidget * {
            PlimorState *app = plimor->app();
            const PlimorTheme &style = plimor->theme();
            const std::shared_ptr<DesktopUpdater> updater = app ? app->services().updater : nullptr;
            auto *holder = new QWidget;
            auto *column = new QVBoxLayout(holder);
            column->setContentsMargins(0, 0, 0, 0);
            column->setSpacing(8);
            // Having no updater looks the same as being up to date: the text and the check button.
            // Any other stage shows the progress panel instead.
            if (!updater || updater->stage() == UpdateStage::current) {
                column->addWidget(
                    plainLabel(*plimor, plimor->t(u"updateCurrent"_s), style.text.bodyMedium, style.colors.onSurface));
                auto *check = new PButton(*plimor, u"checkUpdates"_s, {}, {}, true);
                const ActionFactory run = clientUpdateAction(holder, plimor);
                // `run` is a factory, copied into the handler: each press calls it for a new task,
                // as a finished one can't be started again.
                check->setOnPressed([run] { runInBackground(run(), u"client update"_s); });
                // Disabled only while an updater exists and is busy. Without an updater the inner
                // condition is false, so the button stays enabled.
                check->setEnabled(!(updater && updater->busy()));
                check->setObjectName(u"settings-check-updates"_s);
                column->addWidget(check, 0, Qt::AlignLeft);
            } else {
                UpdateProgressPanel::Fields fields;
                fields.updater = updater;
                fields.action = clientUpdateAction(holder, plimor);
                fields.inCall = updateInCall(*plimor);
                column->addWidget(new UpdateProgressPanel(*plimor, fields));
            }
            return holder;
        });
        row->setObjectName(u"settings-update-row"_s);
        lines.append(row);
    }
    PlimorContext *plimor = &context;
    // Makes a handler that moves the settings to another section. `key` is taken by value because
    // the inner lambda outlives this call, and changed() runs only when setSettingsSection()
    // returns true.
    const auto sibling = [plimor](QString key) {
        return [plimor, key] {
            if (PlimorState *app = plimor->app()) {
                if (app->navigation().setSettingsSection(key))
                    app->changed();
            }
        };
    };
    auto *news = new PButton(context, u"news"_s, sibling(u"news"_s), {}, true);
    news->setObjectName(u"settings-about-news"_s);
    auto *help = new PButton(context, u"help"_s, sibling(u"help"_s), {}, true);
    help->setObjectName(u"settings-about-help"_s);
    lines.append(layout::Row{news, help, layout::Stretch{}}.spacing(8).emerge());
    // The footer is a second child of the frame, so it stands below the card and not inside it.
    QWidget *about = sectionCard(context, lines);
    QWidget *footer = ecossistemaDoCliente(context);
    return sectionFrame(context, u"about"_s, settingsSectionWidth, {about, footer});
}

// Where a key ends when no branch of sectionView() takes it, for example "appInfo" in a wide
// window. The key itself becomes the frame's title.
QWidget *emptySection(PlimorContext &context, const QString &key)
{
    auto *empty =
        new EmptyState(context, u"emptyTitle"_s, u"emptyBody"_s, nullptr, false, u"empty-inbox"_s, u"thinking"_s);
    empty->setObjectName(u"settings-empty"_s);
    return sectionFrame(context, key, settingsSectionWidth, {empty});
}

// Opens the live studio in the section's stead: the section clears, so that a
// return to the settings shows the index or the account.
class LiveStudioRedirect : public QWidget {
public:
    explicit LiveStudioRedirect(PlimorContext &context)
    {
        setObjectName(u"LiveStudioRedirect"_s);
        QPointer<LiveStudioRedirect> guard(this);
        PlimorContext *plimor = &context;
        // The zero delay waits for the event loop, so that the section changes only after
        // settingsContent() has finished with this widget; navigating at once would change it
        // while its view is still being built. If the widget is deleted before that, nothing
        // opens.
        QTimer::singleShot(0, this, [guard, plimor] {
            PlimorState *state = plimor->app();
            if (!guard || !state)
                return;
            state->navigation().setSettingsSection(QString());
            state->navigation().open(u"liveStudio"_s);
        });
    }
};

// Every branch has to return a widget, since settingsContent() sets a property on the result
// without a null check. `narrow` matters only to "appInfo" and to the pages that shellSection()
// looks up.
QWidget *sectionView(PlimorContext &context, const QString &key, bool narrow)
{
    PlimorState *state = context.app();
    const PlimorTheme &theme = context.theme();
    Q_UNUSED(theme);
    if (key == u"appInfo" && narrow)
        return new MobileAppInfoPage(context);
    if (key == u"scanQr")
        return new QrScannerPage(context);
    // This section and "clips" read no data: each shows one fixed row with its empty text.
    if (key == u"authorizedApps")
        return sectionFrame(context, key, settingsWideSectionWidth,
                            {phoneGroupWith(context, u"noAuthorizedApps"_s, settingsAuthorizedAppsGlyph)});
    if (key == u"clips")
        return sectionFrame(context, key, settingsWideSectionWidth,
                            {phoneGroupWith(context, u"clipsEmpty"_s, settingsClipsGlyph)});
    if (key == u"profile")
        return shellSection(context, u"ProfilePage"_s, key, narrow);
    if (key == u"family")
        return shellSection(context, u"FamilyPage"_s, key, narrow);
    if (key == u"learn") {
        PlimorContext *plimor = &context;
        // The button leaves the settings for the "learn" view; the preferences above it are edited
        // in place.
        auto *open = new PButton(context, u"learn"_s, [plimor] {
            if (PlimorState *app = plimor->app())
                app->navigation().open(u"learn"_s);
        });
        open->setObjectName(u"settings-open-learn"_s);
        return sectionFrame(
            context, key, settingsWideSectionWidth,
            {sectionCard(context, {learningPreferences(context), layout::Row{open, layout::Stretch{}}.emerge()})});
    }
    if (key == u"help")
        return shellSection(context, u"HelpPage"_s, key, narrow);
    if (key == u"safety")
        return shellSection(context, u"SafetyPage"_s, key, narrow);
    if (key == u"news")
        return shellSection(context, u"NewsPage"_s, key, narrow);
    if (storeSections().contains(key)) {
        QWidget *store = sectionSlot(context, u"StorePage"_s, key);
        // All store keys share the "StorePage" slot, so this property carries which of them was
        // asked for.
        store->setProperty("section", key);
        return store;
    }
    if (key == u"voice")
        return voiceSettingsView(context);
    if (key == u"activity")
        return new RegisteredGames(context);
    if (key == u"usage")
        return new UsageSettings(context);
    // Goes straight to the slot without asking the registry, in step with
    // settingsSectionUnbuilt(), which names this key too.
    if (key == u"admin")
        return sectionSlot(context, u"AdminPage"_s, key);
    if (key == u"myAccount")
        return accountSettingsView(context);
    if (key == u"connections")
        return new ConnectionSettings(context);
    if (key == u"age_verification")
        return new AgeVerificationPage(context);
    if (key == u"liveStudio")
        return new LiveStudioRedirect(context);
    if (key == u"sessions")
        return sessionSettingsView(context);
    // From here on most views are bare content that needs the frame around it, unlike "voice" or
    // "myAccount" above, which are returned as they are.
    if (key == u"appearance")
        return sectionFrame(context, key, settingsSectionWidth, {appearanceSettingsView(context)});
    if (key == u"privacy")
        return sectionFrame(context, key, settingsSectionWidth, {privacySettingsView(context)});
    if (key == u"accessibility") {
        // A copy taken while the view is built, or an empty map without a state, so that the
        // lookups below need no check. Each switch takes its label's key first and then the
        // setting's name, which is also the name its starting value is read by: "reduceMotion",
        // then "reduce_motion".
        const JsonMap settings = state ? state->settings().settings() : JsonMap{};
        return sectionFrame(context, key, settingsSectionWidth,
                            {sectionCard(context, {settingsSwitch(context, u"reduceMotion"_s, u"reduce_motion"_s,
                                                                  settings[u"reduce_motion"].isTrue()),
                                                   settingsSwitch(context, u"highContrast"_s, u"high_contrast"_s,
                                                                  settings[u"high_contrast"].isTrue()),
                                                   fontSizeControl(context)})});
    }
    if (key == u"notifications")
        return sectionFrame(context, key, settingsSectionWidth, {notificationSettingsView(context)});
    if (key == u"appBehavior")
        return sectionFrame(context, key, settingsSectionWidth, {appBehaviorSettingsView(context)});
    if (key == u"streamer")
        return sectionFrame(
            context, key, settingsSectionWidth,
            {sectionCard(context, {settingsSwitch(context, u"streamer"_s, u"streamer_mode"_s,
                                                  state && state->settings().streamer(), u"streamerHint"_s)})});
    if (key == u"language")
        return sectionFrame(context, key, settingsSectionWidth, {languageCard(context)});
    if (key == u"keybinds")
        return sectionFrame(context, key, settingsSectionWidth, {keybindSettingsView(context)});
    if (key == u"about")
        return aboutPanel(context, narrow);
    return emptySection(context, key);
}

} // namespace

QList<LanguageChoice> languageChoices(PlimorContext &context)
{
    QList<LanguageChoice> choices{{u"auto"_s, u"automatic"_s, true},
                                  {u"en"_s, u"english"_s, true},
                                  {u"pt"_s, u"portuguese"_s, true},
                                  {u"ja"_s, u"japanese"_s, true}};
    PlimorState *state = context.app();
    I18nCentral *packs = state ? state->texts().languagePacks() : nullptr;
    if (!packs)
        return choices;
    // Codes are compared exactly, and the list is searched again for each pack. A pack "pt" takes
    // over the third entry in place, with its own name and `translated` false; a pack "pt-BR"
    // matches nothing and goes to the end. If two packs share a code, the later one's name stays.
    for (const IdiomaOferecido &offered : packs->disponiveis()) {
        auto known = std::find_if(choices.begin(), choices.end(),
                                  [&offered](const LanguageChoice &choice) { return choice.code == offered.codigo; });
        if (known != choices.end())
            *known = {offered.codigo, offered.nome, false};
        else
            choices.append({offered.codigo, offered.nome, false});
    }
    return choices;
}

bool settingsSectionUnbuilt(const QString &key)
{
    // Has to agree with the branches of sectionView() that return sectionSlot() directly. Pages
    // from shellSection() don't count, even when no maker is registered and they end as a slot.
    return storeSections().contains(key) || key == u"admin";
}

QWidget *settingsContent(PlimorContext &context, const QString &key, bool narrow)
{
    QWidget *content = sectionView(context, key, narrow);
    // The mark goes on the section's own widget, not on the wrapper returned below, so code that
    // looks for it has to search inside the wrapper.
    content->setProperty("settingsSection", key);
    return observedSection(context, key, content);
}

} // namespace plimor
