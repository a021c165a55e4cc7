/*
 * Builds the settings view in one of four forms: a section list beside the open section on a wide
 * window, the phone index or one titled section on a narrow one, and the admin section alone for
 * an admin user. The open section and the search text are kept in the app state's navigation;
 * controls write them there, and watches set up in the constructor bring a change back as a full
 * rebuild, a swap of the pane or a new text. A rebuild clears the pointers to the old parts before
 * making new ones, so the partial updates test their pointer first and do nothing in a form that
 * lacks that part.
 */
#include "ui/settings/settings_page.h"

#include "core/models/channel.h"
#include "core/models/learning_progress.h"
#include "core/models/user.h"
#include "state/navigation/navigation_state.h"
#include "state/plimor_state.h"
#include "state/servers/invites_state.h"
#include "state/session/session_state.h"
#include "state/settings/settings_state.h"
#include "state/state_texts.h"
#include "ui/kit/controls/action_runner.h"
#include "ui/kit/controls/control_paint.h"
#include "ui/kit/controls/p_control.h"
#include "ui/kit/controls/p_field.h"
#include "ui/kit/controls/p_icon.h"
#include "ui/kit/controls/p_text_button.h"
#include "ui/kit/controls/plain_label.h"
#include "ui/kit/controls/route_icon.h"
#include "ui/kit/controls/scroll_bars.h"
#include "ui/kit/images/user_avatar.h"
#include "ui/kit/layout/anchored_menus.h"
#include "ui/kit/layout/layouting.h"
#include "ui/kit/page/keep_place.h"
#include "ui/kit/page/motions.h"
#include "ui/kit/phone/mobile_controls.h"
#include "ui/kit/phone/mobile_group.h"
#include "ui/kit/phone/mobile_marks.h"
#include "ui/kit/slots/shell_slot.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/settings/settings_content.h"
#include "ui/settings/settings_index.h"
#include "ui/settings/settings_learning.h"
#include "ui/settings/settings_writes.h"
#include "ui/support/feedback_dialog.h"

#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include <memory>

using namespace Qt::StringLiterals;

namespace plimor {

namespace {

// What of the tour changes which sections are listed: simple mode, the
// advanced sections shown anyway, and the section the open step asks for.
QString learningShape(PlimorState *state)
{
    // The parts are joined into one string so that a watch can compare them as a single value: a
    // set flag, a clear flag and an open step in "voice" give "10voice". The step's section counts
    // only while the tour is active.
    if (!state)
        return {};
    const LearningProgress learning = state->settings().learning();
    return QString::number(learning.simple()) + QString::number(state->settings().learningAdvanced()) +
           (learning.active() ? learning.current().section : QString());
}

// The list column has a fixed width, while the next two values are upper limits: the profile
// section may grow to 1040 pixels, the others to 740.
constexpr int settingsColumnWidth = 232;
constexpr int settingsProfileWidth = 1040;
constexpr int settingsContentWidth = 740;
constexpr char32_t settingsCloseGlyph = 59737;
constexpr char32_t settingsBackGlyph = 59650;
constexpr char32_t settingsLogoutGlyph = 59695;
// The phone index draws in the fill font, which numbers its glyphs apart.
constexpr char32_t phoneLogoutGlyph = 59691;
constexpr char32_t phoneAdminGlyph = 59717;

QString shownSection(PlimorState *state)
{
    return state ? state->navigation().settingsSection() : QString();
}

QString titleKey(const QString &section)
{
    // These two sections have a heading of their own; any other section's key is also the key of
    // its title. An empty section stands for "myAccount", the same choice the wide form makes for
    // its pane and its highlighted row.
    if (section == u"voice")
        return u"voiceTitle"_s;
    if (section == u"profile")
        return u"profilesTitle"_s;
    return section.isEmpty() ? u"myAccount"_s : section;
}

// One row of the wide section list: the section's icon and name, highlighted
// while it is open; "logout" in the error colour.
class SectionRow : public PControl {
public:
    SectionRow(PlimorContext &context, QString key, bool current, Action action)
        : PControl(context, std::move(action), nullptr),
          _key(std::move(key)),
          _current(current)
    {
        // showSection() compares this name with the open section to move the highlight, so the
        // prefix has to stay the same in both places.
        setObjectName(u"settings-section-"_s + _key);
        setAccessibleName(context.t(_key));
        setCheckable(false);
        setCursor(Qt::PointingHandCursor);
    }

    bool current() const { return _current; }
    void setCurrent(bool current)
    {
        if (current == _current)
            return;
        _current = current;
        update();
    }
    QSize sizeHint() const override
    {
        // The 16 pixels taken off are the side column's left and right margins of 8, which leaves
        // 216 of 232. The height grows with the font but keeps a floor: a font height of 16 gives
        // 36, one of 24 gives 40.
        return QSize(settingsColumnWidth - 16, std::max(36, fontMetrics().height() + 16));
    }
    QSize minimumSizeHint() const override { return QSize(80, sizeHint().height()); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        PlimorContext &plimor = context();
        const PlimorTheme &theme = plimor.theme();
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF box = QRectF(rect()).adjusted(0, 1, 0, -1);
        // The open row keeps its own fill under the pointer; the hover fill shows on the other
        // rows only.
        if (_current || underMouse()) {
            QColor fill = _current ? theme.colors.secondaryContainer : theme.colors.surfaceContainerHigh;
            painter.setPen(Qt::NoPen);
            painter.setBrush(fill);
            painter.drawRoundedRect(box, 8, 8);
        }
        const bool logout = _key == u"logout";
        // The error colour is tested first, so "logout" keeps it even if the row were marked as
        // current.
        const QColor ink = logout     ? theme.colors.error
                           : _current ? theme.colors.onSecondaryContainer
                                      : theme.colors.onSurface;
        const PGlyph glyph = logout ? PGlyph::line(settingsLogoutGlyph) : routeIcon(_key);
        paintGlyph(painter, QRectF(box.left() + 10, box.center().y() - 9, 18, 18), glyph, 18, ink);
        painter.setFont(plimor.font(theme.text.bodyMedium));
        painter.setPen(ink);
        // The text starts after the icon's 10 pixel inset, its 18 pixels and a gap of 10. In a row
        // 216 wide that leaves 216 - 38 - 8 = 170 pixels, and a longer name is cut with an
        // ellipsis.
        const QRectF textBox = box.adjusted(38, 0, -8, 0);
        painter.drawText(textBox, Qt::AlignVCenter | Qt::AlignLeft,
                         painter.fontMetrics().elidedText(plimor.t(_key), Qt::ElideRight, int(textBox.width())));
    }
    void enterEvent(QEnterEvent *event) override
    {
        // paintEvent() reads underMouse() for the hover fill, so entering and leaving each have to
        // ask for a repaint.
        update();
        PControl::enterEvent(event);
    }
    void leaveEvent(QEvent *event) override
    {
        update();
        PControl::leaveEvent(event);
    }

private:
    QString _key;
    bool _current;
};

QLabel *groupHeading(PlimorContext &context, const QString &key)
{
    const PlimorTheme &theme = context.theme();
    QLabel *label = plainLabel(context, context.t(key), theme.text.labelLarge, theme.colors.onSurfaceVariant);
    label->setContentsMargins(10, 12, 0, 4);
    return label;
}

QWidget *settingsScroll(PlimorContext &context, QWidget *content)
{
    auto *scroll = new QScrollArea;
    themeScrollBars(scroll, context);
    scroll->setFrameShape(QFrame::NoFrame);
    // The content follows the width of the viewport, and with the horizontal bar switched off it
    // scrolls up and down only.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    // The scroll area makes its widget opaque in the platform's colours:
    // the page's own surface shows through instead.
    scroll->setWidget(content);
    content->setAutoFillBackground(false);
    return scroll;
}

} // namespace

SettingsPage::SettingsPage(PlimorContext &context, Options options, QWidget *parent)
    : QWidget(parent),
      _context(context),
      _options(std::move(options))
{
    setObjectName(u"SettingsPage"_s);
    // The name the page had as a place in the shell, which tools and the
    // window's tests look for.
    setAccessibleName(u"SettingsPage"_s);
    // The page itself can hold the focus. It takes it when shown wide and before its parts are
    // removed, so that Escape still arrives in keyPressEvent().
    setFocusPolicy(Qt::StrongFocus);
    // build() adds each new body to this layout, so it has to exist before the first build and
    // stays for the life of the page.
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    // These values decide which form and which sections are built, so a change in one of them
    // replaces the whole body. The user's name is left out on purpose: with it here, a rename
    // would also throw away the section being edited.
    _context.watch(
        this,
        [this] {
            PlimorState *state = _context.app();
            const std::optional<User> &user = state ? state->session().user() : std::nullopt;
            return std::tuple(user ? user->id() : QString(), user && user->admin(), user && user->orvane(),
                              state && state->session().guardianLocked(), state ? state->texts().languageRevision() : 0,
                              learningShape(state));
        },
        [this] { build(); });
    // Another section changes the pane beside the list: the list, with its
    // scroll and the search, stays.
    _context.watch(
        this, [this] { return shownSection(_context.app()); }, [this] { showSection(); });
    _context.watch(
        this, [this] { return _context.app() ? _context.app()->settings().settingsRevision() : 0; },
        [this] { settingsChanged(); });
    // A new name changes the header's line only: the section shown (the
    // profile editor with what is typed in it) stays.
    _context.watch(
        this,
        [this] {
            PlimorState *state = _context.app();
            const std::optional<User> &user = state ? state->session().user() : std::nullopt;
            return user ? user->name() : QString();
        },
        [this] {
            PlimorState *state = _context.app();
            const std::optional<User> &user = state ? state->session().user() : std::nullopt;
            if (_userName)
                _userName->setText(user ? user->name() : QString());
        });
    _context.watch(
        this,
        [this] {
            PlimorState *state = _context.app();
            if (!state)
                return 0;
            // The same sum as in updateBadge(). A source of the count added there has to be added
            // here too, or the badge would not follow it.
            return int(state->invites().incomingFriendRequests()) +
                   (_options.unreadCount ? _options.unreadCount(*state) : 0);
        },
        [this] { updateBadge(); });
    // A new theme, text size or density changes how every row is drawn: the
    // page is built again in the new look, with the focus and the scroll
    // where they were.
    connect(&_context, &PlimorContext::appearanceChanged, this,
            [this] { remakeKeepingPlace(this, [this] { build(); }); });
    // Both the search text and the form are read before the first build, which fills the field and
    // filters the rows with the one and picks the layout by the other.
    if (PlimorState *state = _context.app())
        _search = state->navigation().settingsSearch();
    _narrow = isNarrowWindow();
    build();
}

bool SettingsPage::isNarrowWindow() const
{
    // The width of the whole window decides, not that of the page, which may have only a part of
    // it. A page that is its own window, as one without a parent is, falls back on its own width.
    // A width equal to the breakpoint counts as wide.
    const QWidget *top = window();
    const int width = top && top != this ? top->width() : this->width();
    return width < desktopBreakpoint;
}

void SettingsPage::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    const bool narrow = isNarrowWindow();
    // Only crossing the breakpoint rebuilds. Other resizes leave the body alone, so dragging the
    // window's edge does not make the controls anew at each step.
    if (narrow != _narrow) {
        _narrow = narrow;
        build();
    }
}

void SettingsPage::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The shell may keep this page while the other form is shown: what was
    // searched there meanwhile shows here too.
    if (PlimorState *state = _context.app(); state && state->navigation().settingsSearch() != _search) {
        _search = state->navigation().settingsSearch();
        if (_searchField) {
            // The field takes over a text that is already stored, so its signal is held back and
            // this is not treated as typing.
            QSignalBlocker quiet(_searchField.data());
            _searchField->setText(_search);
        }
        // Both are called whatever the form: each returns at once when its container is not there.
        rebuildList();
        rebuildIndexGroups();
    }
    // The window may have crossed the breakpoint while the page was hidden, so the form is checked
    // again before the focus is placed.
    const bool narrow = isNarrowWindow();
    if (narrow != _narrow) {
        _narrow = narrow;
        build();
    }
    // A control inside the page that already has the focus keeps it. The narrow form takes none.
    if (!_narrow && !isAncestorOf(focusWidget()))
        setFocus(Qt::OtherFocusReason);
}

void SettingsPage::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // This fill is the background seen behind the scroll areas, whose viewport and content do not
    // paint one.
    painter.fillRect(rect(), _context.theme().colors.surface);
}

void SettingsPage::keyPressEvent(QKeyEvent *event)
{
    // Only the wide form closes on Escape. In the narrow form the key goes to QWidget, which
    // ignores it and so lets it travel on to the parent.
    if (event->key() == Qt::Key_Escape && !_narrow) {
        event->accept();
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

void SettingsPage::settingsChanged()
{
    // A section that follows the record itself keeps its controls (and the
    // one a person is about to press) where they are; any other shows the
    // record as it is now by being built again.
    if (_content && followsSettings(_content))
        return;
    build();
}

void SettingsPage::showSection()
{
    PlimorState *state = _context.app();
    const QString section = shownSection(state);
    const std::optional<User> &user = state ? state->session().user() : std::nullopt;
    // The wide page swaps its pane; the admin page and the narrow forms are
    // pages of their own.
    if (_narrow || !_list || !_pane || !_title || (section == u"admin" && user && user->admin())) {
        build();
        return;
    }
    const QString current = section.isEmpty() ? u"myAccount"_s : section;
    for (SectionRow *row : _list->findChildren<SectionRow *>())
        row->setCurrent(row->objectName() == u"settings-section-"_s + current);
    _title->setText(_context.t(titleKey(section)));
    // The focus moves to the page before the old section goes, so that it does not leave together
    // with a control being removed.
    const bool hadFocus = _content && _content->isAncestorOf(focusWidget());
    if (hadFocus)
        setFocus(Qt::OtherFocusReason);
    // The place is read while the old section is still in the row. Without one the answer is 1,
    // the slot between the two stretches that desktopSettings() adds.
    const int place = _content ? _pane->indexOf(_content) : -1;
    retireWidget(_content);
    QWidget *content = sectionPane(current);
    _pane->insertWidget(place < 0 ? 1 : place, content, 1000);
}

QWidget *SettingsPage::sectionPane(const QString &current)
{
    QWidget *content = settingsContent(_context, current, false);
    // Remembered so that settingsChanged() can ask whether this section follows the record itself
    // and showSection() can replace it later.
    _content = content;
    // A name the section brought along is kept; only a nameless one gets the general name.
    content->setObjectName(content->objectName().isEmpty() ? u"settings-content"_s : content->objectName());
    content->setMaximumWidth(current == u"profile" ? settingsProfileWidth : settingsContentWidth);
    return content;
}

void SettingsPage::build()
{
    PlimorState *state = _context.app();
    const QString section = shownSection(state);
    const bool hadFocus = isAncestorOf(focusWidget());
    if (hadFocus)
        setFocus(Qt::OtherFocusReason);
    // The old body is retired and every pointer into it is cleared before a new one is made. The
    // form functions below set only the pointers they use, so what stays null tells the partial
    // updates which parts this form lacks.
    retireWidget(_body);
    _body = nullptr;
    _content = nullptr;
    _list = nullptr;
    _pane = nullptr;
    _title = nullptr;
    _indexGroups = nullptr;
    _badge = nullptr;
    _searchField = nullptr;
    const std::optional<User> &user = state ? state->session().user() : std::nullopt;
    // The admin section fills the page in both widths, but only for an admin user. For anyone else
    // the same key falls through to the ordinary forms, where it is handled like any other
    // section.
    if (section == u"admin" && user && user->admin())
        _body = _content = settingsContent(_context, section, _narrow);
    else if (_narrow && section.isEmpty())
        _body = mobileIndex();
    else if (_narrow)
        _body = oneSection(section);
    else
        _body = desktopSettings(section);
    // Each form function returns its root without a parent; adding it to the layout makes the page
    // its owner.
    layout()->addWidget(_body);
}

QWidget *SettingsPage::desktopSettings(const QString &section)
{
    PlimorState *state = _context.app();
    const PlimorTheme &theme = _context.theme();
    const QString current = section.isEmpty() ? u"myAccount"_s : section;

    auto *header = new QWidget;
    auto *headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(8, 8, 8, 8);
    headerRow->setSpacing(10);
    const std::optional<User> &user = state ? state->session().user() : std::nullopt;
    if (user) {
        auto *avatar = new UserAvatar(_context, *user, 40);
        headerRow->addWidget(avatar);
    }
    auto *names = new QVBoxLayout;
    names->setSpacing(2);
    // Without a user the label is still made, with an empty text, so the watch on the name has a
    // line to fill later. Only the avatar is left out.
    QLabel *name =
        plainLabel(_context, user ? user->name() : QString(), theme.text.titleMedium, theme.colors.onSurface);
    name->setObjectName(u"settings-user-name"_s);
    _userName = name;
    names->addWidget(name);
    auto *edit = new PTextButton(_context, u"editProfile"_s, [this] { select(u"profile"_s); });
    edit->setObjectName(u"settings-edit-profile"_s);
    names->addWidget(edit, 0, Qt::AlignLeft);
    headerRow->addLayout(names, 1);

    auto *search = new QLineEdit;
    search->setObjectName(u"settings-search"_s);
    search->setPlaceholderText(_context.t(u"search"_s));
    // The stored text is set before the signal is connected, so filling the field does not start a
    // search.
    search->setText(_search);
    applyFieldStyle(search, _context);
    connect(search, &QLineEdit::textChanged, this, [this](const QString &text) { setSearch(text); });
    _searchField = search;

    auto *list = new QWidget;
    list->setObjectName(u"settings-navigation"_s);
    new QVBoxLayout(list);
    list->layout()->setContentsMargins(0, 0, 0, 0);
    list->layout()->setSpacing(0);
    // rebuildList() works on this pointer and returns when it is null, so it is set first.
    _list = list;
    rebuildList();
    auto *listColumn = new QWidget;
    auto *listLayout = new QVBoxLayout(listColumn);
    listLayout->setContentsMargins(0, 0, 0, 0);
    listLayout->addWidget(list);
    // The stretch keeps the rows at the top when a search leaves only a few of them.
    listLayout->addStretch(1);

    auto *side = new QWidget;
    side->setObjectName(u"settings-side"_s);
    side->setFixedWidth(settingsColumnWidth);
    auto *sideColumn = new QVBoxLayout(side);
    sideColumn->setContentsMargins(8, 8, 8, 8);
    sideColumn->setSpacing(8);
    sideColumn->addWidget(header);
    sideColumn->addWidget(search);
    sideColumn->addWidget(learningAdvancedToggle(_context));
    // Only the list scrolls. The header, the search field and the toggle above it stay in view.
    sideColumn->addWidget(settingsScroll(_context, listColumn), 1);

    QLabel *title = plainLabel(_context, _context.t(titleKey(section)), theme.text.titleLarge, theme.colors.onSurface);
    title->setObjectName(u"settings-title"_s);
    _title = title;
    auto *close = new PIcon(_context, PGlyph::line(settingsCloseGlyph), u"close"_s, [this] { this->close(); });
    close->setObjectName(u"settings-close"_s);
    auto *titleBar = layout::Row{title, layout::Stretch{}, close}.padding(QMargins(24, 12, 16, 8)).emerge();

    QWidget *content = sectionPane(current);
    auto *pane = new QWidget;
    pane->setObjectName(u"settings-pane"_s);
    auto *paneColumn = new QVBoxLayout(pane);
    paneColumn->setContentsMargins(0, 0, 0, 0);
    paneColumn->setSpacing(0);
    paneColumn->addWidget(titleBar);
    // Centred, but as wide as the pane allows up to that cap: held by its
    // alignment alone it would only ever get the width it first asked for,
    // and a section laid out by its own width (the session cards) would
    // keep its narrow form on the widest window.
    auto *centred = new QHBoxLayout;
    centred->setContentsMargins(0, 0, 0, 0);
    centred->setSpacing(0);
    centred->addStretch(1);
    // The weight of 1000 against 1 and 1 gives the section nearly all the width until its maximum
    // stops it. In a pane 1000 wide a section capped at 740 leaves 260, split into 130 on each
    // side; the profile, capped at 1040, takes almost the whole pane.
    centred->addWidget(content, 1000);
    centred->addStretch(1);
    _pane = centred;
    paneColumn->addLayout(centred, 1);

    auto *frame = new QWidget;
    auto *row = new QHBoxLayout(frame);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(side);
    row->addWidget(pane, 1);
    return frame;
}

void SettingsPage::rebuildList()
{
    if (!_list)
        return;
    PlimorState *state = _context.app();
    const QString section = shownSection(state);
    const QString current = section.isEmpty() ? u"myAccount"_s : section;
    // The old headings and rows go first, as the loop below adds the whole list again. The
    // container and its layout stay, and with them the scroll area around it.
    retireChildren(_list);
    auto *column = static_cast<QVBoxLayout *>(_list->layout());
    for (const SettingsGroup &group : visibleDesktopGroups(state, _search)) {
        column->addWidget(groupHeading(_context, group.heading));
        for (const QString &key : group.keys) {
            auto *row = new SectionRow(_context, key, key == current, [this, key] { select(key); });
            // The layout gets what targetRow() returns, which need not be the row itself.
            column->addWidget(targetRow(_context, key, row));
        }
    }
}

QWidget *SettingsPage::mobileIndex()
{
    const PlimorTheme &theme = _context.theme();
    auto *close = new MobileCompactButton(
        _context, PGlyph::lineOnly(settingsCloseGlyph), u"close"_s, [this] { this->close(); }, 24);
    close->setObjectName(u"settings-close"_s);
    auto *closeHolder = new QWidget;
    closeHolder->setObjectName(u"settings-close-holder"_s);
    auto *closeGrid = new QGridLayout(closeHolder);
    closeGrid->setContentsMargins(0, 0, 6, 0);
    // The close control takes column 0 of the grid; updateBadge() puts the badge in column 1 and
    // relies on this holder having a grid layout.
    closeGrid->addWidget(close, 0, 0);
    QLabel *title = plainLabel(_context, _context.t(u"settings"_s), theme.text.headlineSmall, theme.colors.onSurface);
    title->setObjectName(u"settings-title"_s);
    auto *header = layout::Row{closeHolder, title, layout::Stretch{}}.spacing(8).emerge();

    MobileSearchField::Options searchOptions;
    searchOptions.onChanged = [this](const QString &text) { setSearch(text); };
    auto *search = new MobileSearchField(_context, _context.t(u"search"_s), searchOptions);
    search->setObjectName(u"settings-search"_s);
    if (QLineEdit *edit = search->lineEdit()) {
        // The stored text goes in without a signal, so opening the index does not count as a
        // change of the search.
        QSignalBlocker quiet(edit);
        edit->setText(_search);
        _searchField = edit;
    }

    auto *groups = new QWidget;
    groups->setObjectName(u"settings-navigation"_s);
    auto *groupsColumn = new QVBoxLayout(groups);
    groupsColumn->setContentsMargins(0, 0, 0, 0);
    groupsColumn->setSpacing(16);
    _indexGroups = groups;
    rebuildIndexGroups();

    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(16, 12, 16, 24);
    column->setSpacing(12);
    column->addWidget(header);
    column->addWidget(search);
    column->addWidget(learningAdvancedToggle(_context));
    column->addWidget(groups);
    column->addStretch(1);
    _badge = closeHolder;
    // The watch on the count answers later changes only, so a newly made header has to fill in its
    // badge itself.
    updateBadge();
    return settingsScroll(_context, content);
}

void SettingsPage::rebuildIndexGroups()
{
    if (!_indexGroups)
        return;
    PlimorState *state = _context.app();
    retireChildren(_indexGroups);
    auto *column = static_cast<QVBoxLayout *>(_indexGroups->layout());
    // Makes one row and hands it through targetRow(), so that the groups, the admin row and the
    // logout row share their names and their place in the tour.
    const auto row = [this](const QString &key, const QString &title, char32_t glyph, auto tap) {
        MobileGroupRow::Options options;
        options.icon = PGlyph::fill(glyph);
        options.onTap = tap;
        auto *widget = new MobileGroupRow(_context, _context.t(title), options);
        widget->setObjectName(u"settings-row-"_s + key);
        // The account row is read out by its key instead of its visible title; the other rows use
        // the title.
        widget->setAccessibleName(_context.t(key == u"myAccount" ? key : title));
        return targetRow(_context, key, widget);
    };
    for (const PhoneSettingsGroup &group : phoneSettingsGroups()) {
        QList<QWidget *> rows;
        for (const PhoneSettingsRow &entry : group.rows)
            if (phoneRowMatches(state, entry, _search))
                rows.append(row(entry.key, entry.title, entry.glyph, [this, key = entry.key] { open(key); }));
        // A group whose rows were all filtered out by the search is skipped together with its
        // heading.
        if (!rows.isEmpty())
            column->addWidget(new MobileGroup(_context, rows, _context.t(group.heading)));
    }
    const std::optional<User> &user = state ? state->session().user() : std::nullopt;
    // Being an admin and passing the search are both required. This is tested at each rebuild, and
    // a change of the user's admin flag causes one through the watch in the constructor.
    if (user && user->admin() && sectionVisible(state, u"admin"_s, _search))
        column->addWidget(new MobileGroup(_context,
                                          {row(u"admin"_s, u"admin"_s, phoneAdminGlyph,
                                               [this] {
                                                   if (PlimorState *app = _context.app()) {
                                                       if (app->navigation().setSettingsSection(u"admin"_s))
                                                           app->changed();
                                                   }
                                               })},
                                          _context.t(u"administration"_s)));
    if (sectionVisible(state, u"logout"_s, _search))
        column->addWidget(new MobileGroup(
            _context, {row(u"logout"_s, u"logout"_s, phoneLogoutGlyph, [this] { select(u"logout"_s); })}));
}

void SettingsPage::updateBadge()
{
    if (!_badge)
        return;
    PlimorState *state = _context.app();
    const int count = state ? int(state->invites().incomingFriendRequests()) +
                                  (_options.unreadCount ? _options.unreadCount(*state) : 0)
                            : 0;
    auto *grid = static_cast<QGridLayout *>(_badge->layout());
    // The previous badge is retired before a new one is added, so repeated calls do not pile them
    // up. With 2 friend requests and 3 unread messages the new one shows 5; at 0 the header is
    // left without a badge.
    for (QWidget *previous : _badge->findChildren<MobileBadge *>(Qt::FindDirectChildrenOnly))
        retireWidget(previous);
    if (count > 0) {
        auto *badge = new MobileBadge(_context, count);
        badge->setObjectName(u"settings-badge"_s);
        // The mouse passes through the badge to what lies beneath it.
        badge->setAttribute(Qt::WA_TransparentForMouseEvents);
        // Beside the close control, never over its glyph.
        grid->addWidget(badge, 0, 1, Qt::AlignTop | Qt::AlignLeft);
    }
}

QWidget *SettingsPage::oneSection(const QString &section)
{
    const PlimorTheme &theme = _context.theme();
    auto *back = new PIcon(_context, PGlyph::line(settingsBackGlyph), u"back"_s, [this] {
        if (PlimorState *state = _context.app()) {
            // An empty section means the index in the narrow form, so going back is a change of
            // the section and not a step in the history.
            state->navigation().setSettingsSection(QString());
            state->changed();
        }
    });
    back->setObjectName(u"settings-back"_s);
    QLabel *title = plainLabel(_context, _context.t(section), theme.text.titleLarge, theme.colors.onSurface);
    title->setObjectName(u"settings-title"_s);
    auto *close = new PIcon(_context, PGlyph::line(settingsCloseGlyph), u"close"_s, [this] { this->close(); });
    close->setObjectName(u"settings-close"_s);
    auto *header = layout::Row{back, title, layout::Stretch{}, close}.spacing(8).padding(QMargins(8, 8, 8, 8)).emerge();
    QWidget *content = settingsContent(_context, section, true);
    // The section itself is remembered, not the entrance around it, for settingsChanged() to test.
    _content = content;
    auto *entrance = new PEntrance(_context, content);
    auto *view = new QWidget;
    auto *column = new QVBoxLayout(view);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(header);
    column->addWidget(entrance, 1);
    return view;
}

void SettingsPage::setSearch(const QString &text)
{
    if (text == _search)
        return;
    _search = text;
    // Stored for the visit as well: a page made later starts with this text, and one that was
    // hidden picks it up in showEvent().
    if (PlimorState *state = _context.app())
        state->navigation().setSettingsSearch(text);
    // Only the rows are made again. The search field is not touched, so its focus and cursor stay
    // while a person types.
    rebuildList();
    rebuildIndexGroups();
}

void SettingsPage::select(const QString &key)
{
    PlimorState *state = _context.app();
    if (!state)
        return;
    // "logout" and "sendFeedback" are listed like sections but are actions: both return before the
    // section is stored, so the one now open stays open.
    if (key == u"logout") {
        PlimorContext *plimor = &_context;
        perform(this, plimor, [state]() -> QCoro::Task<> { co_await state->logout(); });
        return;
    }
    if (key == u"sendFeedback") {
        feedbackDialog(this, &_context);
        return;
    }
    if (state->navigation().setSettingsSection(key))
        state->changed();
}

void SettingsPage::open(const QString &key)
{
    select(key);
}

void SettingsPage::close()
{
    PlimorState *state = _context.app();
    if (!state)
        return;
    const bool locked = state->session().guardianLocked();
    // History is used only in the wide form and only while the session is not locked. A locked
    // session goes to "family" whatever came before.
    if (!_narrow && !locked && state->navigation().canGoBack()) {
        state->navigation().navigateBack();
        return;
    }
    // The order decides: a voice channel leads to "voice", any other channel to "chat". Without a
    // channel the narrow form still goes to "chat" and the wide one to "home".
    const std::optional<Channel> &channel = state->navigation().channel();
    if (locked)
        state->navigation().open(u"family"_s);
    else if (channel && channel->voice())
        state->navigation().open(u"voice"_s);
    else if (channel || _narrow)
        state->navigation().open(u"chat"_s);
    else
        state->navigation().open(u"home"_s);
}

} // namespace plimor
