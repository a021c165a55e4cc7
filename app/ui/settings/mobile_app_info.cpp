#include "ui/settings/mobile_app_info.h"

#include "core/async/async.h"
#include "core/build_constants.h"
#include "core/json/readers.h"
#include "core/version/client_version.h"
#include "state/plimor_state.h"
#include "state/settings/settings_state.h"
#include "state/state_services.h"
#include "state/state_texts.h"
#include "ui/kit/brand/brand.h"
#include "ui/kit/controls/action_runner.h"
#include "ui/kit/controls/glyph_view.h"
#include "ui/kit/controls/p_text_button.h"
#include "ui/kit/controls/plain_label.h"
#include "ui/kit/controls/route_icon.h"
#include "ui/kit/controls/scroll_bars.h"
#include "ui/kit/images/qr_code_view.h"
#include "ui/kit/layout/layouting.h"
#include "ui/kit/phone/mobile_controls.h"
#include "ui/kit/phone/mobile_group.h"
#include "ui/kit/phone/mobile_marks.h"
#include "ui/kit/phone/mobile_sheet.h"
#include "ui/kit/slots/shell_slot.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/kit/theme/plimor_surfaces.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QScrollArea>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace plimor {

namespace {

constexpr char32_t mobileInfoLinkGlyph = 59694;
constexpr char32_t mobileInfoCopyGlyph = 59668;
constexpr char32_t mobileInfoDesktopGlyph = 59698;
constexpr char32_t mobileInfoPhoneGlyph = 59705;
constexpr int downloadQrSide = 180;

// A white rounded card: the code reads on a dark page too.
class DownloadCard : public QWidget {
protected:
    void paintEvent(QPaintEvent *) override
    {
        // Without a pen the fill alone makes the edge. The corners beyond the radius of 16 stay
        // unpainted, so the page behind shows through them.
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Qt::white);
        painter.drawRoundedRect(rect(), 16, 16);
    }
};

// English stands in while there is no app state, so the links and texts can still be picked by
// language.
QString mobileInfoLanguage(PlimorContext &context)
{
    PlimorState *state = context.app();
    return state ? state->texts().language() : u"en"_s;
}

// An id that is not listed, such as "terms" or "appWebsite", falls through to the link glyph, so a
// document the service adds later still gets an icon.
char32_t informationGlyph(const QString &id)
{
    if (id == u"privacy")
        return routeIcon(u"privacy"_s).codePoint;
    if (id == u"guidelines" || id == u"safety" || id == u"minors" || id == u"moderation")
        return routeIcon(u"safety"_s).codePoint;
    if (id == u"help" || id == u"news")
        return routeIcon(id).codePoint;
    return mobileInfoLinkGlyph;
}

// Only the platform is filled in, the other fields keep their defaults. The rows thus stand in
// their places before the real list arrives.
QList<PublicAppRelease> placeholderReleases()
{
    QList<PublicAppRelease> releases;
    for (const QString &platform : {u"windows"_s, u"android"_s, u"ios"_s}) {
        PublicAppRelease release;
        release.platform = platform;
        releases.append(release);
    }
    return releases;
}

} // namespace

MobileAppInfoPage::MobileAppInfoPage(PlimorContext &context, QWidget *parent) : QWidget(parent), _context(context)
{
    setObjectName(u"MobileAppInfoPage"_s);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // A language change only draws the page again: rebuild() asks the stored information for its
    // texts by language, so nothing is fetched a second time.
    context.watchLanguage(this, [this] { rebuild(); });
    // Needs the layout set above, because load() calls rebuild() before it starts fetching, and
    // rebuild() adds the body to that layout.
    load();
}

// Loads that are still waiting hold their own share of this flag. It outlives the page, and they
// read false from it instead of touching destroyed members.
MobileAppInfoPage::~MobileAppInfoPage()
{
    *_alive = false;
}

// The same for every call in one build, so showDownload() can compare an address with it to tell
// this page from a platform's own link.
QString MobileAppInfoPage::downloadPage()
{
    return u"https://"_s + build::webHost + u"/download/"_s;
}

void MobileAppInfoPage::load()
{
    // Raising the number first makes earlier loads stale. If load 1 still waits when a retry
    // starts load 2, it comes back holding 1 against a current 2 and drops its result.
    const qint64 generation = ++_generation;
    _releases.reset();
    _information.reset();
    // Shows the placeholders and the progress bar at once, since both results have just been
    // reset.
    rebuild();
    runInBackground(loadReleases(generation), u"app releases"_s);
    runInBackground(loadInformation(generation), u"app information"_s);
}

QCoro::Task<> MobileAppInfoPage::loadReleases(qint64 generation)
{
    // Copied into the coroutine's own frame before the wait, as the member `_alive` cannot be read
    // once the page is gone.
    const std::shared_ptr<bool> alive = _alive;
    PlimorState *state = _context.app();
    AppReleasesRepository repository(channel, state ? *state->services().clock : Clock::instance());
    if (state)
        repository.origin = state->services().publicOrigin;
    QList<PublicAppRelease> releases = co_await repository.load();
    // The flag has to be tested first: `_generation` is a member, and reading it is valid only
    // while the page lives.
    if (!*alive || generation != _generation)
        co_return;
    _releases = std::move(releases);
    rebuild();
}

// Runs beside loadReleases() under the same two guards. Either may finish first, and rebuild()
// copes with one result still lacking.
QCoro::Task<> MobileAppInfoPage::loadInformation(qint64 generation)
{
    const std::shared_ptr<bool> alive = _alive;
    PlimorState *state = _context.app();
    PublicAppInformationRepository repository(state ? *state->services().clock : Clock::instance());
    if (state)
        repository.origin = state->services().publicOrigin;
    PublicAppInformation information = co_await repository.load();
    if (!*alive || generation != _generation)
        co_return;
    _information = std::move(information);
    rebuild();
}

// Tag, tint, subtitle and tap all follow from the platform, the channel and the release. A direct
// platform, which is Windows or else Android in the site channel, opens the general download page;
// any other opens its own url, and only when it has one and is past "coming soon".
QWidget *MobileAppInfoPage::platformRow(const PublicAppRelease &release)
{
    const QString &platform = release.platform;
    const bool direct = platform == u"windows" || (platform == u"android" && channel == u"site");
    // This title stays for each platform not named below, so a new platform id needs a branch of
    // its own here.
    QString title = u"iPhone / iPad"_s;
    if (platform == u"windows")
        title = u"Windows"_s;
    else if (platform == u"android")
        title = channel == u"site" ? u"Android"_s : u"Google Play"_s;
    PublicReleaseState state = release.state;
    // A store release without a url cannot be opened, so it counts as coming soon whatever its
    // state says: ios marked available with an empty url gets the coming soon tag, no subtitle and
    // no tap. Direct platforms keep their state, since their tap does not use the url.
    if (platform == u"ios" || (platform == u"android" && channel != u"site"))
        state = release.url.isEmpty() ? PublicReleaseState::comingSoon : release.state;

    QString tagKey = u"mobileComingSoon"_s;
    QColor tint = _context.colors().onSurfaceVariant;
    if (state == PublicReleaseState::available) {
        tagKey = u"mobileAvailable"_s;
        tint = _context.surfaces().success;
    } else if (state == PublicReleaseState::internalTest) {
        tagKey = u"mobileInternalTest"_s;
        tint = QColor::fromRgba(0xFFEFFF91);
    }
    MobileGroupRow::Options options;
    if (state != PublicReleaseState::comingSoon)
        options.subtitle = release.versionLabel();
    // Windows keeps one glyph colour in every state, while the other platforms' glyph shares the
    // tint of the tag.
    const QColor glyphBack = platform == u"windows" ? QColor::fromRgba(0xFF8CE9E0) : tint;
    options.leading =
        new GlyphView(PGlyph::fill(platform == u"windows" ? mobileInfoDesktopGlyph : mobileInfoPhoneGlyph), 24,
                      mobileColorInk(_context, glyphBack));
    options.trailing = new MobileColorTag(_context, _context.t(tagKey), tint);
    QPointer<MobileAppInfoPage> self(this);
    // No url is passed here, which makes showDownload() fall back to the download page.
    if (direct)
        options.onTap = [self, title] {
            if (self)
                runInBackground(self->showDownload(title), u"download sheet"_s);
        };
    else if (state != PublicReleaseState::comingSoon && !release.url.isEmpty())
        options.onTap = [self, title, url = release.url] {
            if (self)
                runInBackground(self->showDownload(title, url), u"download sheet"_s);
        };
    auto *row = new MobileGroupRow(_context, title, options);
    row->setObjectName(u"app-platform-"_s + platform);
    row->setAccessibleName(title);
    return row;
}

// The arguments are taken by value because the coroutine outlasts the tap: rebuild() can retire
// the row, and the texts its handler holds, while the sheet is still open.
QCoro::Task<> MobileAppInfoPage::showDownload(QString title, std::optional<QString> url)
{
    const QString address = url.value_or(downloadPage());
    // Decided by the address and not by whether a url was passed, so a release that links to the
    // download page gets that page's hint too.
    const bool downloadHint = address == downloadPage();
    PlimorContext *plimor = &_context;
    // A named builder: g++ 12 destroys a temporary lambda of a co_await
    // expression twice, with the texts it holds.
    const MobileSheetBuilder builder = [address, downloadHint](PlimorContext &context, QScrollArea *) -> QWidget * {
        const PlimorTheme &theme = context.theme();
        auto *content = new QWidget;
        content->setObjectName(u"app-download-sheet"_s);
        auto *column = new QVBoxLayout(content);
        column->setContentsMargins(20, 8, 20, 20);
        column->setSpacing(12);
        auto *card = new DownloadCard;
        auto *code = new QrCodeView(downloadQrSide);
        code->setObjectName(u"app-download-qr"_s);
        code->setText(address);
        code->setQuietZone(2);
        code->setAccessibleName(address);
        // Leaves 16 of the card's white on each side of the code, on top of the code's own quiet
        // zone.
        layout::Column{code}.padding(16).attachTo(card);
        column->addWidget(card, 0, Qt::AlignHCenter);
        QLabel *hint = plainLabel(context, context.t(downloadHint ? u"mobileDownloadPageHint"_s : u"scanQr"_s),
                                  theme.text.bodyMedium, context.colors().onSurfaceVariant);
        hint->setAlignment(Qt::AlignCenter);
        hint->setObjectName(u"app-download-hint"_s);
        column->addWidget(hint);
        QLabel *link = plainLabel(context, address, theme.text.bodySmall, context.colors().onSurface);
        link->setObjectName(u"app-download-url"_s);
        link->setAlignment(Qt::AlignCenter);
        link->setTextInteractionFlags(Qt::TextSelectableByMouse);
        column->addWidget(link);
        // The handlers hold their own copy of the address, as the buttons live on after this
        // builder has returned.
        auto *copy = new MobileCompactButton(context, PGlyph::line(mobileInfoCopyGlyph), u"copyLink"_s, [address] {
            if (QClipboard *clipboard = QGuiApplication::clipboard())
                clipboard->setText(address);
        });
        copy->setObjectName(u"app-download-copy"_s);
        PlimorContext *where = &context;
        // The link is opened on behalf of the sheet's content, not of the page. Once the sheet is
        // gone the guard is null and the handler does nothing.
        QPointer<QWidget> guard(content);
        auto *open = new PTextButton(context, u"openLink"_s, [guard, where, address] {
            PlimorState *state = where->app();
            if (guard && state)
                runInBackground(
                    perform(guard.data(), where,
                            [state, address]() -> QCoro::Task<> { co_await state->settings().openExternal(address); }),
                    u"download link"_s);
        });
        open->setObjectName(u"app-download-open"_s);
        auto *buttons = new QHBoxLayout;
        buttons->setSpacing(12);
        buttons->addStretch(1);
        buttons->addWidget(copy);
        buttons->addWidget(open);
        buttons->addStretch(1);
        column->addLayout(buttons);
        column->addStretch(1);
        // The code and its links make a short sheet, not one with a blank
        // band under them.
        fitSheetToContent(content);
        return content;
    };
    // This pointer and `builder` live in the coroutine's frame, so they stay valid until the sheet
    // has closed.
    const QPointer<QWidget> owner(this);
    co_await showMobileSheet(owner, plimor, builder, title, 0.65);
}

// `id` serves as the label key when no title is given, and also picks the glyph and the object
// name. A title from the service is shown as it stands.
QWidget *MobileAppInfoPage::informationLink(const QString &id, const QString &url, const QString &title)
{
    const QString label = title.isEmpty() ? _context.t(id) : title;
    MobileGroupRow::Options options;
    options.icon = PGlyph::line(informationGlyph(id));
    options.trailing = new GlyphView(PGlyph::line(mobileInfoLinkGlyph), 18, _context.colors().onSurfaceVariant);
    PlimorContext *context = &_context;
    QPointer<MobileAppInfoPage> self(this);
    // The app state is looked up at the tap and not when the row is built; without it the tap does
    // nothing.
    options.onTap = [self, context, url] {
        PlimorState *state = context->app();
        if (self && state)
            runInBackground(perform(self.data(), context,
                                    [state, url]() -> QCoro::Task<> { co_await state->settings().openExternal(url); }),
                            u"information link"_s);
    };
    auto *row = new MobileGroupRow(_context, label, options);
    row->setObjectName(u"app-info-link-"_s + id);
    row->setAccessibleName(label);
    return row;
}

// Runs at the start of a load, at each arrival and at each language change. Everything is made
// anew, so whatever only the widgets hold, such as the scroll position or the unfolded product
// text, starts afresh each time.
void MobileAppInfoPage::rebuild()
{
    // The old body can hold the very button whose tap led here, as the retry button calls load().
    // It is therefore handed to retireWidget() and not deleted on the spot.
    if (_body)
        retireWidget(_body);
    const PlimorTheme &theme = _context.theme();
    const QString language = mobileInfoLanguage(_context);
    auto *scroll = new QScrollArea;
    scroll->setObjectName(u"mobile-app-info"_s);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    themeScrollBars(scroll, _context);
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(16, 16, 16, 24);
    column->setSpacing(16);

    auto *name = plainLabel(_context, u"Plimor"_s, theme.text.titleLarge, _context.colors().onSurface);
    auto *version = plainLabel(_context, _context.t(u"version"_s) + u' ' + builtInRelease().label(),
                               theme.text.bodySmall, _context.colors().onSurfaceVariant);
    version->setObjectName(u"app-info-version"_s);
    auto *header = new QHBoxLayout;
    header->setSpacing(12);
    header->addWidget(new Brand(_context, 48, true));
    auto *names = new QVBoxLayout;
    names->addWidget(name);
    names->addWidget(version);
    header->addLayout(names, 1);
    column->addLayout(header);

    QList<QWidget *> rows;
    // Only a list that has not arrived is replaced by the placeholders. One that arrived empty
    // counts as a value and gives no rows.
    for (const PublicAppRelease &release : _releases.value_or(placeholderReleases())) {
        if (release.platform == u"android" && (channel == u"appstore" || channel == u"ios"))
            continue;
        rows.append(platformRow(release));
    }
    column->addWidget(new MobileGroup(_context, rows, _context.t(u"mobileDownloadPlimor"_s)));

    const PublicAppInformation information = _information.value_or(PublicAppInformation());
    if (!_information) {
        auto *bar = new QProgressBar;
        bar->setObjectName(u"app-info-loading"_s);
        bar->setTextVisible(false);
        bar->setFixedHeight(3);
        // Qt draws a range of 0 to 0 as a moving busy bar. With animations off, 0 to 1 gives a
        // still one.
        bar->setRange(0, _context.animationsDisabled() ? 1 : 0);
        column->addWidget(bar);
    }
    const JsonMap site = information.site(language);
    if (!site.isEmpty()) {
        auto *details = new QWidget;
        details->setObjectName(u"app-info-site-text"_s);
        auto *lines = new QVBoxLayout(details);
        lines->setContentsMargins(16, 0, 16, 12);
        lines->setSpacing(8);
        // Empty parts add no label: the intro, passed without a title, makes one label, and a
        // feature with both name and text makes two.
        const auto add = [&](const QString &title, const QString &text) {
            if (!title.isEmpty())
                lines->addWidget(plainLabel(_context, title, theme.text.titleMedium, _context.colors().onSurface));
            if (!text.isEmpty())
                lines->addWidget(plainLabel(_context, text, theme.text.bodyMedium, _context.colors().onSurfaceVariant));
        };
        add(QString(), string(site.value(u"intro")));
        for (const Json &entry : objects(site.value(u"features")))
            add(string(object(entry).value(u"name")), string(object(entry).value(u"text")));
        const JsonMap safety = object(site.value(u"safety"));
        if (!safety.isEmpty())
            add(string(safety.value(u"title")), string(safety.value(u"text")));
        // An explicit hide() also keeps Qt from showing the text along with its parent, so the
        // section starts folded until the slogan row is tapped.
        details->hide();
        MobileGroupRow::Options options;
        options.icon = PGlyph::line(routeIcon(u"about"_s).codePoint);
        QPointer<QWidget> shown(details);
        options.onTap = [shown] {
            if (shown)
                shown->setVisible(!shown->isVisible());
        };
        auto *expand = new MobileGroupRow(_context, string(site.value(u"slogan")), options);
        expand->setObjectName(u"app-info-site-details"_s);
        auto *holder = new QWidget;
        layout::Column{expand, details}.attachTo(holder);
        column->addWidget(new MobileGroup(_context, {holder}, string(site.value(u"title"))));
    }

    QList<QWidget *> links;
    const QList<JsonMap> listed = information.links(language);
    // The service's links replace the built-in pair as a whole. Ids other than site, news and help
    // are skipped, even if that leaves no link from the list.
    if (!listed.isEmpty()) {
        for (const JsonMap &link : listed) {
            const QString id = string(link.value(u"id"));
            // The id doubles as the label key, so "site" is swapped for the key of its text.
            if (id == u"site" || id == u"news" || id == u"help")
                links.append(informationLink(id == u"site" ? u"appWebsite"_s : id, string(link.value(u"url"))));
        }
    } else {
        const QMap<QString, QString> fixed = PublicAppLinks::information(language);
        links.append(informationLink(u"help"_s, fixed.value(u"help"_s)));
        links.append(informationLink(u"news"_s, fixed.value(u"news"_s)));
    }
    const QList<JsonMap> legal = information.legal(language);
    // Documents from the service bring their own titles; the three built-in ones pass none and are
    // labelled by their id.
    if (!legal.isEmpty()) {
        for (const JsonMap &document : legal)
            links.append(informationLink(string(document.value(u"id")), string(document.value(u"url")),
                                         string(document.value(u"title"))));
    } else {
        for (const QString &document : {u"terms"_s, u"privacy"_s, u"guidelines"_s})
            links.append(informationLink(document, PublicAppLinks::legal(language, document)));
    }
    column->addWidget(new MobileGroup(_context, links, _context.t(u"mobileInformation"_s)));

    // While a load runs `_information` is empty, so the button goes away as soon as a tap on it
    // starts the next one. It returns only if that result is marked as a fallback again.
    if (_information && _information->fallback) {
        QPointer<MobileAppInfoPage> self(this);
        auto *retry = new PTextButton(_context, u"appRetry"_s, [self] {
            if (self)
                self->load();
        });
        retry->setObjectName(u"app-info-retry"_s);
        column->addWidget(retry, 0, Qt::AlignHCenter);
    }
    column->addStretch(1);
    scroll->setWidget(content);
    _body = scroll;
    layout()->addWidget(scroll);
}

} // namespace plimor
