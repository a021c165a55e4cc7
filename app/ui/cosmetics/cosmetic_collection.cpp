/*
 * Shows the cosmetics catalogue as a filtered, paged grid of cards and opens a dialog for the card
 * pressed. The type chips, the rarity box, the pager and the retry button all end in load(), which
 * raises _generation, shows the pending state and starts fetch(). That coroutine waits for the
 * edition, then for the page, and hands the result to showPage() if its generation is still the
 * current one. The first load waits until the section is shown. The grid computes its columns and
 * height from its width and the text scale, and a pressed card leads to preview(), which puts the
 * item's actions into the dialog.
 */
#include "ui/cosmetics/cosmetic_collection.h"

#include "core/json/readers.h"
#include "state/plimor_state.h"
#include "state/settings/settings_state.h"
#include "state/state_services.h"
#include "ui/cosmetics/cosmetic_actions.h"
#include "ui/cosmetics/cosmetico_visual.h"
#include "ui/kit/controls/choice_chip.h"
#include "ui/kit/controls/choice_row.h"
#include "ui/kit/controls/elided_line.h"
#include "ui/kit/controls/glyph.h"
#include "ui/kit/controls/glyph_view.h"
#include "ui/kit/controls/p_button.h"
#include "ui/kit/controls/p_control.h"
#include "ui/kit/controls/p_icon.h"
#include "ui/kit/controls/plain_label.h"
#include "ui/kit/controls/plimor_dialog.h"
#include "ui/kit/controls/scroll_bars.h"
#include "ui/kit/layout/layouting.h"
#include "ui/kit/layout/wrap_layout.h"
#include "ui/kit/slots/shell_slot.h"
#include "ui/kit/theme/motion.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/kit/theme/plimor_surfaces.h"

#include <QAccessible>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace plimor {

namespace {

constexpr char32_t collectionPersonGlyph = 59731;
constexpr char32_t collectionHiddenPictureGlyph = 59687;
constexpr char32_t collectionPageBackGlyph = 59650;
constexpr char32_t collectionPageNextGlyph = 59651;

constexpr int gridGap = 12;
// The width columns are counted with, not the one a card ends up with: place() shares the grid's
// whole width among the columns, so cells are usually wider.
constexpr qreal cardWidth = 136;
constexpr int bandHeight = 114;
constexpr qreal cardRadius = 12;

// The placeholder a frame or an effect is shown around: a round of the
// highest surface with a person's outline.
class PlaceholderAvatar : public QWidget {
public:
    PlaceholderAvatar(PlimorContext &context, qreal size) : _context(context), _size(size)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

    QSize sizeHint() const override { return {int(std::ceil(_size)), int(std::ceil(_size))}; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Taken from the real rectangle, so the figure stays in the middle if the widget is laid
        // out larger than its hint. For a size of 100 the round is 40 across and the outline 25.
        const QPointF centre = QRectF(rect()).center();
        const qreal radius = 0.2 * _size;
        painter.setPen(Qt::NoPen);
        painter.setBrush(_context.surfaces().highest);
        painter.drawEllipse(centre, radius, radius);
        const qreal glyph = 0.25 * _size;
        const QRectF box(centre.x() - glyph / 2, centre.y() - glyph / 2, glyph, glyph);
        paintGlyph(painter, box, PGlyph::line(collectionPersonGlyph), glyph, _context.colors().onSurfaceVariant);
    }

private:
    PlimorContext &_context;
    qreal _size;
};

// One item of the grid: its still picture on a band, the name and the
// rarity under it. A press opens the item.
class CollectionCard : public PControl {
public:
    CollectionCard(PlimorContext &context, const CosmeticoItem &item, Action open)
        : PControl(context, std::move(open), nullptr)
    {
        setObjectName(u"cosmetic-"_s + item.id());
        const PlimorTheme &theme = context.theme();
        const QString name = item.nome(context.language());
        const QString rarity = context.t(cosmeticRarityKey(item.raridade()));
        // Name and rarity are two separate lines on the card, so they are joined here for a screen
        // reader to speak as one.
        setAccessibleName(name + u", "_s + rarity);
        // The width the picture has when there is room for it. resizeEvent() scales down from this
        // value, not from the last size shown, so a card that grows again gets its full picture
        // back.
        _width = item.tipo() == CosmeticoTipo::fundo ? 156 : 104;
        _picture = cosmeticPicture(context, item, _width);
        _picture->setParent(this);
        _picture->setAttribute(Qt::WA_TransparentForMouseEvents);
        _name =
            new ElidedLine(name, context.font(theme.text.bodyMedium.withWeight(600)), context.colors().onSurface, this);
        _rarity = new ElidedLine(rarity, context.font(theme.text.bodySmall), context.colors().onSurfaceVariant, this);
        for (QWidget *text : {static_cast<QWidget *>(_name), static_cast<QWidget *>(_rarity)})
            text->setAttribute(Qt::WA_TransparentForMouseEvents);
    }

    int cardHeight() const
    {
        return bandHeight + 8 + _name->sizeHint().height() + 2 + _rarity->sizeHint().height() + 10;
    }
    QSize sizeHint() const override { return {int(cardWidth), cardHeight()}; }

protected:
    void resizeEvent(QResizeEvent *) override
    {
        // Its own width, or less in its proportions where the band or a
        // narrow card has no room for it; centred on the band.
        const CosmeticoMidia &media = _picture->midia();
        // The height the picture would have at its full width. A background of 16 to 9 and 156
        // wide is 87.75 tall.
        const qreal tall = _width * qreal(media.altura()) / qreal(media.largura());
        // The smallest of three limits: no enlargement, the card's width, the band's height. That
        // background on a card 136 wide gets min(1, 0.87, 1.30) = 0.87 and ends 136 wide. One of
        // equal sides would be 156 tall and is held by the band at 114 / 156 = 0.73.
        const qreal scale = std::min({1.0, qreal(width()) / _width, qreal(bandHeight) / tall});
        // A difference of up to half a pixel is ignored, so small resizes do not set the picture
        // up again.
        if (std::abs(_picture->tamanho() - _width * scale) > 0.5)
            _picture->setCampos(_picture->item(), _width * scale, false);
        const QSize fitted = _picture->sizeHint();
        _picture->move((width() - fitted.width()) / 2, (bandHeight - fitted.height()) / 2);
        const int inset = 10;
        int y = bandHeight + 8;
        _name->setGeometry(inset, y, width() - 2 * inset, _name->sizeHint().height());
        y += _name->sizeHint().height() + 2;
        _rarity->setGeometry(inset, y, width() - 2 * inset, _rarity->sizeHint().height());
    }

    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const PlimorSurfaces &surfaces = context().surfaces();
        QPainterPath shape;
        // Half a pixel inwards, so that a pen one pixel wide covers whole pixels instead of
        // blurring over two.
        shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), cardRadius, cardRadius);
        painter.setClipPath(shape);
        painter.fillRect(rect(), underMouse() ? surfaces.raised : surfaces.card);
        painter.fillRect(QRect(0, 0, width(), bandHeight), surfaces.low);
        // The outline runs along the edge of the clip, which would cut off the outer half of its
        // stroke.
        painter.setClipping(false);
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(hasFocus() ? context().colors().primary : surfaces.outlineVariant, hasFocus() ? 2 : 1));
        painter.drawPath(shape);
    }

    // paintEvent() picks the ground by underMouse(), so entering and leaving must each ask for a
    // repaint.
    void enterEvent(QEnterEvent *event) override
    {
        PControl::enterEvent(event);
        update();
    }
    void leaveEvent(QEvent *event) override
    {
        PControl::leaveEvent(event);
        update();
    }

private:
    qreal _width;
    CosmeticoVisual *_picture;
    ElidedLine *_name;
    ElidedLine *_rarity;
};

// The muted mark that stands for a picture that could not be shown.
PlimorImage::ErrorBuilder hiddenPicture(qreal size)
{
    return [size](PlimorContext &context, const QString &) -> QWidget * {
        // Three tenths of the picture's size, but at least 16: a picture of 104 gets a mark of
        // 31.2, one of 40 gets 16 instead of 12.
        auto *mark = new GlyphView(PGlyph::line(collectionHiddenPictureGlyph), std::max<qreal>(16, 0.3 * size),
                                   context.colors().onSurfaceVariant);
        mark->setObjectName(u"cosmetic-picture-missing"_s);
        return mark;
    };
}

// Without an app state there is no setting to read, and motion counts as allowed.
bool reduceMotion(PlimorContext &context)
{
    PlimorState *state = context.app();
    return state && state->settings().settings().value(u"reduce_motion"_s).isTrue();
}

} // namespace

namespace detail {

// The item cards in rows of equal cells, 12 pixels apart both ways, as many
// columns as fit (one to six).
class CollectionGrid : public QWidget {
public:
    explicit CollectionGrid(PlimorContext &context, QWidget *parent = nullptr);

    void setCards(QList<QWidget *> cards);
    const QList<QWidget *> &cards() const { return _cards; }
    int columns() const { return columnsAt(width()); }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    int columnsAt(int width) const;
    void place();

    PlimorContext &_context;
    QList<QWidget *> _cards;
};

} // namespace detail

// Frames and effects are worn around a person, so they get a placeholder of the same size; avatars
// and backgrounds stand alone. Movement needs both the caller's wish and the user's setting. The
// picture comes back without a parent being named, and the caller has to place it in a widget or
// layout.
CosmeticoVisual *cosmeticPicture(PlimorContext &context, const CosmeticoItem &item, qreal size, bool animate)
{
    const bool framed = item.tipo() == CosmeticoTipo::moldura || item.tipo() == CosmeticoTipo::efeito;
    QWidget *avatar = framed ? new PlaceholderAvatar(context, size) : nullptr;
    auto *visual =
        new CosmeticoVisual(context, item, size, animate && !reduceMotion(context), avatar, hiddenPicture(size));
    visual->setObjectName(u"cosmetic-picture-"_s + item.id());
    return visual;
}

int CosmeticCollection::gridColumns(int width, qreal scale)
{
    // n columns need n widths and n - 1 gaps, so one more gap on both sides turns the count into a
    // plain division. At scale 1 a width of 432 gives 444 / 148 = 3 columns, and 431 gives 2. At
    // scale 1.5 the 432 hold 2. A width of 100 gives 0, which is raised to 1.
    const int columns = int(std::floor((width + gridGap) / (cardWidth * scale + gridGap)));
    return std::clamp(columns, 1, 6);
}

int CosmeticCollection::dialogPictureWidth(int windowWidth)
{
    // A window of 360 gives 248. From 412 on it stays at 300, which fits the dialog's content
    // width of 320, and below 176 it stays at 64.
    return std::clamp(windowWidth - 112, 64, 300);
}

CosmeticCollection::CosmeticCollection(PlimorContext &context, QWidget *parent) : QWidget(parent), _context(context)
{
    setObjectName(u"cosmetic-collection"_s);
    const PlimorTheme &theme = _context.theme();
    const ColorScheme &colors = _context.colors();
    QPointer<CosmeticCollection> self(this);

    QLabel *title = plainLabel(_context, _context.t(u"cosmeticCollection"_s), theme.text.titleLarge, colors.onSurface);
    title->setObjectName(u"cosmetic-collection-title"_s);

    auto *chips = new QWidget;
    auto *chipFlow = new WrapLayout(8, 4, WrapLayout::Lines::packed, chips);
    const QList<std::optional<CosmeticoTipo>> types{std::nullopt, CosmeticoTipo::moldura, CosmeticoTipo::avatar,
                                                    CosmeticoTipo::fundo, CosmeticoTipo::efeito};
    for (const std::optional<CosmeticoTipo> &type : types) {
        auto *chip = new ChoiceChip(_context, cosmeticTypeKey(type), type == _type, [self, type] {
            if (self)
                self->selectType(type);
        });
        chip->setObjectName(u"cosmetics-"_s + (type ? nomeCosmetico(*type) : u"all"_s));
        chipFlow->addWidget(chip);
        // Kept with its type, so that selectType() can mark the chosen chip, also when the choice
        // did not come from a press.
        _chips.append({type, chip});
    }

    _rarityBox = new ChoiceBox(_context);
    _rarityBox->setObjectName(u"cosmetic-rarity-filter"_s);
    // selectRarity() finds an entry again as the enum's value plus one, so this list must keep the
    // enum's order behind the entry for any rarity.
    const QList<std::optional<CosmeticoRaridade>> rarities{std::nullopt, CosmeticoRaridade::comum,
                                                           CosmeticoRaridade::rara, CosmeticoRaridade::epica,
                                                           CosmeticoRaridade::lendaria};
    for (const std::optional<CosmeticoRaridade> &rarity : rarities)
        _rarityBox->addItem(_context.t(cosmeticRarityKey(rarity)));
    _rarityBox->setAccessibleName(_context.t(u"cosmeticAnyRarity"_s));
    // The activated signal comes from a choice by the user and not from setCurrentIndex(), so
    // selectRarity() can set the box without being called again. The list is copied into the
    // handler because the local one ends with the constructor.
    connect(_rarityBox, &QComboBox::activated, this, [this, rarities](int index) {
        if (index >= 0 && index < rarities.size())
            selectRarity(rarities.at(index));
    });

    _progress = new QProgressBar;
    _progress->setObjectName(u"cosmetic-collection-progress"_s);
    _progress->setRange(0, 0);
    _progress->setTextVisible(false);
    _progress->setFixedHeight(3);
    _progress->setAccessibleName(_context.t(u"loading"_s));

    QLabel *unavailable =
        plainLabel(_context, _context.t(u"cosmeticUnavailable"_s), theme.text.bodyMedium, colors.onSurfaceVariant);
    unavailable->setObjectName(u"cosmetic-collection-unavailable"_s);
    auto *retryButton = new PButton(
        _context, u"retry"_s,
        [self] {
            if (self)
                self->retry();
        },
        std::nullopt, true);
    retryButton->setObjectName(u"cosmetic-collection-retry"_s);
    _unavailable = layout::Row{layout::Expanded{unavailable}, layout::Space{12}, retryButton}.emerge();

    _noResults = plainLabel(_context, _context.t(u"noResults"_s), theme.text.bodyMedium, colors.onSurfaceVariant);
    _noResults->setObjectName(u"cosmetic-collection-empty"_s);

    _grid = new detail::CollectionGrid(_context);
    _grid->setObjectName(u"cosmetic-collection-grid"_s);

    _back = new PIcon(_context, PGlyph::line(collectionPageBackGlyph), u"cosmeticPageBack"_s, [self] {
        if (self && self->_pageNumber >= 2)
            self->goTo(self->_pageNumber - 1);
    });
    _back->setObjectName(u"cosmetic-page-back"_s);
    // The target is the number the loaded page names as its next one, not the present number plus
    // one. Without such a number the press does nothing.
    _next = new PIcon(_context, PGlyph::line(collectionPageNextGlyph), u"cosmeticPageNext"_s, [self] {
        if (self && self->_page && self->_page->proxima())
            self->goTo(*self->_page->proxima());
    });
    _next->setObjectName(u"cosmetic-page-next"_s);
    _pageLabel = plainLabel(_context, QString(), theme.text.bodyMedium, colors.onSurface);
    _pageLabel->setObjectName(u"cosmetic-page-label"_s);
    _pageLabel->setWordWrap(false);
    _pager = layout::Row{_back, _pageLabel, _next, layout::Stretch{}}.spacing(12).emerge();
    _pager->setObjectName(u"cosmetic-collection-pager"_s);

    layout::Column{title,
                   layout::Space{12},
                   chips,
                   layout::Space{8},
                   layout::Row{_rarityBox, layout::Stretch{}},
                   layout::Space{16},
                   _progress,
                   _unavailable,
                   _noResults,
                   _grid,
                   layout::Space{12},
                   _pager}
        .attachTo(this);
    // Has to come last, as it sets the visibility of nearly all the widgets made above.
    showPage();
}

// A generation of 0 means that nothing has been loaded yet. load() raises it, so showing the
// section again later keeps the page it had.
void CosmeticCollection::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The shell makes a page before it places it: the feed is read once the
    // section is first shown, not for a page that never is.
    if (_generation == 0)
        load();
}

CosmeticCollection::~CosmeticCollection()
{
    // Calls still out fail with the closed client, and their replies find
    // the section gone.
    if (_catalog)
        _catalog->fechar();
}

// The grid's class is defined in this source file alone, so others get it as a plain widget.
QWidget *CosmeticCollection::grid() const
{
    return _grid;
}

QList<QWidget *> CosmeticCollection::cards() const
{
    return _grid->cards();
}

int CosmeticCollection::columns() const
{
    return _grid->columns();
}

// Made at the first fetch and then kept, so the destructor may find none to close. Without an app
// state the client gets no origin and the default clock.
std::shared_ptr<CosmeticoCatalogo> CosmeticCollection::catalog()
{
    if (!_catalog) {
        PlimorState *state = _context.app();
        // The feed of the service the client talks to, as the news feed's.
        const std::optional<QString> origin =
            state ? std::optional(state->services().publicOrigin + u"/assets/conteudo/cosmeticos/"_s) : std::nullopt;
        Clock &clock = state ? *state->services().clock : Clock::instance();
        _catalog = std::make_shared<CosmeticoCatalogo>(origin, clock);
    }
    return _catalog;
}

void CosmeticCollection::selectType(std::optional<CosmeticoTipo> type)
{
    _type = type;
    // The old number counted pages of the old filter, and the new one may have fewer.
    _pageNumber = 1;
    for (const auto &[chipType, chip] : _chips)
        chip->setChosen(chipType == _type);
    load();
}

void CosmeticCollection::selectRarity(std::optional<CosmeticoRaridade> rarity)
{
    _rarity = rarity;
    _pageNumber = 1;
    // Entry 0 stands for any rarity, so a rarity with the enum value 2 is entry 3.
    const int index = rarity ? int(*rarity) + 1 : 0;
    if (_rarityBox->currentIndex() != index)
        _rarityBox->setCurrentIndex(index);
    _rarityBox->setAccessibleName(_context.t(cosmeticRarityKey(rarity)));
    load();
}

// Does not check the number itself: the pager's handlers ask for a page below the present one from
// page 2 on, or for the one the loaded page named.
void CosmeticCollection::goTo(int page)
{
    _pageNumber = page;
    load();
    scrollToTop();
}

void CosmeticCollection::retry()
{
    // Otherwise fetch() would wait on the same completion again, and a failed edition would go on
    // failing. The filters and the page number stay, so the retry asks for what was missing.
    _edition.reset();
    load();
}

void CosmeticCollection::load()
{
    // Raised before anything else, which makes every fetch still running outdated.
    const int generation = ++_generation;
    QWidget *focused = focusWidget();
    // Noted before showPage() hides the pager and the focus is lost with it. A load that fails
    // leaves the note in place for the next page that arrives.
    if (focused == _back || focused == _next)
        _pagerFocus = focused;
    _pageState = PageState::pending;
    showPage();
    runInBackground(fetch(generation, _type, _rarity, _pageNumber), u"cosmetic collection"_s);
}

// Takes filter and page number by value, because the members may change while it waits. Any
// failure, of the edition or of the page, ends as an empty page and so as the failed state.
QCoro::Task<> CosmeticCollection::fetch(int generation, std::optional<CosmeticoTipo> type,
                                        std::optional<CosmeticoRaridade> rarity, int number)
{
    QPointer<CosmeticCollection> self(this);
    // An own share of the client keeps it alive until this call has ended, even when the section
    // is gone by then.
    const std::shared_ptr<CosmeticoCatalogo> client = catalog();
    if (!_edition) {
        // Asked once and shared by every page until a retry.
        _edition = share(client->edicao());
    }
    // A copy, since retry() may reset the member while this call is waiting on it.
    const Completion<CosmeticoEdicao> edition = *_edition;
    std::optional<CosmeticoPagina> page;
    try {
        const CosmeticoEdicao current = co_await edition;
        // Tested between the two waits as well, so an outdated call does not go on to ask for a
        // page. If a chip is pressed while generation 4 waits, load() starts generation 5, and 4
        // ends here or at the test below.
        if (!self || generation != self->_generation)
            co_return;
        page = co_await client->pagina(current, number, rarity, type);
    } catch (...) {
        page.reset();
    }
    // A reply for a page or filter left behind changes nothing.
    if (!self || generation != self->_generation)
        co_return;
    self->_page = std::move(page);
    self->_pageState = self->_page ? PageState::ready : PageState::failed;
    self->showPage();
}

// Shows one of four states: the progress bar, the failure with its retry button, the "no results"
// text, or the grid with its pager. It needs _pageState, _page and _pageNumber to be set before
// the call.
void CosmeticCollection::showPage()
{
    const bool ready = _pageState == PageState::ready && _page;
    const bool empty = ready && _page->itens().isEmpty();
    _progress->setVisible(_pageState == PageState::pending);
    _unavailable->setVisible(_pageState == PageState::failed);
    _noResults->setVisible(empty);
    _grid->setVisible(ready && !empty);
    _pager->setVisible(ready && !empty);
    if (!ready) {
        // Old cards go as soon as a load starts, so none of the previous filter or page can be
        // pressed meanwhile. _page may still hold the old page here, which is why readiness is
        // judged by the state too.
        _grid->setCards({});
        return;
    }
    QList<QWidget *> cards;
    for (const CosmeticoItem &item : _page->itens())
        cards.append(card(item));
    _grid->setCards(cards);
    _back->setEnabled(_pageNumber >= 2);
    _next->setEnabled(_page->proxima().has_value());
    const QString label = _context.t(u"cosmeticPage"_s) + u" "_s + QString::number(_pageNumber);
    // A reload under the same number, such as a new filter chosen on page 1, is not announced
    // again.
    if (_pageLabel->text() != label) {
        _pageLabel->setText(label);
        _pageLabel->setAccessibleName(label);
        // Read out, as a live region is: the page changed under the pager.
        if (QAccessible::isActive()) {
            QAccessibleEvent announce(_pageLabel, QAccessible::NameChanged);
            QAccessible::updateAccessibility(&announce);
        }
    }
    // Runs after the buttons were enabled or disabled above: going back from page 2 to 1 disables
    // the back button, which then does not get the focus. The exchange empties the note, so a
    // later load by a chip does not pull the focus to the pager.
    if (QPointer<QWidget> focus = std::exchange(_pagerFocus, nullptr); focus && focus->isEnabled())
        focus->setFocus(Qt::OtherFocusReason);
}

void CosmeticCollection::scrollToTop()
{
    QScrollArea *area = nullptr;
    // The section does not scroll by itself, so this climbs to the nearest scroll area around it.
    // Without one there is nothing to do.
    for (QWidget *up = parentWidget(); up && !area; up = up->parentWidget())
        area = qobject_cast<QScrollArea *>(up);
    if (!area || !area->widget())
        return;
    QScrollBar *bar = area->verticalScrollBar();
    // The section's top in the coordinates of the scrolled content, which is also the bar's value
    // that brings it to the top of the view.
    const int top = mapTo(area->widget(), QPoint(0, 0)).y();
    // Moves the view upwards only. With the section at 200, a bar at 900 slides to 200 and a bar
    // at 150 stays.
    if (bar->value() <= top)
        return;
    const int duration = PMotion::msOf(_context);
    if (duration <= 0) {
        bar->setValue(top);
        return;
    }
    // Belongs to the bar and goes with it if the page is closed during the slide; otherwise it
    // deletes itself when it stops.
    auto *slide = new QVariantAnimation(bar);
    slide->setStartValue(bar->value());
    slide->setEndValue(top);
    slide->setDuration(duration);
    slide->setEasingCurve(QEasingCurve::OutCubic);
    QPointer<QScrollBar> target(bar);
    connect(slide, &QVariantAnimation::valueChanged, bar, [target](const QVariant &value) {
        if (target)
            target->setValue(value.toInt());
    });
    slide->start(QAbstractAnimation::DeleteWhenStopped);
}

QWidget *CosmeticCollection::card(const CosmeticoItem &item)
{
    QPointer<CosmeticCollection> self(this);
    // The item is copied into the handler, so the card does not depend on the page it was built
    // from.
    return new CollectionCard(_context, item, [self, item] {
        if (self)
            runInBackground(self->preview(item), u"cosmetic preview"_s);
    });
}

// Takes the item by value: the dialog can stay open after a reload has removed the card that
// opened it.
QCoro::Task<> CosmeticCollection::preview(CosmeticoItem item)
{
    QPointer<CosmeticCollection> self(this);
    PlimorContext *plimor = &_context;
    const int windowWidth = window() ? window()->width() : width();
    const int windowHeight = window() ? window()->height() : height();
    // Named before the await: g++ 12 destroys a lambda made inside the
    // awaited call twice.
    const DialogBuilder builder = [plimor, item, windowWidth, windowHeight](DialogRoute &route) {
        const PlimorTheme &theme = plimor->theme();
        const ColorScheme &colors = plimor->colors();
        QWidget *picture = cosmeticPicture(*plimor, item, dialogPictureWidth(windowWidth), true);
        const QString kinds =
            plimor->t(cosmeticTypeKey(item.tipo())) + u" · "_s + plimor->t(cosmeticRarityKey(item.raridade()));
        QLabel *line = plainLabel(*plimor, kinds, theme.text.bodyMedium, colors.onSurfaceVariant);
        line->setObjectName(u"cosmetic-dialog-kind"_s);
        line->setAlignment(Qt::AlignCenter);
        auto *actions = new CosmeticActions(*plimor, item);
        auto *body = new QWidget;
        auto *column = new QVBoxLayout(body);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        column->addWidget(picture, 0, Qt::AlignHCenter);
        column->addSpacing(12);
        column->addWidget(line);
        column->addSpacing(12);
        column->addWidget(actions);
        // Credit is given where the item's licence names an author; otherwise the line and its gap
        // are left out.
        if (const QString author = item.licenca().value(u"autor"_s); !author.isEmpty()) {
            column->addSpacing(12);
            QLabel *credit = plainLabel(*plimor, author, theme.text.bodySmall, colors.onSurfaceVariant);
            credit->setObjectName(u"cosmetic-dialog-author"_s);
            credit->setAlignment(Qt::AlignCenter);
            column->addWidget(credit);
        }
        auto *scroll = new QScrollArea;
        scroll->setObjectName(u"cosmetic-dialog-content"_s);
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setWidgetResizable(true);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        themeScrollBars(scroll, *plimor);
        scroll->setWidget(body);
        scroll->setFixedWidth(320);
        // The card's own ground shows through; as tall as the content, up to
        // what the window leaves around the title and the close button.
        scroll->viewport()->setAutoFillBackground(false);
        body->setAutoFillBackground(false);
        // As tall as the content, up to the window's height less 240, with that limit not below
        // 160. For content of 420, a window of 800 gives 420, one of 600 gives 360 and one of 300
        // gives 160, and the rest is scrolled.
        scroll->setMinimumHeight(std::min(body->sizeHint().height(), std::max(160, windowHeight - 240)));
        QPointer<DialogRoute> target(&route);
        auto *close = new PButton(*plimor, u"close"_s, [target] { target ? target->close() : void(); });
        close->setObjectName(u"cosmetic-dialog-close"_s);
        QWidget *page = alertDialog(*plimor, item.nome(plimor->language()), scroll, {close});
        page->setObjectName(u"cosmetic-dialog"_s);
        return page;
    };
    co_await plimorDialog(self.data(), plimor, builder);
}

detail::CollectionGrid::CollectionGrid(PlimorContext &context, QWidget *parent) : QWidget(parent), _context(context)
{
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Tells layouts that the height follows from the width: a narrower grid has fewer columns and
    // so more rows.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void detail::CollectionGrid::setCards(QList<QWidget *> cards)
{
    // The member is emptied first, so the grid no longer lists the old cards while they are being
    // retired.
    for (QWidget *old : std::exchange(_cards, {}))
        retireWidget(old);
    _cards = std::move(cards);
    for (QWidget *card : _cards) {
        card->setParent(this);
        // setParent() hides a widget, so each card has to be shown again.
        card->show();
    }
    // Placed at once, because new cards in a grid of unchanged size bring no resize event.
    // updateGeometry() then lets the layout ask for the height again, as the number of rows may
    // differ.
    place();
    updateGeometry();
}

int detail::CollectionGrid::columnsAt(int width) const
{
    // Larger text widens the column counted with, so fewer and wider cards stand in a row.
    return CosmeticCollection::gridColumns(width, _context.textScaler().textScaleFactor());
}

int detail::CollectionGrid::heightForWidth(int width) const
{
    // An empty grid takes no height, and the first card asked for below would not exist.
    if (_cards.isEmpty())
        return 0;
    const int columns = columnsAt(width);
    // Division rounded up: 7 cards in 3 columns give 9 / 3 = 3 rows. With cards 170 high that is 3
    // * 170 + 2 * 12 = 534.
    const int rows = int((_cards.size() + columns - 1) / columns);
    const int cardHeight = _cards.first()->sizeHint().height();
    return rows * cardHeight + (rows - 1) * gridGap;
}

QSize detail::CollectionGrid::sizeHint() const
{
    // Room for three columns at text scale 1: 408 + 24 = 432.
    const int width = int(cardWidth * 3 + gridGap * 2);
    return {width, heightForWidth(width)};
}

QSize detail::CollectionGrid::minimumSizeHint() const
{
    // Half a card's width lets the grid shrink into narrow windows, while the height is the full
    // one for its present width, so rows are not squeezed.
    return {int(cardWidth * 0.5), heightForWidth(width() > 0 ? width() : sizeHint().width())};
}

void detail::CollectionGrid::resizeEvent(QResizeEvent *)
{
    place();
}

void detail::CollectionGrid::place()
{
    if (_cards.isEmpty())
        return;
    const int columns = columnsAt(width());
    // At scale 1 a width of 500 holds 3 columns of (500 - 24) / 3 = 158, starting at 0, 170 and
    // 340. The 2 pixels left by the division stay free at the right edge.
    const int cellWidth = (width() - (columns - 1) * gridGap) / columns;
    // The first card's height serves for every row, as in heightForWidth(); the two must agree or
    // the last row would not fit.
    const int cardHeight = _cards.first()->sizeHint().height();
    for (int index = 0; index < _cards.size(); ++index) {
        // Cards fill row by row: with 3 columns, index 4 stands in row 1 and column 1, both
        // counted from 0.
        const int row = index / columns;
        const int column = index % columns;
        _cards.at(index)->setGeometry(column * (cellWidth + gridGap), row * (cardHeight + gridGap), cellWidth,
                                      cardHeight);
    }
}

} // namespace plimor

#include "moc_cosmetic_collection.cpp"
