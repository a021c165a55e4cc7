/*
 * Lays out and paints one home card, runs its action button, and opens the choice menu and
 * explanation text used with it. One geometry calculation, fed by item, media, width, compactness
 * and phone mode, drives the height estimate, the choice of child widgets and their placement, so
 * these agree. Construction picks the media and a dark context, then builds the children; a resize
 * only moves them unless the card crosses the wide threshold, which rebuilds them. A button press
 * goes to a free coroutine that records the click and then follows the type in the item's
 * call-to-action map. The menu helpers choose between an anchored popover and a mobile sheet.
 */
#include "ui/home/home_hero_art.h"

#include "core/json/readers.h"
#include "core/models/guild.h"
#include "state/navigation/deep_links.h"
#include "state/navigation/navigation_state.h"
#include "state/navigation/notifications_state.h"
#include "state/plimor_state.h"
#include "state/servers/guild_entry_state.h"
#include "state/servers/guilds_state.h"
#include "state/settings/settings_state.h"
#include "state/state_texts.h"
#include "ui/discovery/discovery_card.h"
#include "ui/home/home_feed_session.h"
#include "ui/home/pulse_views.h"
#include "ui/kit/controls/action_runner.h"
#include "ui/kit/controls/elided_line.h"
#include "ui/kit/controls/p_button.h"
#include "ui/kit/controls/plain_label.h"
#include "ui/kit/images/avatar.h"
#include "ui/kit/images/plimor_image.h"
#include "ui/kit/layout/anchored_menus.h"
#include "ui/kit/menus/anchored_menu_route.h"
#include "ui/kit/menus/p_menu_item.h"
#include "ui/kit/menus/p_menu_panel.h"
#include "ui/kit/phone/mobile_sheet.h"
#include "ui/kit/theme/plimor_context.h"

#include <QFontMetricsF>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace plimor {

using namespace Qt::StringLiterals;

namespace {

constexpr qreal artCornerRadius = 12;

PTextStyle artTitleStyle(const PlimorContext &context, qreal size)
{
    return context.theme().text.headlineSmall.withSize(size).withWeight(700);
}

// The height `lines` lines of `text` at most take in `width`.
qreal artMeasured(const PlimorContext &context, const PTextStyle &style, const QString &text, qreal width, int lines)
{
    // Width is floored at 1 and the box is made very tall, so wrapping alone sets the height. The
    // result is then capped by line spacing: with a spacing of 20, text wrapping to three lines
    // measures about 60 but counts as 40 when `lines` is 2.
    const QFont font = context.font(style);
    const QFontMetricsF metrics(font);
    const QRectF box = metrics.boundingRect(QRectF(0, 0, std::max<qreal>(width, 1), 1e6),
                                            Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, text);
    return std::min(box.height(), metrics.lineSpacing() * lines);
}

bool artReduceMotionOf(PlimorContext &context)
{
    return context.animationsDisabled();
}

// The scrims that keep the text readable over any art.
class artScrims : public QWidget {
public:
    artScrims(bool wide, QWidget *parent) : QWidget(parent), _wide(wide)
    {
        // The scrim covers the whole card, so without this it would take mouse events meant for
        // the card beneath it.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        QColor ink = QColor::fromRgba(hero::background);
        QLinearGradient across(0, 0, width(), 0);
        const auto at = [&](qreal opacity) {
            QColor colour = ink;
            colour.setAlphaF(opacity);
            return colour;
        };
        // Darkest at the left, where the text column sits. Wide cards fade almost to nothing at
        // the right; narrow ones keep 0.25 there, because their text reaches much further across.
        across.setColorAt(0, at(0.94));
        across.setColorAt(0.45, at(0.55));
        across.setColorAt(1, at(_wide ? 0.05 : 0.25));
        painter.fillRect(rect(), across);
        // The second gradient rises from the bottom edge and ends at mid height. Past its last
        // stop a Qt gradient repeats the end colour, here fully transparent, so the upper half is
        // left as the first fill made it.
        QLinearGradient up(0, height(), 0, height() / 2.0);
        up.setColorAt(0, at(0.85));
        up.setColorAt(1, at(0));
        painter.fillRect(rect(), up);
    }

private:
    bool _wide;
};

// The framed media panel of wide cards.
class artMediaPanel : public QWidget {
public:
    artMediaPanel(QColor accent, QWidget *parent) : QWidget(parent), _accent(accent)
    {
        // With no offset the shadow spreads evenly on all sides and reads as a glow in the accent
        // colour. The widget takes ownership of the effect.
        auto *glow = new QGraphicsDropShadowEffect(this);
        QColor colour = accent;
        colour.setAlphaF(0.28);
        glow->setColor(colour);
        glow->setBlurRadius(32);
        glow->setOffset(0, 0);
        setGraphicsEffect(glow);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor border = _accent;
        border.setAlphaF(0.7);
        painter.setPen(QPen(border, 2));
        painter.setBrush(QColor::fromRgba(hero::panel));
        // A pen is centred on its path, so the 2-pixel border needs the rectangle pulled in by 1
        // to avoid being clipped at the widget's edge.
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 16, 16);
    }

private:
    QColor _accent;
};

} // namespace

// Pure calculation with no widget state, so it can be asked about a width the card does not have
// yet. Example: a wide card with media at width 1000 gets a panel of 380, a right inset of 436 and
// a text width of 1000 - 28 - 436 = 536.
HomeHeroGeometry HomeHeroGeometry::of(const HomeItem &item, const QString &media, qreal width, bool compact, bool phone)
{
    HomeHeroGeometry geometry;
    geometry.wide = !compact && width >= 720;
    // Only sponsored media fills a narrow card. Other media has no place there, as the panel needs
    // a wide card, so such a card shows just its own art.
    geometry.fullBleed = !media.isEmpty() && item.sponsored && !geometry.wide;
    // The upper bound takes hold from a width of about 1158. The lower one would matter only below
    // about 632, which a wide card never is.
    geometry.panelWidth = geometry.wide && !media.isEmpty() ? std::clamp(0.38 * width, 240.0, 440.0) : 0;
    geometry.leftInset = compact ? 20 : 28;
    // The 56 is the 32 that `place()` leaves to the right of the panel plus a gap of 24 between
    // text and panel; change the two together.
    geometry.rightInset = geometry.panelWidth > 0 ? 56 + geometry.panelWidth : 52;
    geometry.textWidth = std::max<qreal>(width - geometry.leftInset - geometry.rightInset, 1);
    geometry.titleSize = compact ? 18 : (phone ? 24 : 34);
    geometry.minimumHeight = compact ? 168 : (phone ? 220 : 340);
    return geometry;
}

// An accent given by the item wins over its product key, but only the two listed values count, in
// either letter case. Any other accent is ignored: "#FF0000" with the key "technology" still gives
// teal, and with no known key lime.
QColor homeAccent(const HomeItem &item)
{
    const QString accent = item.accent.toUpper();
    if (accent == u"#F3C969")
        return QColor::fromRgba(hero::gold);
    if (accent == u"#8CE9E0")
        return QColor::fromRgba(hero::teal);
    if (item.productKey == u"technology")
        return QColor::fromRgba(hero::teal);
    if (item.productKey == u"entertainment")
        return QColor::fromRgba(hero::gold);
    return QColor::fromRgba(hero::lime);
}

// The order matters: `build()` reads `_media` through the geometry and makes the button with
// `_dark`, so both must be set first. The media choice and the text scale are taken once here and
// are not refreshed by a later rebuild.
HomeHeroArt::HomeHeroArt(PlimorContext &context, HomeItem item, bool dataSaver, bool compact, QWidget *parent)
    : QWidget(parent),
      _context(context),
      _item(std::move(item)),
      _dataSaver(dataSaver),
      _compact(compact)
{
    setObjectName(u"home-hero-art"_s);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    _media = dataSaverMedia(_item, _dataSaver, artReduceMotionOf(context));
    // The card is dark in either theme, so its button is the dark theme's.
    _dark = std::make_unique<PlimorContext>(context.app(), context.translator(),
                                            &plimorTheme(Brightness::dark, context.language(), context.mobile()));
    _dark->setTextScaler(context.textScaler());
    build();
}

// Qt deletes remaining children in the QWidget destructor, which runs after this class's members
// are gone. Left to that, the button would outlive `_dark`, hence the explicit delete while the
// context still exists.
HomeHeroArt::~HomeHeroArt()
{
    // The button reads the dark context to the end.
    delete _button;
}

// Text carried by the item wins over the translation key; with neither, the result is empty and
// callers leave the line out.
QString HomeHeroArt::subtitle() const
{
    if (!_item.subtitle.isEmpty() || _item.subtitleKey.isEmpty())
        return _item.subtitle;
    return _context.t(_item.subtitleKey);
}

HomeHeroGeometry HomeHeroArt::geometryFor(qreal width) const
{
    return HomeHeroGeometry::of(_item, _media, width, _compact, _context.mobile());
}

// Starts from an estimate by font metrics, which works before any child exists, then raises it to
// what the built column asks for, and finally to the minimum for the card's form. It must not be
// lower than `place()` needs, since that method shrinks the text to fit.
qreal HomeHeroArt::cardHeight(qreal width) const
{
    const HomeHeroGeometry geometry = geometryFor(width);
    // The icon is 36 wide and the title row's spacing 10, so 48 covers both with 2 to spare. The
    // title then wraps in the estimate no later than it does in the row.
    const qreal titleWidth = _item.iconUrl.isEmpty() ? geometry.textWidth : std::max<qreal>(geometry.textWidth - 48, 1);
    qreal height = artMeasured(_context, artTitleStyle(_context, geometry.titleSize), _item.title, titleWidth, 2);
    const QString text = subtitle();
    if (!text.isEmpty() && !_compact)
        height += artMeasured(_context, _context.theme().text.bodyLarge, text, geometry.textWidth, 2) + 6;
    if (_item.sponsored)
        height += artMeasured(_context, _context.theme().text.labelSmall.withSize(12).withWeight(700),
                              _context.t(u"homeSponsored"_s), geometry.textWidth, 1) +
                  16;
    // The 24 or 64 is the sum of the top and bottom margins used in `place()`: 12 + 12 when
    // compact, 16 + 48 otherwise. The same sum is added to the column's own height below.
    height += 72 + (_compact ? 24 : 64);
    // Once made, the text column says what it needs: the measure above
    // leaves out the pills and the phone's taller button, and a card of its
    // height squeezed the column and cut the button's label.
    if (_text && _builtWide == (geometry.wide ? 1 : 0)) {
        // Truncated to int just as in `place()`, so both ask the column about the same width. A
        // widget whose layout has no height-for-width answers -1, and the size hint is used
        // instead.
        const int textWidth = int(geometry.textWidth);
        const int needed =
            _text->heightForWidth(textWidth) > 0 ? _text->heightForWidth(textWidth) : _text->sizeHint().height();
        height = std::max(height, qreal(needed + (_compact ? 24 : 64)));
    }
    return std::max(geometry.minimumHeight, height);
}

int HomeHeroArt::heightForWidth(int width) const
{
    return int(std::ceil(cardHeight(width)));
}

QSize HomeHeroArt::sizeHint() const
{
    const int width = std::max(this->width(), 320);
    // The height follows the present width, floored at 320 so that a card not yet laid out does
    // not report the height of a very narrow one.
    return QSize(width, heightForWidth(width));
}

// Creates a child image that ignores the mouse and has no accessible name, since the card itself
// carries the title. Without `corners` the picture is not rounded.
PlimorImage *HomeHeroArt::picture(const QString &url, bool still, std::optional<qreal> decodeWidth,
                                  std::optional<qreal> corners)
{
    PlimorImage::Options options;
    options.url = url;
    options.thumbnail = still;
    options.width = decodeWidth;
    options.fit = BoxFit::cover;
    options.round = corners.has_value();
    options.cornerRadius = corners;
    // A picture the service does not host gives way to the card's own art.
    const QString art = u"asset:"_s + homeArtFor(_item);
    // Runs after this method has returned, so it captures copies. The fallback gets no error
    // builder of its own, which keeps a failing asset from starting another fallback in turn.
    options.errorBuilder = [art, corners](PlimorContext &context, const QString &) -> QWidget * {
        PlimorImage::Options fallback;
        fallback.url = art;
        fallback.round = corners.has_value();
        fallback.cornerRadius = corners;
        return new PlimorImage(context, fallback);
    };
    auto *image = new PlimorImage(_context, options, this);
    image->setAttribute(Qt::WA_TransparentForMouseEvents);
    image->setAccessibleName(QString());
    return image;
}

// Discards the children and makes them anew, so it can run again on a resize. Widgets are created
// from back to front, because later siblings are stacked on top: background, scrim, panel, text.
// It ends by placing them.
void HomeHeroArt::build()
{
    const HomeHeroGeometry geometry = geometryFor(std::max(width(), 320));
    _builtWide = geometry.wide ? 1 : 0;
    // The button first: it lies inside the text column.
    delete _button;
    // Deleting the text column also deletes its children. Taking the button out first and clearing
    // the pointer means it is deleted exactly once.
    _button = nullptr;
    for (QWidget *part : {static_cast<QWidget *>(_background), _scrim, _panel, _text})
        delete part;
    _background = nullptr;
    _scrim = _panel = _text = nullptr;
    // The panel image is a child of the panel and went with it, so only the pointer is cleared.
    _panelImage = nullptr;
    // The picture moves only if the item is animated, data saver is off and motion is not reduced;
    // any one of these failing makes it still.
    const bool still = !(_item.animated && !_dataSaver && !artReduceMotionOf(_context));
    const qreal ratio = devicePixelRatioF();
    if (geometry.fullBleed) {
        _background = picture(_media, still, std::nullopt);
        _background->setObjectName(u"home-hero-media"_s);
    } else {
        // Clamps in device pixels, rounds to a whole one, then converts back to logical width. At
        // ratio 2 a card 1000 wide wants 2000, is held to 1600 and gives 800; at ratio 1.5 it
        // stays at 1500 and gives 1000.
        const qreal decode = std::round(std::clamp(std::max(width(), 320) * ratio, 320.0, 1600.0)) / ratio;
        _background = picture(u"asset:"_s + homeArtFor(_item), true, decode);
        _background->setObjectName(u"home-hero-background"_s);
    }
    _scrim = new artScrims(geometry.wide, this);
    if (geometry.panelWidth > 0) {
        _panel = new artMediaPanel(homeAccent(_item), this);
        _panel->setObjectName(u"home-hero-panel"_s);
        // Radius 14 is the panel's 16 less the 2 by which `place()` insets the image, so its
        // corners follow the border.
        _panelImage = picture(_media, still, std::nullopt, 14);
        _panelImage->setParent(_panel);
    }
    _text = new QWidget(this);
    auto *column = new QVBoxLayout(_text);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    const QColor paper = QColor::fromRgba(hero::paper);
    if (_item.sponsored) {
        column->addWidget(new SponsoredLabel(_context));
        column->addSpacing(8);
    }
    auto *titleRow = new QHBoxLayout;
    titleRow->setSpacing(10);
    if (!_item.iconUrl.isEmpty()) {
        auto *icon = new Avatar(_context, Avatar::Options{_item.title, _item.iconUrl, 36});
        titleRow->addWidget(icon, 0, Qt::AlignVCenter);
    }
    _title = plainLabel(_context, _item.title, artTitleStyle(_context, geometry.titleSize), paper);
    _title->setObjectName(u"home-hero-title"_s);
    // Holds the title to two lines, the same limit `cardHeight()` measures with.
    _title->setMaximumHeight(int(std::ceil(QFontMetricsF(_title->font()).lineSpacing() * 2)));
    titleRow->addWidget(_title, 1);
    column->addLayout(titleRow);
    const QString text = subtitle();
    if (!text.isEmpty() && !_compact) {
        column->addSpacing(6);
        // Two lines at most, the second cut with an ellipsis: a label held
        // to two lines' height cut a longer line through its letters.
        _subtitle = new ClampedText(text, _context.font(_context.theme().text.bodyLarge), paper, 2);
        _subtitle->setObjectName(u"home-hero-subtitle"_s);
        column->addWidget(_subtitle);
    } else {
        _subtitle = nullptr;
    }
    column->addSpacing(12);
    PlimorContext *plimor = &_context;
    QPointer<HomeHeroArt> self(this);
    // The handler owns a copy of the item and a guarded pointer to the card, so the coroutine it
    // starts does not depend on the card staying alive.
    const HomeItem item = _item;
    _button = new PButton(*_dark, homeActionLabel(_context, _item), [self, plimor, item] {
        runInBackground(activateHomeItem(self.data(), plimor, item), u"home card"_s);
    });
    _button->setObjectName(u"home-hero-action"_s);
    auto *buttonRow = new QHBoxLayout;
    buttonRow->addWidget(_button);
    buttonRow->addStretch(1);
    column->addLayout(buttonRow);
    // Children added to a parent that is already visible stay hidden until shown, which is the
    // case when a resize triggers the rebuild.
    for (QWidget *part : {static_cast<QWidget *>(_background), _scrim, _panel, _text})
        if (part)
            part->show();
    setAccessibleName(_item.title);
    place();
    // The card's height follows the column just made.
    updateGeometry();
}

// Moves the existing children to the current size and creates nothing. At 1000 by 340 with a panel
// of 380, the panel starts at x = 588 and is 213 high, while the text runs from 28 to 564.
void HomeHeroArt::place()
{
    const HomeHeroGeometry geometry = geometryFor(width());
    if (_background)
        _background->setGeometry(rect());
    if (_scrim)
        _scrim->setGeometry(rect());
    if (_panel) {
        const qreal panelHeight = geometry.panelWidth * 9 / 16;
        _panel->setGeometry(int(width() - 32 - geometry.panelWidth), int((height() - panelHeight) / 2),
                            int(geometry.panelWidth), int(panelHeight));
        if (_panelImage)
            _panelImage->setGeometry(_panel->rect().adjusted(2, 2, -2, -2));
    }
    if (_text) {
        const int top = _compact ? 12 : 16;
        const int bottom = _compact ? 12 : 48;
        const int textWidth = int(geometry.textWidth);
        // The column keeps its natural height unless the card is too short for it. It is anchored
        // to the bottom: in a card 340 high, a column of 150 starts at 340 - 48 - 150 = 142.
        const int textHeight = std::min(_text->heightForWidth(textWidth) > 0 ? _text->heightForWidth(textWidth)
                                                                             : _text->sizeHint().height(),
                                        height() - top - bottom);
        _text->setGeometry(int(geometry.leftInset), height() - bottom - textHeight, textWidth, textHeight);
    }
}

// `_builtWide` records which form the present children were made for. Comparing against it keeps
// ordinary resizes cheap, with no pictures loaded again.
void HomeHeroArt::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // Across the wide threshold the card is another drawing.
    const int wide = geometryFor(width()).wide ? 1 : 0;
    if (wide != _builtWide)
        build();
    else
        place();
}

void HomeHeroArt::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromRgba(hero::background));
    painter.drawRoundedRect(rect(), artCornerRadius, artCornerRadius);
}

// Returns a key, not translated text. The choice should stay in step with the branches of
// `activateHomeItem()`; "url" and unknown types share the last answer. `build()` asks once, so a
// guild joined later changes the label only at the next rebuild.
QString homeActionLabel(PlimorContext &context, const HomeItem &item)
{
    const QString type = string(item.cta[u"type"]);
    if (type == u"live")
        return u"pulseWatch"_s;
    if (type == u"voice")
        return u"pulseView"_s;
    // "See Orvane" names the paid plan's page alone: a card routed to any
    // other page (a sponsored one to "explore") would promise the plan.
    if (type == u"route")
        return string(item.cta[u"route"], u"home"_s) == u"orvane" ? u"pulseOrvaneCard"_s : u"homeOpen"_s;
    if (type == u"guild") {
        QString id = string(item.cta[u"guild_id"]);
        if (id.isEmpty())
            id = item.guildId;
        PlimorState *state = context.app();
        return state && !id.isEmpty() && state->guilds().guild(id) ? u"homeOpen"_s : u"join"_s;
    }
    return u"homeVisit"_s;
}

// Takes its arguments by value because a coroutine can outlive the caller's variables. The click
// is recorded before the type is examined, so it counts even if the action then leads nowhere, as
// with an unknown type or a rejected address. Without a state nothing is recorded.
QCoro::Task<> activateHomeItem(QPointer<QWidget> context, PlimorContext *plimor, HomeItem item)
{
    PlimorState *state = plimor ? plimor->app() : nullptr;
    if (!state)
        co_return;
    homeFeedSession(*state)->event(item, u"click"_s);
    const QString type = string(item.cta[u"type"]);
    if (type == u"live") {
        state->notifications().openLive(string(item.cta[u"username"]));
        co_return;
    }
    if (type == u"route") {
        const QString route = string(item.cta[u"route"]);
        // A missing route opens "home", matching the label's default.
        state->navigation().open(route.isEmpty() ? u"home"_s : route);
        co_return;
    }
    if (type == u"voice") {
        const JsonMap preview{{u"name"_s, item.title}, {u"icon_url"_s, item.iconUrl}};
        co_await openPulseGuild(context, plimor, string(item.cta[u"guild_id"]), string(item.cta[u"channel_id"]), false,
                                preview);
        co_return;
    }
    if (type == u"guild") {
        // The action's own id comes first and the item's guild id fills in when it is empty. A
        // guild the state already knows is entered; otherwise an invite code is followed; failing
        // that, the id alone is used to join. With neither id nor invite nothing happens.
        QString id = string(item.cta[u"guild_id"]);
        if (id.isEmpty())
            id = item.guildId;
        const QString invite = string(item.cta[u"invite_code"]);
        // Each action is named before its await: g++ 12 copies a temporary
        // made inside a co_await expression bitwise and destroys it twice.
        if (state->guilds().guild(id)) {
            const ActionFactory enter = [plimor, id]() -> QCoro::Task<> {
                // The state is fetched again because this body may run later than the check at the
                // top. Throwing makes the action end as a failure instead of looking finished.
                PlimorState *app = plimor->app();
                if (!app)
                    throw std::runtime_error("no state");
                co_await app->guildEntry().selectGuild(id);
            };
            co_await perform(context, plimor, enter);
        } else if (!invite.isEmpty()) {
            // Percent-encoding keeps the code a single path segment: "a/b" becomes "a%2Fb" and
            // does not split the link.
            const ActionFactory follow = [plimor, invite]() -> QCoro::Task<> {
                PlimorState *app = plimor->app();
                if (!app)
                    throw std::runtime_error("no state");
                co_await app->links().handleLink(
                    u"plimor://invite/"_s + QString::fromUtf8(QUrl::toPercentEncoding(invite)), LinkSource::desktop);
            };
            co_await perform(context, plimor, follow);
        } else if (!id.isEmpty()) {
            const JsonMap server{{u"id"_s, id}};
            co_await joinDiscoveryGuild(context, plimor, server);
        }
        co_return;
    }
    if (type == u"url") {
        const QUrl url(string(item.cta[u"url"]), QUrl::StrictMode);
        const QString scheme = url.scheme().toLower();
        // Lets through only http and https addresses that name a host. Anything else, such as a
        // "file:" or "mailto:" address, ends quietly here.
        if (!url.isValid() || (scheme != u"https" && scheme != u"http") || url.host().isEmpty())
            co_return;
        const ActionFactory open = [plimor, url]() -> QCoro::Task<> {
            PlimorState *app = plimor->app();
            if (!app)
                throw std::runtime_error("no state");
            co_await app->settings().openExternal(url);
        };
        co_await perform(context, plimor, open);
    }
}

// Each choice is a pair of value and label: the label is shown, the value returned. The result is
// empty when the menu closes without a choice, or when the widget or context is already gone.
QCoro::Task<std::optional<QString>> homeChoice(QPointer<QWidget> context, PlimorContext *plimor, QRectF anchor,
                                               QList<std::pair<QString, QString>> choices)
{
    if (!context || !plimor)
        co_return std::nullopt;
    if (desktopPopovers(context)) {
        MenuBuilder builder = [plimor, choices]() -> QWidget * {
            QList<QWidget *> rows;
            for (const auto &[value, label] : choices) {
                // The tap handler needs the row, but must be handed over before the row exists.
                // This shared slot is filled once the row is made, and being a guarded pointer it
                // turns null if the row is deleted, without keeping it alive.
                auto row = std::make_shared<QPointer<PMenuItem>>();
                PMenuItem::Options options;
                // The handler closes the route itself so that it can pass the value along; an
                // automatic close would have none to give.
                options.closeOnTap = false;
                options.onTap = [row, value = value] {
                    if (AnchoredMenuRoute *route = *row ? AnchoredMenuRoute::of(*row) : nullptr)
                        route->close(QVariant(value));
                };
                auto *item = new PMenuItem(*plimor, label, std::move(options));
                item->setObjectName(u"home-choice-"_s + value);
                *row = item;
                rows.append(item);
            }
            return new PMenuPanel(*plimor, rows, PMenuPanel::standardWidth);
        };
        const QVariant chosen = co_await showAnchoredMenu(anchor, std::move(builder), context, plimor);
        // An invalid variant means no row was picked. A row whose value is an empty string still
        // gives a valid one, so the two cases stay apart.
        if (!chosen.isValid())
            co_return std::nullopt;
        co_return chosen.toString();
    }
    MobileSheetBuilder sheet = [choices](PlimorContext &sheetContext, QScrollArea *) -> QWidget * {
        auto *list = new QWidget;
        auto *column = new QVBoxLayout(list);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        for (const auto &[value, label] : choices) {
            auto row = std::make_shared<QPointer<PMenuItem>>();
            PMenuItem::Options options;
            options.closeOnTap = false;
            // Same late-filled slot as in the popover, but the row looks up the sheet's route. The
            // value is copied into the handler because the tap comes long after this loop.
            options.onTap = [row, value = value] {
                if (MobileSheetRoute *route = *row ? MobileSheetRoute::of(*row) : nullptr)
                    route->close(QVariant(value));
            };
            auto *item = new PMenuItem(sheetContext, label, std::move(options));
            item->setObjectName(u"home-choice-"_s + value);
            *row = item;
            column->addWidget(item);
        }
        // A few choices: the sheet is as tall as they are.
        fitSheetToContent(list);
        return list;
    };
    co_return co_await showMobileSheetFor<QString>(context, plimor, std::move(sheet));
}

// Shows the fixed explanation in the same two forms as `homeChoice()`; there is nothing to pick,
// so the route's result is dropped.
QCoro::Task<> homeExplanation(QPointer<QWidget> context, PlimorContext *plimor, QRectF anchor)
{
    if (!context || !plimor)
        co_return;
    // Captures nothing and takes the context as an argument, so the popover and the sheet can each
    // build the label with their own theme and colours.
    const auto text = [](PlimorContext &where) {
        QLabel *label =
            plainLabel(where, where.t(u"homeWhyText"_s), where.theme().text.bodyMedium, where.colors().onSurface);
        label->setObjectName(u"home-why-text"_s);
        label->setContentsMargins(20, 20, 20, 20);
        return label;
    };
    if (desktopPopovers(context)) {
        MenuBuilder builder = [plimor, text]() -> QWidget * { return new PMenuPanel(*plimor, {text(*plimor)}, 340); };
        co_await showAnchoredMenu(anchor, std::move(builder), context, plimor);
        co_return;
    }
    const MobileSheetBuilder sheet = [text](PlimorContext &sheetContext, QScrollArea *) -> QWidget * {
        return text(sheetContext);
    };
    co_await showMobileSheet(context, plimor, sheet);
}

} // namespace plimor

#include "moc_home_hero_art.cpp"
