/*
 * Shows where to get the app, what it is, and its links and policies, from two public JSON files
 * beside the texts built in. `load()` fetches both files into `_stores` and `_information`, and
 * `rebuild()` draws the whole page from those and the `_loading` and `_failed` flags, so the page
 * is complete in layout before an answer arrives. Addresses from the files pass `webUrl()` before
 * they become a row or a card. The store cards draw their address with `AppQrCode`, which paints
 * the code itself to leave room for the symbol in the middle.
 */
#include "ui/settings/app_info.h"

#include "core/async/async.h"
#include "core/json/readers.h"
#include "data/public/app_releases.h"
#include "data/public/public_app_info.h"
#include "state/plimor_state.h"
#include "state/settings/settings_state.h"
#include "state/state_services.h"
#include "state/state_texts.h"
#include "ui/kit/brand/brand.h"
#include "ui/kit/controls/action_runner.h"
#include "ui/kit/controls/glyph_view.h"
#include "ui/kit/controls/p_text_button.h"
#include "ui/kit/controls/plain_label.h"
#include "ui/kit/controls/plimor_tile.h"
#include "ui/kit/controls/route_icon.h"
#include "ui/kit/controls/scroll_bars.h"
#include "ui/kit/images/qr_code_view.h"
#include "ui/kit/layout/layouting.h"
#include "ui/kit/slots/shell_slot.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/kit/theme/plimor_surfaces.h"
#include "ui/support/feedback_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QScrollArea>
#include <QUrl>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace plimor {

namespace {

constexpr char32_t appLinkGlyph = 59694;
constexpr int appQrSide = 148;
// Used by the constructor, which places the symbol, and by `paintEvent()`, which clears the
// modules under it. With the 3 pixel rim on each side the cleared square is 28 wide.
constexpr int appSymbolSide = 22;

// Turns a JSON list into plain maps, so the page can loop over features, links and documents
// without checking each entry's kind.
QList<JsonMap> appMaps(const Json &value)
{
    QList<JsonMap> maps;
    for (const Json &entry : objects(value))
        maps.append(object(entry));
    return maps;
}

// The address both files are loaded from: the one the services name, or the built-in web host when
// there is no state.
QString origin(PlimorContext &context)
{
    PlimorState *state = context.app();
    return state ? state->services().publicOrigin : u"https://"_s + build::webHost;
}

// The language that picks a branch inside the information file, which may differ from the
// interface's own; English is asked for when there is no state.
QString sectionLanguage(PlimorContext &context)
{
    PlimorState *state = context.app();
    return informationLanguage(state ? state->texts().language() : u"en"_s);
}

// The key of a public link by its id.
QString linkLabelKey(const QString &id)
{
    if (id == u"news")
        return u"news"_s;
    if (id == u"help")
        return u"help"_s;
    if (id == u"download")
        return u"appDownload"_s;
    // An id not known here still gets a label, so a link newly added to the file shows as the
    // website.
    return u"appWebsite"_s;
}

// Serves both the links and the policies, whose ids share one space. Four policy ids use the
// safety icon, and an unknown id falls back to the plain link glyph.
char32_t linkGlyphOf(const QString &id)
{
    if (id == u"help" || id == u"news")
        return routeIcon(id).codePoint;
    if (id == u"privacy")
        return routeIcon(u"privacy"_s).codePoint;
    if (id == u"guidelines" || id == u"safety" || id == u"minors" || id == u"moderation")
        return routeIcon(u"safety"_s).codePoint;
    return appLinkGlyph;
}

} // namespace

// --- QR code ---------------------------------------------------------------

AppQrCode::AppQrCode(PlimorContext &context, QString url, int side, QWidget *parent)
    : QWidget(parent),
      _url(std::move(url)),
      _modules(qrModules(_url, QrCorrection::high))
{
    // `_modules` is computed from `_url`, not from the parameter, which has been moved from by
    // then. Members are initialised in the order of their declaration, so `_url` has to stay
    // declared before `_modules`.
    setObjectName(u"app-qr"_s);
    setFixedSize(side, side);
    setAccessibleName(_url);
    // The product symbol sits on a white square over the code's middle,
    // which level H may lose and still read.
    auto *symbol = new Brand(context, appSymbolSide, true, this);
    // Centred by hand as no layout holds it: with a side of 148 it sits at (148 - 22) / 2 = 63 on
    // both axes.
    symbol->move((side - appSymbolSide) / 2, (side - appSymbolSide) / 2);
}

// Paints in layers: white ground, round dots for the data, the three eyes, then the white square
// for the symbol. The symbol is a child widget, so Qt paints it after this, on top.
void AppQrCode::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(rect(), Qt::white);
    // Text that gave no code leaves a plain white square; going on would compute sizes from a
    // count of zero.
    if (_modules.isNull())
        return;
    const int count = _modules.width();
    const int quiet = 2;
    // Two empty modules stand on each side, so a code of 41 modules spreads over 45: at 148 pixels
    // a module is about 3.29 wide. The size stays fractional; rounding it down to 3 would leave
    // the code 13 pixels short.
    const qreal module = qreal(width()) / (count + 2 * quiet);
    const auto dark = [this, count](int x, int y) {
        return x >= 0 && y >= 0 && x < count && y < count && qGray(_modules.pixel(x, y)) < 128;
    };
    // The three finder eyes: a ring of 7 modules and a dot of 3.
    const QList<QPoint> eyes{{0, 0}, {count - 7, 0}, {0, count - 7}};
    // Each eye is a 7 by 7 block, the far edge excluded: in a code of 41 modules the right one
    // covers columns 34 to 40. These modules are skipped as dots because the eyes are drawn as
    // whole shapes below.
    const auto inEye = [&eyes](int x, int y) {
        for (const QPoint &eye : eyes)
            if (x >= eye.x() && x < eye.x() + 7 && y >= eye.y() && y < eye.y() + 7)
                return true;
        return false;
    };
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::black);
    const qreal centre = count / 2.0;
    // Half the symbol's square, counted in modules. For 41 modules it is 28 / 3.29 / 2, about
    // 4.26, around a centre of 20.5: column 16 has its middle 4 away and is cleared, column 15 is
    // 5 away and is drawn. That drops 9 by 9 modules of 1681, under 5 percent. A larger symbol
    // eats into what error correction can restore.
    const qreal clear = (appSymbolSide + 6) / module / 2.0;
    for (int y = 0; y < count; ++y)
        for (int x = 0; x < count; ++x) {
            if (!dark(x, y) || inEye(x, y))
                continue;
            if (qAbs(x + 0.5 - centre) < clear && qAbs(y + 0.5 - centre) < clear)
                continue;
            // A dot fills 84 percent of its module with 8 percent free on each side, so neighbours
            // stay apart while their middles, where a reader samples, are dark.
            painter.drawEllipse(QRectF((x + quiet) * module + module * 0.08, (y + quiet) * module + module * 0.08,
                                       module * 0.84, module * 0.84));
        }
    for (const QPoint &eye : eyes) {
        const QRectF outer((eye.x() + quiet) * module, (eye.y() + quiet) * module, 7 * module, 7 * module);
        QPainterPath ring;
        ring.addRoundedRect(outer, 2.2 * module, 2.2 * module);
        // The hole is cut out of the ring, not painted white over it. Insets of one and two
        // modules give a ring 7 across, a hole of 5 and a dot of 3, the proportions scanners look
        // for.
        QPainterPath hole;
        hole.addRoundedRect(outer.adjusted(module, module, -module, -module), 1.5 * module, 1.5 * module);
        painter.drawPath(ring.subtracted(hole));
        painter.drawRoundedRect(outer.adjusted(2 * module, 2 * module, -2 * module, -2 * module), module, module);
    }
    // The same 28 pixels `clear` was computed from; the two must change together. At a side of 148
    // it runs from 60 to 88, a rim of 3 around the symbol at 63 to 85.
    const QRectF square(width() / 2.0 - appSymbolSide / 2.0 - 3, height() / 2.0 - appSymbolSide / 2.0 - 3,
                        appSymbolSide + 6, appSymbolSide + 6);
    painter.setBrush(Qt::white);
    painter.drawRoundedRect(square, 4, 4);
}

// --- Page ------------------------------------------------------------------

AppInfoPage::AppInfoPage(PlimorContext &context, QWidget *parent) : QWidget(parent), _context(context)
{
    setObjectName(u"AppInfoPage"_s);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // Needs the layout set above, since `rebuild()` adds the body through it.
    rebuild();
    // The information file holds its languages side by side, so a change of language redraws from
    // what is loaded and asks the network for nothing.
    context.watchLanguage(this, [this] { rebuild(); });
    runInBackground(load(), u"app information"_s);
}

// Tells a `load()` still waiting that the page is gone. The flag is shared, so the coroutine can
// read it after the members are destroyed.
AppInfoPage::~AppInfoPage()
{
    *_alive = false;
}

// Passes an http or https address with a host, trimmed, and answers empty for the rest: a value
// that is not text, another scheme such as `mailto`, or a malformed address. Callers take empty as
// no link.
QString AppInfoPage::webUrl(const Json &value)
{
    if (!value.isText())
        return QString();
    const QString text = value.toText().trimmed();
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || (url.scheme() != u"https" && url.scheme() != u"http") || url.host().isEmpty())
        return QString();
    // Returns the text as the file wrote it and not Qt's rendering of the parsed address, so the
    // label, the QR code and the opened link all agree.
    return text;
}

// Fetches both files and redraws twice: at the start for the progress bar, at the end for the
// answer. Clearing `_failed` at the start also takes the retry button away while it runs.
QCoro::Task<> AppInfoPage::load()
{
    // Copied into the coroutine before the first wait; reading `_alive` through the page
    // afterwards would touch a destroyed object.
    const std::shared_ptr<bool> alive = _alive;
    _loading = true;
    _failed = false;
    rebuild();
    // Made on the first load and kept for a retry.
    if (!_client)
        _client = detail::makePublicFilesClient();
    PlimorState *state = _context.app();
    Clock *clock = state ? state->services().clock : &Clock::instance();
    const QString base = origin(_context);
    QNetworkAccessManager *client = _client.get();
    // Both at once, the store file first.
    QCoro::Task<std::optional<JsonMap>> stores =
        detail::loadPublicObject(client, QUrl(base + u"/app/lojas.json"_s), clock);
    QCoro::Task<std::optional<JsonMap>> information =
        detail::loadPublicObject(client, QUrl(base + u"/app/info.json"_s), clock);
    // QCoro tasks start running when they are created, so both requests are already under way
    // here. Awaiting them in turn costs the time of the slower one, not the sum.
    const std::optional<JsonMap> storeFile = co_await std::move(stores);
    const std::optional<JsonMap> informationFile = co_await std::move(information);
    // Has to come before a member is touched, since the page may have closed during either wait.
    if (!*alive)
        co_return;
    // One missing file is enough to offer a retry, but the other is still used: with the store
    // file there and the information missing, the cards fill and the sections below keep just
    // their headings.
    _failed = !storeFile || !informationFile;
    _stores = storeFile.value_or(JsonMap());
    _information = informationFile.value_or(JsonMap());
    _loading = false;
    rebuild();
}

// A tile for one address, used by the links and the policies. The file's id goes into the object
// name, so `news` becomes `app-link-news`.
QWidget *AppInfoPage::linkRow(const QString &id, const QString &label, const QString &url, char32_t glyph)
{
    PlimorContext *context = &_context;
    QPointer<AppInfoPage> self(this);
    PlimorTile::Options options;
    options.leading = new GlyphView(PGlyph::line(glyph), 20, _context.colors().onSurfaceVariant);
    options.trailing = new GlyphView(PGlyph::line(appLinkGlyph), 18, _context.colors().onSurfaceVariant);
    options.dense = true;
    options.onTap = [self, context, url] {
        // The state is looked up at the tap and not when the row is built, and the page is checked
        // because it parents the action.
        PlimorState *state = context->app();
        if (!self || !state)
            return;
        // Only https opens; an http address stays listed and does nothing.
        runInBackground(perform(self.data(), context,
                                [state, url]() -> QCoro::Task<> { co_await state->settings().openExternal(url); }),
                        u"app information link"_s);
    };
    auto *tile = new PlimorTile(_context, label, options);
    tile->setObjectName(u"app-link-"_s + id);
    tile->setAccessibleName(label);
    return tile;
}

// One platform's card. An empty `url` is how `rebuild()` says there is no store page yet: the card
// then says so and has no code or button. `id` only goes into the object names.
QWidget *AppInfoPage::storeCard(const QString &platform, const QString &store, const QString &url,
                                const QString &openKey, const QString &id)
{
    const PlimorTheme &theme = _context.theme();
    auto *card = new QWidget;
    card->setObjectName(u"app-store-"_s + id);
    card->setAutoFillBackground(true);
    QPalette fill = card->palette();
    fill.setColor(QPalette::Window, _context.surfaces().card);
    card->setPalette(fill);
    auto *column = new QVBoxLayout(card);
    column->setContentsMargins(18, 18, 18, 18);
    column->setSpacing(10);
    column->addWidget(
        plainLabel(_context, platform + u" · "_s + store, theme.text.titleMedium, _context.colors().onSurface));
    if (url.isEmpty()) {
        QLabel *soon = plainLabel(_context, _context.t(u"appComingSoon"_s), theme.text.bodyMedium,
                                  _context.colors().onSurfaceVariant);
        soon->setObjectName(u"app-soon-"_s + id);
        column->addWidget(soon);
        // Takes the spare height, so the short card keeps its text at the top beside a taller
        // neighbour with a QR code.
        column->addStretch(1);
        return card;
    }
    auto *code = new AppQrCode(_context, url, appQrSide);
    code->setObjectName(u"app-qr-"_s + id);
    column->addWidget(code, 0, Qt::AlignLeft);
    PlimorContext *context = &_context;
    QPointer<AppInfoPage> self(this);
    auto *open = new PTextButton(_context, openKey, [self, context, url] {
        PlimorState *state = context->app();
        if (!self || !state)
            return;
        runInBackground(perform(self.data(), context,
                                [state, url]() -> QCoro::Task<> { co_await state->settings().openExternal(url); }),
                        u"store page"_s);
    });
    open->setObjectName(u"app-open-"_s + id);
    column->addWidget(open, 0, Qt::AlignLeft);
    QLabel *address = plainLabel(_context, url, theme.text.bodySmall, _context.colors().onSurfaceVariant);
    address->setObjectName(u"app-url-"_s + id);
    // Selectable, so the address can be copied to another device as well as scanned.
    address->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(address);
    column->addStretch(1);
    return card;
}

// Draws the page anew from the members. It runs on construction, at both ends of `load()` and on a
// language change, so it must cope with both maps still empty.
void AppInfoPage::rebuild()
{
    // Null on the first call. Later calls may come from the retry button inside this body, so it
    // is retired rather than deleted during its own click.
    if (_body)
        retireWidget(_body);
    const PlimorTheme &theme = _context.theme();
    const QColor ink = _context.colors().onSurface;
    const QColor muted = _context.colors().onSurfaceVariant;
    const QString language = sectionLanguage(_context);

    auto *scroll = new QScrollArea;
    scroll->setObjectName(u"app-info"_s);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    themeScrollBars(scroll, _context);
    auto *content = new QWidget;
    content->setMaximumWidth(900);
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(32, 24, 32, 32);
    column->setSpacing(12);
    const auto heading = [&](const QString &text, const QString &name) {
        QLabel *label = plainLabel(_context, text, theme.text.titleLarge, ink);
        label->setObjectName(name);
        column->addWidget(label);
    };

    heading(_context.t(u"appDownload"_s), u"app-heading-download"_s);
    if (_loading) {
        auto *bar = new QProgressBar;
        bar->setObjectName(u"app-loading"_s);
        bar->setTextVisible(false);
        bar->setFixedHeight(3);
        // A range of 0 to 0 makes Qt show a moving busy bar; 0 to 1 gives a still one when
        // animations are off.
        bar->setRange(0, _context.animationsDisabled() ? 1 : 0);
        column->addWidget(bar);
    }
    // Only the app's own store pages, and a QR code only for those.
    const QString play = _stores.value(u"play_publico").isTrue()
                             ? officialStoreUrl(u"android"_s, Json(webUrl(_stores.value(u"play_url"))))
                             : QString();
    // Android has a switch of its own: without a true `play_publico` the address is ignored and
    // its card says coming soon. iOS depends on the address alone.
    const QString appStore = officialStoreUrl(u"ios"_s, Json(webUrl(_stores.value(u"app_store_url"))));
    auto *cards = new QHBoxLayout;
    cards->setSpacing(16);
    cards->addWidget(storeCard(u"Android"_s, u"Google Play"_s, play, u"appOpenPlay"_s, u"Android"_s), 1);
    cards->addWidget(storeCard(u"iOS"_s, u"App Store"_s, appStore, u"appOpenStore"_s, u"iOS"_s), 1);
    column->addLayout(cards);
    if (_failed) {
        QPointer<AppInfoPage> self(this);
        auto *retry = new PTextButton(_context, u"appRetry"_s, [self] {
            // The second check keeps two loads from running side by side and overwriting each
            // other's answer.
            if (self && !self->_loading)
                runInBackground(self->load(), u"app information"_s);
        });
        retry->setObjectName(u"app-retry"_s);
        retry->setEnabled(!_loading);
        column->addWidget(retry, 0, Qt::AlignLeft);
    }

    const JsonMap site = object(object(_information.value(u"site")).value(language));
    for (const auto &[key, style, name] : {std::tuple(u"title"_s, &theme.text.titleLarge, u"app-site-title"_s),
                                           std::tuple(u"slogan"_s, &theme.text.titleMedium, u"app-site-slogan"_s),
                                           std::tuple(u"intro"_s, &theme.text.bodyMedium, u"app-site-intro"_s)}) {
        // Texts the file leaves out are skipped, so no empty label takes up spacing in the column.
        const QString text = string(site.value(key));
        if (text.isEmpty())
            continue;
        QLabel *label = plainLabel(_context, text, *style, ink);
        label->setObjectName(name);
        column->addWidget(label);
    }
    for (const JsonMap &feature : appMaps(site.value(u"features"))) {
        PlimorTile::Options options;
        options.subtitle = string(feature.value(u"text"));
        options.dense = true;
        auto *tile = new PlimorTile(_context, string(feature.value(u"name")), options);
        tile->setObjectName(u"app-feature"_s);
        column->addWidget(tile);
    }
    const JsonMap safety = object(site.value(u"safety"));
    // The heading belongs to the block, so without a safety entry neither is drawn.
    if (!safety.isEmpty()) {
        heading(string(safety.value(u"title")), u"app-safety-title"_s);
        QLabel *text = plainLabel(_context, string(safety.value(u"text")), theme.text.bodyMedium, muted);
        text->setObjectName(u"app-safety-text"_s);
        column->addWidget(text);
    }

    heading(_context.t(u"appLinks"_s), u"app-heading-links"_s);
    for (const JsonMap &link : appMaps(object(_information.value(u"links")).value(language))) {
        // An entry without a usable address is dropped whole, since a row that leads nowhere would
        // be worse than none.
        const QString url = webUrl(link.value(u"url"));
        if (url.isEmpty())
            continue;
        const QString id = string(link.value(u"id"));
        column->addWidget(linkRow(id, _context.t(linkLabelKey(id)), url, linkGlyphOf(id)));
    }
    {
        PlimorContext *context = &_context;
        QPointer<AppInfoPage> self(this);
        PlimorTile::Options options;
        options.leading = new GlyphView(PGlyph::line(routeIcon(u"help"_s).codePoint), 20, muted);
        options.dense = true;
        // This row is built in and does not depend on the files, so feedback can be sent even when
        // loading failed.
        options.onTap = [self, context] {
            if (self)
                runInBackground(feedbackDialog(self.data(), context), u"feedback"_s);
        };
        auto *feedback = new PlimorTile(_context, _context.t(u"sendFeedback"_s), options);
        feedback->setObjectName(u"app-feedback"_s);
        column->addWidget(feedback);
    }
    heading(_context.t(u"appPolicies"_s), u"app-heading-policies"_s);
    for (const JsonMap &document : appMaps(object(_information.value(u"legal")).value(language))) {
        const QString url = webUrl(document.value(u"url"));
        if (url.isEmpty())
            continue;
        const QString id = string(document.value(u"id"));
        // A policy shows the title the file gives, unlike the links, whose labels are translated
        // from their ids.
        column->addWidget(linkRow(id, string(document.value(u"title")), url, linkGlyphOf(id)));
    }
    column->addStretch(1);

    auto *page = new QWidget;
    auto *centre = new QHBoxLayout(page);
    centre->setContentsMargins(0, 0, 0, 0);
    // Held to its widest, the column stands in the middle of the page; an
    // alignment across would give it only its hint's width, and its wrapped
    // texts less height than they need there.
    centre->addWidget(content, 1, Qt::AlignTop);
    // The scroll area takes ownership of the page here, so retiring `_body` later takes all that
    // was built above with it.
    scroll->setWidget(page);
    _body = scroll;
    layout()->addWidget(scroll);
}

} // namespace plimor
