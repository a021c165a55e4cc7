/*
 * Builds the page that creates a server or previews an invite, as a fixed-width card in a wide
 * window and as a framed page in a narrow one. rebuild() replaces the whole body from the current
 * mode, step, template and picture, while the two text fields belong to the page and are moved
 * from body to body. Creating runs through create(), which reads the picture, makes the server,
 * uploads the icon and then lists and opens the result. Previewing runs through loadPreview(),
 * which stores its answer in _preview for showPreview() to turn into a card. _previewGeneration,
 * the viewer and the code together decide whether an answer still belongs to what is on screen.
 */
#include "ui/servers/guild_create_page.h"

#include "core/async/async.h"
#include "core/json/readers.h"
#include "core/models/guild.h"
#include "core/rules/links.h"
#include "data/http/api_error.h"
#include "data/repositories/guild_admin_api.h"
#include "state/error_texts.h"
#include "state/navigation/deep_links.h"
#include "state/navigation/navigation_state.h"
#include "state/plimor_state.h"
#include "state/servers/guild_entry_state.h"
#include "state/servers/guilds_state.h"
#include "state/session/session_state.h"
#include "state/state_services.h"
#include "ui/kit/controls/action_runner.h"
#include "ui/kit/controls/choice_chip.h"
#include "ui/kit/controls/control_paint.h"
#include "ui/kit/controls/file_choice.h"
#include "ui/kit/controls/glyph_view.h"
#include "ui/kit/controls/p_button.h"
#include "ui/kit/controls/p_control.h"
#include "ui/kit/controls/p_field.h"
#include "ui/kit/controls/p_icon.h"
#include "ui/kit/controls/p_text_button.h"
#include "ui/kit/controls/p_toasts.h"
#include "ui/kit/controls/panel.h"
#include "ui/kit/controls/plain_label.h"
#include "ui/kit/images/avatar.h"
#include "ui/kit/layout/layout_context.h"
#include "ui/kit/layout/layouting.h"
#include "ui/kit/layout/wrap_layout.h"
#include "ui/kit/page/page_frame.h"
#include "ui/kit/slots/shell_slot.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/kit/theme/plimor_surfaces.h"
#include "ui/servers/picked_picture.h"

#include <QApplication>
#include <QFileInfo>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace plimor {

namespace {

constexpr int cardWidth = 440;
constexpr char32_t closeGlyph = 59737;
constexpr char32_t chevronGlyph = 59663;
constexpr char32_t ownGlyph = 59715;
constexpr char32_t pickedGlyph = 59659;

// A row of the desktop card's first step: glyph, label and chevron.
class TemplateRow : public PControl {
public:
    // The glyph, label and chevron let the mouse through, so hover and press belong to the row as
    // a whole.
    TemplateRow(PlimorContext &context, QString key, char32_t glyph, QColor accent, Action onPressed)
        : PControl(context, std::move(onPressed), nullptr),
          _key(std::move(key))
    {
        setCursor(Qt::PointingHandCursor);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        auto *icon = new GlyphView(PGlyph::line(glyph), 30, accent);
        _label = plainLabel(context, QString(), context.theme().text.bodyLarge.withSize(16).withWeight(700),
                            context.colors().onSurface);
        _label->setAttribute(Qt::WA_TransparentForMouseEvents);
        icon->setAttribute(Qt::WA_TransparentForMouseEvents);
        auto *chevron = new GlyphView(PGlyph::line(chevronGlyph), 18, context.colors().onSurfaceVariant);
        chevron->setAttribute(Qt::WA_TransparentForMouseEvents);
        layout::Row{icon, layout::Space{14}, layout::Expanded{_label}, chevron}
            .padding(QMargins(14, 10, 14, 10))
            .attachTo(this);
        // The label is created empty, so this first call gives it its text and the row its
        // accessible name.
        appearanceChanged();
    }

protected:
    void appearanceChanged() override
    {
        setAccessibleName(context().t(_key));
        _label->setText(context().t(_key));
    }
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The half-pixel inset keeps the one-wide outline inside the widget: at a width of 300 the
        // path runs from 0.5 to 299.5 and the pen covers 0 to 300.
        const QRectF body = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        QPainterPath path;
        path.addRoundedRect(body, 8, 8);
        painter.fillPath(path, context().surfaces().low);
        painter.fillPath(path, stateLayer(context().colors().onSurface, underMouse(), isDown()));
        painter.setPen(QPen(context().theme().dividerColor, 1));
        painter.drawPath(path);
        paintFocusRing(painter, this, body, 8, context());
    }

private:
    QString _key;
    QLabel *_label;
};

// The card's content, as tall as its width needs: its wrapping texts give
// their narrowest width's height as their minimum, and the scroll area,
// given only that minimum, would make the content taller than the card it
// asked for and scroll "Create my own" out of view.
class CardBody : public QWidget {
public:
    // Replaces the minimum height by the height the layout needs at the width really shown. A
    // layout whose height does not depend on its width keeps the ordinary hint.
    QSize minimumSizeHint() const override
    {
        const QSize least = QWidget::minimumSizeHint();
        if (!layout() || !layout()->hasHeightForWidth())
            return least;
        // The view's width is the one the content takes.
        const int shown = parentWidget() ? parentWidget()->width() : width();
        // The width is never taken below the content's own minimum: in a view 200 wide, content
        // that needs 320 is measured at 320.
        return {least.width(), heightForWidth(std::max(shown, least.width()))};
    }
};

// The desktop card's body, which scrolls inside the card once it is taller
// than the room the window leaves; until then the card is as tall as it.
class CardScroll : public QScrollArea {
public:
    // Takes ownership of the content, which must have its layout by the time a size is asked for,
    // because sizeHint() reads it without a check.
    explicit CardScroll(QWidget *content)
    {
        setWidget(content);
        setWidgetResizable(true);
        setFrameShape(QFrame::NoFrame);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // The page paints the card's background, so both layers above it stay unfilled. For the
        // content this has to come after setWidget(), which turns its filling on.
        viewport()->setAutoFillBackground(false);
        content->setAutoFillBackground(false);
        content->installEventFilter(this);
    }

    // Measures at cardWidth and not at the current width, so the answer stays the same when the
    // scroll bar appears and narrows the content.
    QSize sizeHint() const override
    {
        QLayout *layout = widget()->layout();
        const int height =
            layout->hasHeightForWidth() ? layout->totalHeightForWidth(cardWidth) : layout->totalSizeHint().height();
        return {cardWidth, height};
    }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        // A scroll area receives its viewport's resizes here. With no frame and no horizontal bar,
        // that height is the height of the card. The policy is set before the base class lays out
        // its bars.
        followRoom(event->size().height());
        QScrollArea::resizeEvent(event);
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // The body grew or shrank (a preview came or went): so does the card.
        if (watched == widget() && event->type() == QEvent::LayoutRequest) {
            followRoom(height());
            // Makes the layout around the card ask for sizeHint() again.
            updateGeometry();
        }
        // The base class needs the same event to resize the content, so it is passed on and not
        // swallowed.
        return QScrollArea::eventFilter(watched, event);
    }

private:
    // The bar shows only while the card is shorter than its content: once
    // shown it narrows the content, whose wrapped texts then need it, and
    // it would stay over a card that has the room.
    void followRoom(int height)
    {
        // With content 600 high, a card of 600 or more has no bar, and one of 520 gets it as
        // needed.
        setVerticalScrollBarPolicy(height >= sizeHint().height() ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded);
    }
};

// Gives the avatar something to draw while the name field is empty or holds only spaces.
QString avatarName(const QString &name)
{
    const QString trimmed = name.trimmed();
    return trimmed.isEmpty() ? u"P"_s : trimmed;
}

} // namespace

// The id is what create() sends and the label a translation key. Entries without an accent take
// theirs from the colour scheme when the rows are built.
const QList<GuildCreatePage::Template> &GuildCreatePage::templates()
{
    static const QList<Template> list{
        {u"gaming"_s, u"gaming"_s, 59675, std::nullopt},
        {u"friends"_s, u"friends"_s, 59734, std::nullopt},
        {u"study"_s, u"study"_s, 59685, QColor::fromRgba(0xFF80CBC4)},
        {u"music"_s, u"music"_s, 59779, QColor::fromRgba(0xFFF3C969)},
        {u"blank"_s, u"blank"_s, 59780, QColor::fromRgba(0xFFB39DDB)},
    };
    return list;
}

// Makes the fields and the connections but no body yet: that waits for rebuild(), once the
// window's form is known. The context's state may be null, and the methods that need it check for
// that.
GuildCreatePage::GuildCreatePage(PlimorContext &context, bool join, std::function<void()> close, QWidget *parent)
    : QWidget(parent),
      _context(context),
      _state(context.app()),
      _join(join),
      _close(std::move(close))
{
    setObjectName(u"guild-create-page"_s);
    setProperty("join", join);
    setFocusPolicy(Qt::StrongFocus);
    PFieldOptions nameOptions;
    nameOptions.onChanged = [this](const QString &) { nameChanged(); };
    nameOptions.onSubmitted = [this] {
        // The name is submitted only where its field is shown, which is the narrow page or the
        // card's second step.
        if (!_join && (_customising || !desktop()))
            runAction([this] { return create(); }, u"server create"_s);
    };
    _nameField = new PField(context, u"serverName"_s, QString(), nameOptions);
    _nameField->setObjectName(u"guild-create-name"_s);
    PFieldOptions inviteOptions;
    inviteOptions.onChanged = [this](const QString &) { inviteChanged(); };
    inviteOptions.onSubmitted = [this] {
        // Enter during a running preview does not start it again.
        if (!previewBusy())
            runAction([this] { return loadPreview(false); }, u"invite preview"_s);
    };
    _inviteField = new PField(context, u"inviteCode"_s, QString(), inviteOptions);
    _inviteField->setObjectName(u"guild-create-invite"_s);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    // The fields wait on the page until a body takes them.
    for (PField *field : {_nameField, _inviteField}) {
        field->setParent(this);
        field->hide();
    }
    // The card is built once the page has its window, whose width picks the
    // desktop card or the narrow page, and again when the window crosses the
    // breakpoint.
    _form = new ShownForm(this);
    connect(_form, &ShownForm::formChanged, this, &GuildCreatePage::rebuild);
    // Every notification: each step below does nothing unless what it
    // follows (the viewer, the page, the pending invite) changed.
    connect(&_context, &PlimorContext::stateChanged, this, [this] {
        refreshPreviewForViewer();
        showPreview();
        if (_join)
            takePendingInvite();
    });
    // Texts and colours are read while a body is built, so a change of appearance needs a new one.
    connect(&_context, &PlimorContext::appearanceChanged, this, &GuildCreatePage::rebuild);
    // An invite may have been waiting before the page existed, in which case no notification would
    // announce it.
    if (_join)
        takePendingInvite();
}

GuildCreatePage::~GuildCreatePage() = default;

bool GuildCreatePage::desktop() const
{
    return _form->wide();
}

// A preview counts only for the viewer who asked for it. After a change of viewer it is hidden at
// once, without waiting for anything to clear it.
std::optional<JsonMap> GuildCreatePage::currentPreview() const
{
    if (!_preview || !_previewViewer.sameAs(InviteViewer::of(_state)))
        return std::nullopt;
    return _preview;
}

// A request asked by an earlier viewer does not keep the button of the present one inactive.
bool GuildCreatePage::previewBusy() const
{
    return _loading && _previewViewer.sameAs(InviteViewer::of(_state));
}

// Takes a function that makes the task, not a task: a QCoro task starts running as soon as it is
// made, and here that moment is left to perform().
void GuildCreatePage::runAction(std::function<QCoro::Task<>()> action, const QString &what)
{
    runInBackground(perform(this, &_context, std::move(action)), what);
}

// Order matters throughout: focus and fields leave the old body, the old body is retired, the
// pointers into it are cleared, and only then is the new one built. Until the form is known there
// is nothing to build for.
void GuildCreatePage::rebuild()
{
    if (!_form->known())
        return;
    // The fields keep their text across a rebuild: they leave the old body
    // before it goes.
    // The window's focus leaves the old body first: a window given back its
    // activation (a file dialog closed) would hand the keys to a widget no
    // longer in it, and the window would take none.
    if (_body && _body->isAncestorOf(window()->focusWidget()))
        setFocus(Qt::OtherFocusReason);
    // (Parked on the page, never on no parent: a field without one would be
    // a window of its own for a moment.)
    _nameField->setParent(this);
    _inviteField->setParent(this);
    _nameField->hide();
    _inviteField->hide();
    retireWidget(_body);
    // These all pointed into the retired body. Builders set again the ones their body has, and the
    // rest stay null, which the other methods read as not being there.
    _previewHolder = nullptr;
    _avatar = nullptr;
    _avatarHolder = nullptr;
    _createButton = nullptr;
    _backButton = nullptr;
    _previewButton = nullptr;
    // Set before the builders run, because nameChanged() and setCreating() read it during the
    // build. It tells the form of the existing body, while desktop() tells that of the window now.
    _builtDesktop = desktop();
    _body = _builtDesktop ? buildDesktop() : buildNarrow();
    layout()->addWidget(_body);
    // A field still parented to the page was not taken by this body and stays hidden: in join mode
    // that is the name field.
    for (PField *field : {_nameField, _inviteField})
        field->setVisible(field->parentWidget() != this);
    showPreview();
    // The page's own background depends on the form just built.
    update();
}

// Only lays out the place for the preview. rebuild() calls showPreview() once the body stands, and
// that fills the holder.
QWidget *GuildCreatePage::buildJoinArea()
{
    auto *area = new QWidget;
    _previewButton = new PButton(
        _context, u"previewInvite"_s, [this] { runAction([this] { return loadPreview(false); }, u"invite preview"_s); },
        std::nullopt, true);
    _previewButton->setObjectName(u"guild-create-preview"_s);
    _previewButton->setEnabled(!previewBusy());
    _previewHolder = new QWidget;
    auto *holder = new QVBoxLayout(_previewHolder);
    holder->setContentsMargins(0, 0, 0, 0);
    // The earlier card lived in the holder that has just been retired, so it must not be compared
    // with or retired again.
    _card = nullptr;
    using namespace layout;
    Column{_inviteField, Space{8}, Row{_previewButton.data(), Stretch{}}, Space{12}, _previewHolder}.attachTo(area);
    return area;
}

// Brings the button and the card in line with the preview state. It runs on every state
// notification, so it has to cost nothing when nothing changed, and it does no card work when the
// body has no holder.
void GuildCreatePage::showPreview()
{
    if (_previewButton) {
        // A button that goes inactive would pass its focus down the chain:
        // the code field keeps it instead.
        if (previewBusy() && _previewButton->hasFocus())
            _inviteField->editor()->setFocus(Qt::OtherFocusReason);
        _previewButton->setEnabled(!previewBusy());
    }
    if (!_previewHolder)
        return;
    const std::optional<JsonMap> preview = currentPreview();
    // The same request with the same content keeps its card. Without this, each notification would
    // replace the card the user is looking at.
    if (_card && preview && _card->property("previewGeneration").toLongLong() == _previewGeneration &&
        _card->invite().isSameAs(*preview))
        return;
    retireWidget(_card);
    _card = nullptr;
    if (!preview)
        return;
    // Keyed by the request: every new preview is a fresh card.
    _card = new InviteCard(_context, *preview);
    _card->setProperty("previewGeneration", _previewGeneration);
    _previewHolder->layout()->addWidget(_card);
}

// Every row here leads to the customising step; the first one is a shortcut to the "blank"
// template, which also appears in the list below it.
QWidget *GuildCreatePage::buildTemplateRows()
{
    auto *rows = new QWidget;
    auto *column = new QVBoxLayout(rows);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    const ColorScheme &colours = _context.colors();
    auto *own =
        new TemplateRow(_context, u"createMyOwn"_s, ownGlyph, colours.primary, [this] { choose(u"blank"_s, true); });
    own->setObjectName(u"guild-create-own"_s);
    column->addWidget(own);
    column->addSpacing(8);
    QLabel *section = plainLabel(_context, _context.t(u"startFromTemplate"_s), _context.theme().text.labelLarge,
                                 colours.onSurfaceVariant);
    column->addWidget(section);
    for (int index = 0; index < templates().size(); ++index) {
        const Template &entry = templates().at(index);
        // Of the two entries without an accent, the first in the list takes the primary colour and
        // the other the secondary one.
        const QColor accent = entry.accent ? *entry.accent : (index == 0 ? colours.primary : colours.secondary);
        auto *row =
            new TemplateRow(_context, entry.labelKey, entry.glyph, accent, [this, id = entry.id] { choose(id, true); });
        row->setObjectName(u"guild-create-template-"_s + entry.id);
        column->addWidget(row);
    }
    return rows;
}

// Returns only the upload button and leaves the avatar's holder in _avatarHolder. The caller
// places both and then calls nameChanged(), which puts the avatar into the holder.
QWidget *GuildCreatePage::iconPicker()
{
    _avatarHolder = new QWidget;
    auto *avatarRow = new QHBoxLayout(_avatarHolder);
    avatarRow->setContentsMargins(0, 0, 0, 0);
    // nameChanged() deletes whatever this points at, so it must not keep an avatar of an earlier
    // body.
    _avatar = nullptr;
    auto *upload = new PButton(
        _context, u"uploadAvatar"_s, [this] { runAction([this] { return pickIcon(); }, u"server icon pick"_s); },
        std::nullopt, true);
    upload->setObjectName(u"guild-create-upload"_s);
    return upload;
}

QWidget *GuildCreatePage::buildCustomising()
{
    auto *step = new QWidget;
    QWidget *upload = iconPicker();
    auto *column = new QVBoxLayout(step);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    column->addWidget(_avatarHolder, 0, Qt::AlignHCenter);
    column->addWidget(upload, 0, Qt::AlignHCenter);
    // Only the last part of the path is shown: "pictures/cat.png" reads "cat.png".
    if (!_iconPath.isEmpty()) {
        QLabel *picked = plainLabel(_context, QFileInfo(_iconPath).fileName(), _context.theme().text.bodySmall,
                                    _context.colors().onSurfaceVariant);
        picked->setObjectName(u"guild-create-picked"_s);
        picked->setAlignment(Qt::AlignCenter);
        column->addWidget(picked);
    }
    column->addWidget(_nameField);
    // Comes after iconPicker() has made the holder, and draws the avatar for a name kept from
    // before the rebuild.
    nameChanged();
    return step;
}

// Join mode and the template step end with a button that opens the other mode. The customising
// step has back and create instead.
QWidget *GuildCreatePage::buildFooter()
{
    const PlimorTheme &theme = _context.theme();
    auto *footer = new QWidget;
    if (_join || !_customising) {
        QLabel *text = plainLabel(_context, _context.t(_join ? u"createYourServer"_s : u"alreadyHaveInvite"_s),
                                  theme.text.bodyLarge.withWeight(700), _context.colors().onSurface);
        text->setAlignment(Qt::AlignCenter);
        text->setWordWrap(true);
        auto *button = new PButton(
            _context, _join ? u"createMyOwn"_s : u"joinExistingServer"_s,
            [this] {
                if (_state)
                    _state->navigation().open(_join ? u"createServer"_s : u"joinServer"_s);
            },
            std::nullopt, true);
        button->setObjectName(u"guild-create-switch"_s);
        layout::Column{text, layout::Space{10}, button}.attachTo(footer);
        return footer;
    }
    // Going back changes the step alone. The template, the picture and the typed name are kept and
    // are there again on the next visit.
    _backButton = new PTextButton(_context, u"back"_s, [this] {
        _customising = false;
        rebuild();
    });
    _backButton->setObjectName(u"guild-create-back"_s);
    _createButton = new PButton(_context, u"createAction"_s,
                                [this] { runAction([this] { return create(); }, u"server create"_s); });
    _createButton->setObjectName(u"guild-create-create"_s);
    layout::Row{_backButton.data(), layout::Stretch{}, _createButton.data()}.attachTo(footer);
    // A rebuild can happen while a server is being created, and the new buttons must then start
    // out inactive.
    setCreating(_creating);
    return footer;
}

// Fixes the page's width and caps its height. buildNarrow() has to lift both, since the same page
// can change form.
QWidget *GuildCreatePage::buildDesktop()
{
    const PlimorTheme &theme = _context.theme();
    setFixedWidth(cardWidth);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    const QString titleKey = _join ? u"joinServer"_s : (_customising ? u"customizeServer"_s : u"createYourServer"_s);
    QLabel *title = plainLabel(_context, _context.t(titleKey), theme.text.titleLarge.withSize(24).withWeight(700),
                               _context.colors().onSurface);
    title->setObjectName(u"guild-create-title"_s);
    title->setAlignment(Qt::AlignCenter);
    title->setWordWrap(true);
    QLabel *subtitle = plainLabel(_context, _context.t(_join ? u"inviteCode"_s : u"createServerHint"_s),
                                  theme.text.bodyMedium, _context.colors().onSurfaceVariant);
    subtitle->setAlignment(Qt::AlignCenter);
    subtitle->setWordWrap(true);
    auto *close = new PIcon(_context, PGlyph::line(closeGlyph), u"close"_s, [this] {
        if (_close)
            _close();
    });
    close->setObjectName(u"guild-create-close"_s);
    QWidget *body;
    if (_join)
        body = buildJoinArea();
    else if (_customising)
        body = buildCustomising();
    else
        body = buildTemplateRows();
    auto *content = new CardBody;
    using namespace layout;
    Column{title, Space{6}, subtitle, Space{20}, body, Space{20}, buildFooter()}
        .padding(QMargins(24, 28, 24, 24))
        .attachTo(content);
    auto *card = new QWidget;
    card->setObjectName(u"desktop-create-server"_s);
    auto *grid = new QGridLayout(card);
    grid->setContentsMargins(0, 0, 0, 0);
    // The scrolling body and the close button share one grid cell, so the button stays in its
    // corner while the content scrolls beneath it.
    grid->addWidget(new CardScroll(content), 0, 0);
    grid->addWidget(Column{close}.padding(QMargins(0, 8, 8, 0)).emerge(), 0, 0, Qt::AlignTop | Qt::AlignRight);
    // Leaves 80 of the window's height free but never caps below 200: a window 720 high allows
    // 640, and one 250 high still allows 200. A page that is its own window has no such limit.
    if (QWidget *top = window(); top && top != this)
        setMaximumHeight(std::max(200, top->height() - 80));
    return card;
}

QWidget *GuildCreatePage::buildNarrow()
{
    // Undoes the limits of buildDesktop(). setFixedWidth() set the minimum as well as the maximum,
    // so both need resetting.
    setMinimumWidth(0);
    setMaximumWidth(QWIDGETSIZE_MAX);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    setMaximumHeight(QWIDGETSIZE_MAX);
    auto *panelBody = new QWidget;
    auto *column = new QVBoxLayout(panelBody);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    if (_join) {
        column->addWidget(buildJoinArea());
    } else {
        auto *chips = new QWidget;
        auto *wrap = new WrapLayout(8, 8, WrapLayout::Lines::packed, chips);
        for (const Template &entry : templates()) {
            // Choosing a chip stays on this page: choose() gets false, and the rebuild it makes
            // marks the new selection.
            auto *chip = new ChoiceChip(_context, entry.labelKey, entry.id == _templateId,
                                        [this, id = entry.id] { choose(id, false); });
            chip->setObjectName(u"guild-create-chip-"_s + entry.id);
            wrap->addWidget(chip);
        }
        column->addWidget(chips);
        column->addWidget(_nameField);
        QWidget *upload = iconPicker();
        auto *row = new QHBoxLayout;
        row->setSpacing(12);
        row->addWidget(_avatarHolder);
        row->addWidget(upload);
        if (!_iconPath.isEmpty()) {
            auto *picked = new GlyphView(PGlyph::line(pickedGlyph), 20, _context.colors().primary);
            picked->setObjectName(u"guild-create-picked"_s);
            row->addWidget(picked);
        }
        row->addStretch();
        column->addLayout(row);
        // Unlike the card, this layout has name, picture and create button on one page, so there
        // is no customising step and no back button.
        _createButton = new PButton(_context, u"createServer"_s,
                                    [this] { runAction([this] { return create(); }, u"server create"_s); });
        _createButton->setObjectName(u"guild-create-create"_s);
        column->addWidget(_createButton, 0, Qt::AlignLeft);
        nameChanged();
        setCreating(_creating);
    }
    auto *switchButton = new PButton(
        _context, _join ? u"createServer"_s : u"joinServer"_s,
        [this] {
            if (_state)
                _state->navigation().open(_join ? u"createServer"_s : u"joinServer"_s);
        },
        std::nullopt, true);
    switchButton->setObjectName(u"guild-create-switch"_s);
    PageFrame::Options options;
    options.subtitle = u"addFriendHint"_s;
    options.actions = {switchButton};
    options.children = {new Panel(_context, panelBody)};
    options.maxWidth = 790;
    return new PageFrame(_context, _join ? u"joinServer"_s : u"createServer"_s, options);
}

// Called on each edit of the name and at the end of a build. The avatar gets its name when it is
// constructed, so it is made anew each time; bodies without a holder skip that part.
void GuildCreatePage::nameChanged()
{
    if (_avatarHolder) {
        delete _avatar;
        Avatar::Options options;
        options.name = avatarName(_nameField->text());
        options.size = _builtDesktop ? 80 : 55;
        _avatar = new Avatar(_context, options);
        _avatar->setObjectName(u"guild-create-avatar"_s);
        _avatarHolder->layout()->addWidget(_avatar);
    }
    // Passes the current value back in only to have the create button checked against the new
    // name.
    setCreating(_creating);
}

// The desktop rows pass true and move on to the customising step; the narrow chips pass false and
// only change the selection.
void GuildCreatePage::choose(const QString &templateId, bool customise)
{
    _templateId = templateId;
    if (customise)
        _customising = true;
    rebuild();
    // Has to follow the rebuild, which hides the field and moves it to the new body.
    if (customise)
        _nameField->editor()->setFocus(Qt::OtherFocusReason);
}

// Sets the flag and brings the buttons in line with it. On the card, create needs a name and no
// creation under way; a body without these buttons only gets the flag.
void GuildCreatePage::setCreating(bool creating)
{
    _creating = creating;
    const bool named = !_nameField->text().trimmed().isEmpty();
    // The narrow button stays pressable: an empty name does nothing there.
    if (_createButton)
        _createButton->setEnabled(!creating && (named || !_builtDesktop));
    if (_backButton)
        _backButton->setEnabled(!creating);
}

// Tells whether an answer still belongs to the page: no newer request or edit, the same viewer,
// and the same code in the field. Comparing parsed codes means the text may differ as long as it
// names the same invite.
bool GuildCreatePage::previewOwned(qint64 generation, const InviteViewer &viewer, const QString &code) const
{
    return generation == _previewGeneration && viewer.sameAs(InviteViewer::of(_state)) &&
           parseInviteCode(_inviteField->text()) == code;
}

// Makes the server, then its icon, then opens it. A call during a running creation, without a name
// or without a state returns at once, so a second press cannot make a second server.
QCoro::Task<> GuildCreatePage::create()
{
    const QString name = _nameField->text().trimmed();
    if (_creating || name.isEmpty() || !_state)
        co_return;
    // Everything used after an await is copied out first. The page can be closed while the
    // requests run, and from then on only self may tell whether it is still there.
    const QPointer<GuildCreatePage> self(this);
    PlimorState *state = _state;
    PlimorContext *context = &_context;
    const QString templateId = _templateId;
    const QString iconPath = _iconPath;
    HttpApi &api = state->services().rest();
    const QString userId = state->session().userId();
    setCreating(true);
    // The failure is held back so that the buttons are released before it is passed on to
    // perform().
    std::exception_ptr failure;
    try {
        // A picture that cannot leave is refused before anything is made.
        std::optional<PickedPicture> icon;
        if (!iconPath.isEmpty())
            icon = co_await readPickedPicture(context, iconPath);
        JsonMap record = co_await GuildAdminApi::createGuild(api, name, templateId);
        const QString guildId = string(record[u"id"]);
        std::exception_ptr iconFailure;
        bool iconHeld = false;
        // Without an id there is nothing to attach the picture to.
        if (icon && !guildId.isEmpty()) {
            try {
                const JsonMap reply =
                    co_await GuildAdminApi::uploadGuildIcon(api, guildId, icon->fileName, icon->bytes);
                // The picture enters the record only when it is approved and has an address. Any
                // other reply counts as held, and the user is told that the image is pending.
                if (string(reply[u"moderation"]) == u"approved" && !string(reply[u"icon_url"]).isEmpty())
                    record.insert(u"icon_url"_s, reply[u"icon_url"]);
                else
                    iconHeld = true;
            } catch (...) {
                iconFailure = std::current_exception();
            }
        }
        // The server exists once the service made it: it is listed even when
        // its icon failed, so that a retry never makes a second one.
        if (state->disposed() || state->session().userId() != userId || guildId.isEmpty()) {
            if (self)
                self->setCreating(false);
            co_return;
        }
        // Listed before it is selected, and also when the page has been closed meanwhile.
        state->guildEntry()._addGuild(Guild(record));
        if (self && iconFailure)
            showPToast(self, *context, state->errors().failureMessage(iconFailure), std::nullopt, true);
        if (self && iconHeld)
            showPToast(self, *context, context->t(u"serverImagePending"_s));
        // Opening the server depends on the page still being there: whoever closed it is not
        // pulled away from where they went.
        if (self)
            co_await state->guildEntry().selectGuild(guildId);
    } catch (...) {
        failure = std::current_exception();
    }
    if (self)
        self->setCreating(false);
    if (failure)
        std::rethrow_exception(failure);
}

// Remembers only the path; the file is read in create(). Choosing nothing keeps the picture picked
// before.
QCoro::Task<> GuildCreatePage::pickIcon()
{
    const QPointer<GuildCreatePage> self(this);
    FileChoice choice;
    choice.objectName = u"server-icon-picker"_s;
    choice.title = _context.t(u"uploadAvatar"_s);
    choice.nameFilter = _context.t(u"imageFiles"_s) + u" (*.png *.jpg *.jpeg *.webp)"_s;
    const QStringList chosen = co_await chooseFilesToOpen(this, choice);
    if (!self || chosen.isEmpty())
        co_return;
    self->_iconPath = chosen.first();
    self->rebuild();
}

// Starts a request that replaces any earlier one, and ends by showing its answer, a refusal card
// or nothing. An empty code gets its refusal card right here, without asking the service.
QCoro::Task<> GuildCreatePage::loadPreview(bool fromLink)
{
    const QString code = parseInviteCode(_inviteField->text());
    const InviteViewer viewer = InviteViewer::of(_state);
    // The new number disowns requests already running: if number 4 is under way when this makes 5,
    // the answer to 4 no longer passes previewOwned().
    const qint64 generation = ++_previewGeneration;
    _previewViewer = viewer;
    _fromLink = fromLink;
    if (code.isEmpty())
        _preview = JsonMap{{u"code"_s, u""_s}, {u"valid"_s, false}, {u"reason"_s, u"invite_not_found"_s}};
    else
        _preview.reset();
    _loading = !code.isEmpty();
    showPreview();
    if (code.isEmpty())
        co_return;
    const QPointer<GuildCreatePage> self(this);
    PlimorState *state = _state;
    // Tests self first, so it can be called after any await, even when the page is gone.
    const auto owned = [self, generation, viewer, code] {
        return self && self->previewOwned(generation, viewer, code);
    };
    // Stricter than owned: an answer for a link counts only while the join page is open. If the
    // user has left it, the loading state is still cleared below, but no preview or error appears.
    const auto current = [owned, state, fromLink] {
        return owned() && (!fromLink || state->navigation().page() == u"joinServer");
    };
    std::exception_ptr failure;
    try {
        if (viewer.api.expired())
            co_return;
        JsonMap reply = co_await GuildAdminApi::invitePreview(state->services().rest(), code);
        if (current()) {
            const QString guildId = string(object(reply[u"guild"])[u"id"]);
            // Holds for links alone. A code typed by hand shows its card even for a server already
            // in the list.
            if (fromLink && !guildId.isEmpty() && state->guilds().guild(guildId)) {
                // The user is taken into a server they are in already.
                self->_loading = false;
                // Settled before the await, because the return below skips the lines at the end
                // that would do it.
                self->showPreview();
                co_await state->guildEntry().selectGuild(guildId);
                co_return;
            }
            reply = reply.copy();
            // Adds the code asked for, so that an accepted preview carries it under the same key
            // as the refusal maps do.
            reply.insert(u"code"_s, code);
            self->_preview = reply;
        }
    } catch (const ApiError &error) {
        if (current()) {
            // A 404 or an invite_ code is an answer about the invite and becomes a card; other
            // errors are passed on as failures. The code "not_found" is turned into
            // invite_not_found, the reason also used for an empty code.
            if (error.status == 404 || error.code.startsWith(u"invite_")) {
                const QString reason = error.code == u"not_found" ? u"invite_not_found"_s : error.code;
                self->_preview = JsonMap{{u"code"_s, code}, {u"valid"_s, false}, {u"reason"_s, reason}};
            } else {
                failure = std::current_exception();
            }
        }
    } catch (...) {
        // An error of a request that no longer counts is dropped, so it cannot disturb the newer
        // one.
        if (current())
            failure = std::current_exception();
    }
    if (owned()) {
        self->_loading = false;
        self->showPreview();
    }
    if (failure)
        std::rethrow_exception(failure);
}

// An edit makes the shown preview and any running request stale, so both are let go at once.
// Nothing new is asked until the user submits or presses the button.
void GuildCreatePage::inviteChanged()
{
    const QString text = _inviteField->text();
    // The same text may be reported twice, as takePendingInvite() also calls this directly.
    // Without the check, the second call would discard a preview that still fits.
    if (text == _lastInviteText)
        return;
    _lastInviteText = text;
    ++_previewGeneration;
    _preview.reset();
    _previewViewer = InviteViewer();
    _loading = false;
    _fromLink = false;
    showPreview();
}

// Asks for the preview again when the same session key and client now have different user data.
// Nothing happens off the join page, without a user, or while the session is restricted.
void GuildCreatePage::refreshPreviewForViewer()
{
    const auto allowed = [this] {
        if (!_state || !_join || _state->navigation().page() != u"joinServer")
            return false;
        const SessionState &session = _state->session();
        return session.user() && !session.guardianLocked() && !session.standingOnly() && !session.sanction();
    };
    // One refresh at a time: notifications that arrive before the scheduled one has run add no
    // further requests.
    if (!allowed() || !_previewViewer.user || _refreshScheduled)
        return;
    const InviteViewer present = InviteViewer::of(_state);
    // A different key or client does not lead to a refresh; only a changed user under the same two
    // does.
    if (!_previewViewer.sameKey(present) || !_previewViewer.sameClient(present) || _previewViewer.sameUser(present))
        return;
    const qint64 generation = _previewGeneration;
    const QString code = parseInviteCode(_inviteField->text());
    const bool fromLink = _fromLink;
    const InviteViewer asked = _previewViewer;
    _refreshScheduled = true;
    const QPointer<GuildCreatePage> self(this);
    // Runs after the current notification has been handled. What held when it was scheduled may
    // not hold by then, so the callback checks every condition again.
    _refreshTimer =
        _state->services().clock->schedule(Milliseconds(0), [self, allowed, generation, code, fromLink, asked] {
            if (!self)
                return;
            // Cleared before the other checks, because an early return would otherwise block all
            // later refreshes.
            self->_refreshScheduled = false;
            const InviteViewer now = InviteViewer::of(self->_state);
            // allowed() captures the page itself, so it may be called only after self has been
            // tested.
            if (!allowed() || self->_previewGeneration != generation ||
                parseInviteCode(self->_inviteField->text()) != code || !asked.sameKey(now) || !asked.sameClient(now) ||
                asked.sameUser(now))
                return;
            self->runAction(
                [self, fromLink]() -> QCoro::Task<> {
                    if (self)
                        co_await self->loadPreview(fromLink);
                },
                u"invite preview"_s);
        });
}

// Moves a waiting invite from the link state into the field and asks for its preview. It runs on
// every notification in join mode and returns at once when nothing is waiting.
void GuildCreatePage::takePendingInvite()
{
    if (!_state)
        return;
    const std::optional<QString> code = _state->links().pendingInvite();
    if (!code || code->isEmpty())
        return;
    _inviteField->setText(*code);
    // Called directly so that the old preview is dropped whether or not setText() reports the
    // change; if it did, the second call finds the same text and does nothing.
    inviteChanged();
    // Cleared once taken, so that a later notification does not put the same code over what the
    // user has typed since.
    runInBackground(_state->links().clearPendingInvite(), u"pending invite"_s);
    const QPointer<GuildCreatePage> self(this);
    // Deferred because this can run from the constructor, before the page has a body. Passing true
    // marks the request as coming from a link.
    _pendingTimer = _state->services().clock->schedule(Milliseconds(0), [self] {
        if (!self)
            return;
        self->runAction(
            [self]() -> QCoro::Task<> {
                if (self)
                    co_await self->loadPreview(true);
            },
            u"invite preview"_s);
    });
}

// Escape closes the page only when a close callback was given; otherwise the key goes on to the
// base class.
void GuildCreatePage::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape && _close) {
        event->accept();
        // The last thing done with the page here, so the callback is free to take it down.
        _close();
        return;
    }
    QWidget::keyPressEvent(event);
}

// Only the card form has a background of its own; the narrow page draws nothing here.
void GuildCreatePage::paintEvent(QPaintEvent *)
{
    if (!_builtDesktop)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 12, 12);
    painter.fillPath(path, _context.surfaces().raised);
}

// Gives the card the keyboard as it appears: the invite field when joining, otherwise the page
// itself, so that Escape reaches keyPressEvent().
void GuildCreatePage::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (!_builtDesktop || !_state)
        return;
    // The join card gives its field the keys at once: a code is what it asks.
    const auto takeFocus = [this] {
        if (_join)
            _inviteField->editor()->setFocus(Qt::OtherFocusReason);
        else
            setFocus(Qt::OtherFocusReason);
    };
    takeFocus();
    // Once more after the first frame: the scrim takes the focus as it shows.
    const QPointer<GuildCreatePage> self(this);
    _focusTimer = _state->services().clock->schedule(Milliseconds(0), [self, takeFocus] {
        // Focus already inside the page is left where it is, so a field the user has reached
        // meanwhile keeps the keys. With no focused widget at all, the page takes it.
        if (self && self->isVisible() && !self->isAncestorOf(QApplication::focusWidget()))
            takeFocus();
    });
}

} // namespace plimor

#include "moc_guild_create_page.cpp"
