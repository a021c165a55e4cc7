/*
 * Shows a person's profile and lets the signed-in user edit their own, either inline on the page
 * or in a settings editor with sections, a live card and a save bar. The page widget owns the
 * displayed user, the typed form and a few mode flags; rebuild() reads them, picks a layout and
 * replaces the whole body, while formChanged() updates widgets in place as the user types. Watches
 * set up in the constructor bring in changes of session, settings, language, relationships and
 * presences. Saves and uploads are coroutines that merge their reply into the session's user;
 * before using a reply they check that the page still exists and the same account is signed in.
 * The free functions hold the rules for colours, text lengths, validity and the request body,
 * apart from the widgets.
 */
#include "ui/profile/profile_page.h"

#include "core/async/async.h"
#include "core/json/readers.h"
#include "core/models/decor_spec.h"
#include "cosmetics/decoration_choices.h"
#include "data/http/api_error.h"
#include "data/http/api_path.h"
#include "data/http/http_api.h"
#include "data/preferences/preference_store.h"
#include "state/change_batcher.h"
#include "state/chat/direct_messages_state.h"
#include "state/navigation/navigation_state.h"
#include "state/plimor_state.h"
#include "state/realtime/typing_state.h"
#include "state/session/session_state.h"
#include "state/settings/settings_state.h"
#include "state/state_services.h"
#include "state/state_texts.h"
#include "ui/kit/brand/brand.h"
#include "ui/kit/controls/action_runner.h"
#include "ui/kit/controls/choice_chip.h"
#include "ui/kit/controls/date_patterns.h"
#include "ui/kit/controls/elided_line.h"
#include "ui/kit/controls/file_choice.h"
#include "ui/kit/controls/glyph.h"
#include "ui/kit/controls/glyph_view.h"
#include "ui/kit/controls/p_button.h"
#include "ui/kit/controls/p_field.h"
#include "ui/kit/controls/p_icon.h"
#include "ui/kit/controls/p_text_button.h"
#include "ui/kit/controls/p_toasts.h"
#include "ui/kit/controls/panel.h"
#include "ui/kit/controls/plain_label.h"
#include "ui/kit/controls/plimor_tile.h"
#include "ui/kit/controls/tag.h"
#include "ui/kit/controls/verified_adult_badge.h"
#include "ui/kit/images/avatar.h"
#include "ui/kit/images/plimor_image.h"
#include "ui/kit/images/user_avatar.h"
#include "ui/kit/layout/anchored_menus.h"
#include "ui/kit/layout/geometry_marks.h"
#include "ui/kit/layout/layout_context.h"
#include "ui/kit/layout/wrap_layout.h"
#include "ui/kit/page/active_platforms.h"
#include "ui/kit/page/async_content.h"
#include "ui/kit/slots/shell_slot.h"
#include "ui/kit/theme/colour_rules.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/kit/theme/plimor_surfaces.h"
#include "ui/people/follow_button.h"
#include "ui/people/open_dm.h"
#include "ui/people/profile_views.h"
#include "ui/people/report_dialog.h"
#include "ui/people/show_profile.h"
#include "ui/people/status_frames.h"
#include "ui/people/user_actions.h"
#include "ui/people/user_profile_card.h"
#include "ui/profile/cosmetic_selection_grid.h"
#include "ui/profile/decoration_picker.h"
#include "ui/profile/profile_crop.h"
#include "ui/profile/profile_editor_layout.h"
#include "ui/profile/profile_media.h"
#include "ui/typing_styles/typing_language.h"
#include "ui/typing_styles/typing_style_editor.h"

#include <QApplication>
#include <QCoro/QCoroFuture>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QScrollArea>
#include <QTextBoundaryFinder>
#include <QVBoxLayout>

#include <memory>
#include <utility>

namespace plimor {

using namespace Qt::StringLiterals;

namespace {

// Window width from which settingsProfilePage asks for the settings editor: 900 counts as wide,
// 899 does not. The page's own narrow or wide form comes from ShownForm, not from this constant.
constexpr int narrowBelow = 900;
// How long an upload may run before its line changes from "uploading" to "in review": 3000 ms,
// counted in avatar() from the moment the uploading text is shown.
constexpr Milliseconds reviewAfter{3000};
constexpr char32_t closeGlyph = 59737;
constexpr char32_t editGlyph = 59709;
constexpr char32_t messageGlyph = 59698;
constexpr char32_t switchGlyph = 59695;
constexpr char32_t profileStaffGlyph = 59723;
constexpr char32_t profileCaretGlyph = 59662;
constexpr char32_t profileChevronGlyph = 59663;
constexpr int profileBrandWidth = 50;

QString stored(const User &user, QStringView key)
{
    return string(user.record()[key]);
}

// A record without a style reads as "standard". The form, the dirty check and the save body all
// read the style through here, so a user who never chose one does not appear to have changed it.
QString storedStyle(const User &user)
{
    const QString style = stored(user, u"name_style");
    return style.isEmpty() ? u"standard"_s : style;
}

// The header's gradient, drawn behind the banner.
class ProfileHeader : public QWidget {
    Q_OBJECT

public:
    ProfileHeader(PlimorContext &context, QColor accent, bool narrow)
        : _context(context),
          _accent(accent),
          _narrow(narrow)
    {}

    // Set by buildHeader after construction and null when the header has no such part; place()
    // skips the null ones. They are children of the header with no layout behind them, so place()
    // has to run after they are set and again on each resize.
    QWidget *banner = nullptr;
    QWidget *close = nullptr;
    QWidget *brand = nullptr;

    // The banner spans the header, whatever its width; the close icon keeps
    // the top right corner, and the mark stands beside it (at the left on a
    // narrow page).
    void place()
    {
        // Only the width follows the header; the height stays what buildHeader gave it, 152 when
        // narrow and 125 when wide.
        if (banner)
            banner->resize(width(), banner->height());
        // The right edge moves left as parts are placed. In a wide header of 400 with a close icon
        // 40 wide, the edge starts at 392, the icon goes to x 352 and the edge becomes 344; a mark
        // 50 wide then lands at 344 - 50 - 8 = 286. Without a close icon the mark moves out
        // towards the corner.
        int right = width() - 8;
        if (close) {
            close->adjustSize();
            close->move(right - close->width(), 8);
            right = close->x() - 8;
        }
        if (brand) {
            const QSize size = brand->sizeHint();
            brand->resize(size);
            brand->move(_narrow ? 16 : right - size.width() - 8, 14);
        }
    }

protected:
    void resizeEvent(QResizeEvent *) override { place(); }

    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // On a narrow page the gradient stops at 152, the banner's height, and leaves the lower 72
        // of the 224 bare, where the avatar reaches down. A wide header is filled whole.
        const QRectF band = _narrow ? QRectF(0, 0, width(), 152) : QRectF(rect());
        QLinearGradient gradient(band.topLeft(), band.bottomRight());
        QColor from = _accent;
        from.setAlphaF(_narrow ? 0.45 : 0.30);
        QColor to = _context.colors().secondary;
        to.setAlphaF(_narrow ? 0.25 : 0.20);
        gradient.setColorAt(0, from);
        gradient.setColorAt(1, to);
        QPainterPath path;
        // The path is 10 taller than the band and then clipped to it, so the rounded lower corners
        // fall outside and just the upper two show as round. On a narrow page the radius is 0 and
        // the band is a plain rectangle.
        path.addRoundedRect(band.adjusted(0, 0, 0, 10), _narrow ? 0 : 10, _narrow ? 0 : 10);
        painter.setClipRect(band);
        painter.fillPath(path, gradient);
    }

private:
    PlimorContext &_context;
    QColor _accent;
    bool _narrow;
};

// A left click, pressed and released over the watched widget, as a tap.
class ProfileTapFilter : public QObject {
public:
    // The watched widget is the filter's parent, so the two end together and callers can create
    // the filter without keeping a pointer to it.
    ProfileTapFilter(QWidget *watched, std::function<void()> onTap) : QObject(watched), _onTap(std::move(onTap))
    {
        watched->setCursor(Qt::PointingHandCursor);
        watched->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // Other events pass through untouched. That includes a double-click: Qt sends the second
        // press as its own event type, so the release after it finds no remembered press and a
        // double-click taps once.
        if (event->type() != QEvent::MouseButtonPress && event->type() != QEvent::MouseButtonRelease)
            return QObject::eventFilter(watched, event);
        auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->button() != Qt::LeftButton)
            return QObject::eventFilter(watched, event);
        const bool over = static_cast<QWidget *>(watched)->rect().contains(mouse->position().toPoint());
        // A press is remembered only when it lands inside. The release takes that memory and
        // clears it in one step, so a press inside followed by a release outside cancels the tap
        // and leaves nothing behind for the next one.
        if (event->type() == QEvent::MouseButtonPress)
            _pressed = over;
        else if (std::exchange(_pressed, false) && over && _onTap)
            _onTap();
        // Left presses and releases end here; the watched widget's own mouse handlers do not get
        // them.
        return true;
    }

private:
    std::function<void()> _onTap;
    bool _pressed = false;
};

// The own custom status beside the avatar: a rounded bubble on the card's
// surface.
class ProfileStatusBubble : public QWidget {
public:
    ProfileStatusBubble(PlimorContext &context, const QString &text, QWidget *parent)
        : QWidget(parent),
          _context(context)
    {
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(12, 6, 12, 6);
        QLabel *label = plainLabel(context, text, context.theme().text.bodyMedium, context.colors().onSurface);
        label->setObjectName(u"profile-status-bubble-text"_s);
        // A long status wraps or ends within 260 pixels, since the bubble is sized once by
        // adjustSize() and has no layout around it to limit its width.
        label->setMaximumWidth(260);
        row->addWidget(label);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(_context.surfaces().card);
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 14, 14);
    }

private:
    PlimorContext &_context;
};

// The translation key also goes into the object name, so the heading for "bio" is found as
// "profile-heading-bio" whatever the language.
QLabel *heading(PlimorContext &context, const QString &key)
{
    QLabel *label = plainLabel(context, context.t(key), context.theme().text.labelLarge.withWeight(700),
                               context.colors().onSurface);
    label->setObjectName(u"profile-heading-"_s + key);
    return label;
}

QWidget *divider(PlimorContext &context)
{
    auto *line = new QWidget;
    line->setFixedHeight(1);
    line->setAutoFillBackground(true);
    QPalette palette = line->palette();
    palette.setColor(QPalette::Window, context.surfaces().outlineVariant);
    line->setPalette(palette);
    return line;
}

// The counts of what the viewer shares with the person, for each list the
// service answers with.
QWidget *mutualCounts(PlimorContext &context, const JsonMap &record)
{
    auto *counts = new QWidget;
    counts->setObjectName(u"profile-mutual-counts"_s);
    auto *lines = new QVBoxLayout(counts);
    lines->setContentsMargins(0, 0, 0, 0);
    for (const auto &[key, label] :
         {std::pair(u"mutual_guilds"_s, u"mutualServers"_s), std::pair(u"mutual_friends"_s, u"mutualFriends"_s)}) {
        // A list the reply lacks gives no line at all, while an empty list gives a line ending in
        // 0. A record with three entries in mutual_guilds and no mutual_friends yields a single
        // line ending in "3".
        if (!record[key].isList())
            continue;
        QLabel *line =
            plainLabel(context, context.t(label) + u" \u00b7 "_s + QString::number(record[key].toList().size()),
                       context.theme().text.bodyMedium, context.colors().onSurfaceVariant);
        line->setObjectName(u"profile-"_s + key);
        lines->addWidget(line);
    }
    return counts;
}

// The accent colour as typed, beside its field: the text read in base 16
// after its first "#", opaque; the product's gold while it reads as none.
class ColourSwatch : public QWidget {
public:
    ColourSwatch() { setFixedSize(40, 40); }

    // Reads whatever has been typed so far, without asking for six digits. "#E8C766" gives that
    // colour, "abc" reads as 0x000abc and shows nearly black, and of "12345678" the top byte is
    // replaced by full opacity, leaving 345678. Empty text, a letter outside base 16 or a number
    // too large for 32 bits falls back to the gold.
    void setText(const QString &text)
    {
        QString digits = text;
        if (const qsizetype hash = digits.indexOf(u'#'); hash >= 0)
            digits.remove(hash, 1);
        bool parsed = false;
        const uint value = digits.toUInt(&parsed, 16);
        const QColor colour = parsed ? QColor::fromRgb(QRgb(value) | 0xff000000u) : QColor(0xE8, 0xC7, 0x66);
        // formChanged() calls this after changes to other fields too, so an unchanged colour skips
        // the repaint.
        if (colour == _colour)
            return;
        _colour = colour;
        update();
    }
    QColor colour() const { return _colour; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(_colour);
        painter.drawRoundedRect(QRectF(rect()), 8, 8);
    }

private:
    // The same gold that setText falls back to, so the swatch looks right before the first text
    // arrives.
    QColor _colour{0xE8, 0xC7, 0x66};
};

// A button at the start of its line, at its own width.
QWidget *leadingButton(QWidget *button)
{
    auto *row = new QWidget;
    auto *line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->addWidget(button);
    line->addStretch();
    return row;
}

} // namespace

// Reads a stored accent for painting. One leading "#" is dropped and the rest must be a base 16
// number: "#E8C766" gives red 232, green 199, blue 102. The length is not checked, and bits above
// the lowest 24 are masked away. Empty or unreadable text gives nullopt, and the callers then use
// the theme's primary colour.
std::optional<QColor> profileAccentColour(const QString &accent)
{
    QString text = accent;
    if (text.startsWith(u'#'))
        text.remove(0, 1);
    bool ok = false;
    const qulonglong value = text.toULongLong(&ok, 16);
    if (!ok || text.isEmpty())
        return std::nullopt;
    return QColor(int((value >> 16) & 0xff), int((value >> 8) & 0xff), int(value & 0xff));
}

// The frame wins over the effect. The effect is read only when the frame is missing or null; a
// frame that is present but empty is still the one used. An empty result tells placeHeaderAvatar
// to draw the plain avatar.
QString profileDecorationArt(const JsonMap &record)
{
    const JsonMap decorations = object(record[u"decorations"]);
    const Json &frame = decorations[u"frame"];
    if (frame.isMissing() || frame.isNull())
        return string(decorations[u"effect"]);
    return string(frame);
}

// The form in which an accent may be saved: "#E8C766" passes, while "E8C766" and "#FFF" do not.
// This is stricter than profileAccentColour, which has to cope with whatever is stored. The
// pattern is static, so it is built once and not on each keystroke.
bool accentColourFormat(const QString &text)
{
    static const QRegularExpression pattern(u"^#[0-9a-fA-F]{6}$"_s);
    return pattern.match(text).hasMatch();
}

// Counts what a reader sees as characters, not UTF-16 units: an "e" followed by a combining accent
// is two units and counts as 1. The finder returns -1 once it is past the end, which stops the
// loop, so empty text gives 0.
int graphemeCount(const QString &text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    while (finder.toNextBoundary() > 0)
        ++count;
    return count;
}

// Cuts after whole graphemes, so an accent or a joined emoji is not split. For "abc" with a limit
// of 2 the boundaries found are 1 and 2, and the result is "ab". Text shorter than the limit comes
// back whole, and a limit of 0 gives an empty string.
QString graphemePrefix(const QString &text, int limit)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    qsizetype end = 0;
    while (count < limit) {
        const qsizetype next = finder.toNextBoundary();
        if (next < 0)
            break;
        end = next;
        ++count;
    }
    return text.left(end);
}

// Turns an upload's reply into the line under the picture. "approved" reads as saved; a value
// other than "approved" or "rejected", or none, reads as still in review, so an unknown answer is
// not announced as a success.
QString profileModerationLine(const JsonMap &reply, const QString &language,
                              const std::function<QString(const QString &)> &t)
{
    const QString moderation = string(reply[u"moderation"]);
    if (moderation == u"approved")
        return t(u"saved"_s);
    if (moderation != u"rejected")
        return t(u"profileImageReview"_s);
    const Json &reason = reply[u"reason"];
    QString text;
    // The reason may be one text or a map by language. With a map holding "en" and "de", a user
    // reading German gets the "de" text and a user reading French gets the "en" one. If that
    // leaves an empty text, the general rejection line stands alone.
    if (reason.isMap()) {
        const JsonMap byLanguage = reason.toMap();
        text = byLanguage.contains(language) ? string(byLanguage[language]) : string(byLanguage[u"en"]);
    } else {
        text = string(reason);
    }
    return text.isEmpty() ? t(u"profileImageRejected"_s) : t(u"profileImageRejected"_s) + u' ' + text;
}

// The order of the tests matters. An own page opened for settings in a wide window gets the
// desktop editor, whether or not inline editing is on. An own page in a narrow window gets the
// phone layout until editing starts, and then the full layout, which holds the inline editor.
// Other people's profiles get the full layout at any width.
ProfileLayout profileLayout(bool own, bool editing, bool settingsEditor, bool narrow, bool popovers)
{
    if (own && settingsEditor && popovers)
        return ProfileLayout::desktopEditor;
    if (narrow && own && !editing)
        return ProfileLayout::phone;
    return ProfileLayout::full;
}

// The form as the stored record reads. profileDirty compares against the same readings, so a form
// fresh from here counts as unchanged.
ProfileForm ProfileForm::of(const User &user)
{
    return ProfileForm{user.name(), stored(user, u"bio"), stored(user, u"pronouns"), stored(user, u"accent_color"),
                       storedStyle(user)};
}

// Builds the body of the profile's PATCH. Name, bio and pronouns are sent whether or not they
// changed, so clearing the bio or the pronouns sends an empty text.
JsonMap profileSaveBody(const User &user, const ProfileForm &form, bool trimName)
{
    JsonMap body{{u"display_name"_s, trimName ? form.name.trimmed() : form.name},
                 {u"bio"_s, form.bio},
                 {u"pronouns"_s, form.pronouns}};
    // Style and accent go along only when they differ from the stored ones. An empty accent is
    // left out too, so this body cannot clear a stored colour; profileValid refuses a cleared
    // accent for the same reason.
    if (form.nameStyle != storedStyle(user))
        body.insert(u"name_style"_s, form.nameStyle);
    if (!form.accentColour.isEmpty() && form.accentColour != stored(user, u"accent_color"))
        body.insert(u"accent_color"_s, form.accentColour);
    return body;
}

// Compares the form exactly as typed. A space added after the name counts as a change even though
// the desktop save trims it away.
bool profileDirty(const User &user, const ProfileForm &form)
{
    return form.name != user.name() || form.bio != stored(user, u"bio") || form.pronouns != stored(user, u"pronouns") ||
           form.accentColour != stored(user, u"accent_color") || form.nameStyle != storedStyle(user);
}

// Decides whether the desktop editor may save. A name made of spaces fails. An accent may be empty
// only while none is stored: with "#112233" stored, an emptied field is checked against the colour
// format and fails, while a user who never had an accent can save without one.
bool profileValid(const User &user, const ProfileForm &form)
{
    if (form.name.trimmed().isEmpty())
        return false;
    if (!form.accentColour.isEmpty() || !stored(user, u"accent_color").isEmpty())
        return accentColourFormat(form.accentColour);
    return true;
}

ProfilePage::ProfilePage(PlimorContext &context, User user, bool overlay, bool settingsEditor, QString initialTab,
                         std::function<void()> close, QWidget *parent)
    : QWidget(parent),
      _context(context),
      _user(std::move(user)),
      _overlay(overlay),
      _settingsEditor(settingsEditor),
      _tab(std::move(initialTab)),
      _close(std::move(close))
{
    setObjectName(u"ProfilePage"_s);
    // The page itself has to accept focus: rebuild() moves focus here when the focused child goes
    // away, and Escape arrives through keyPressEvent.
    setFocusPolicy(Qt::StrongFocus);
    _form = ProfileForm::of(_user);
    // own() compares with the signed-in user, so the badge tip is considered just for the user's
    // own page.
    if (PlimorState *state = _context.app(); state && own()) {
        const QString key = u"badge-tip:"_s + _user.id();
        const std::shared_ptr<PreferenceStore> &preferences = state->services().preferences;
        // Offered on the first own profile only, per user and device; before
        // there is a store to remember it in, on every one.
        _showBadgeTip = !preferences || preferences->boolean(key) != std::optional<bool>(true);
        // Written as soon as the tip is offered, not when it is dismissed, so the next page built
        // for this user on this device leaves it out. This page goes on showing it, since
        // _showBadgeTip has already been decided.
        if (_showBadgeTip && preferences)
            runInBackground(preferences->setBoolean(key, true), u"badge tip"_s);
    }
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    // Built once the page has its window, whose width picks the narrow or
    // the wide profile, and again when the window crosses the breakpoint.
    _shownForm = new ShownForm(this);
    // ShownForm reports when the narrow or wide form becomes known or changes. rebuild() returns
    // early until then, so the page has no body before the first report.
    connect(_shownForm, &ShownForm::formChanged, this, [this] { rebuild(); });
    // These four values change what the whole body shows: who is signed in, the own status, the
    // language and the relationships. A change in one of them leads to a full rebuild. The typed
    // form is a member of the page and not of the body, so it outlives that.
    _context.watch(
        this,
        [this] {
            PlimorState *state = _context.app();
            if (!state)
                return std::tuple(QString(), QString(), qint64(0), qint64(0));
            const std::optional<User> &signedIn = state->session().user();
            return std::tuple(signedIn ? signedIn->id() : QString(), string(state->settings().settings()[u"status"]),
                              state->texts().languageRevision(), state->directMessages().relationshipsRevision());
        },
        [this] { rebuild(); });
    // The record is watched apart from the values above because its reaction is gentler:
    // userChanged() can leave the desktop editor's widgets standing. The record is reduced to a
    // hash, so two states are compared as one number; with nobody signed in it is 0.
    _context.watch(
        this,
        [this] {
            PlimorState *state = _context.app();
            const std::optional<User> &signedIn = state ? state->session().user() : std::nullopt;
            return signedIn ? qint64(qHash(Json(signedIn->record()))) : qint64(0);
        },
        [this] { userChanged(); });
    // The dot and the name row follow the person as presences arrive.
    if (PlimorState *state = _context.app())
        _presenceWatch = state->batcher().bindablePresenceSignal().addNotifier([this] { presenceChanged(); });
}

// False without an app state and false when nobody is signed in. A true result therefore means
// that the state exists, and code behind an own() check, such as the status tile in buildMain,
// uses the state without testing it again.
bool ProfilePage::own() const
{
    PlimorState *state = _context.app();
    const std::optional<User> signedIn = state ? state->session().user() : std::nullopt;
    return signedIn && signedIn->id() == _user.id();
}

// _showBadgeTip is decided once, in the constructor; _badgeTipDismissed covers the rest of this
// page's life, so later rebuilds do not bring the tip back.
bool ProfilePage::badgeTipShown() const
{
    return own() && _showBadgeTip && !_badgeTipDismissed && !_editing;
}

// Throws the body away and builds the one that the current flags ask for. Callers set the state
// first (_tab, _editing, _form, _user) and then call this. _form is not touched here, so typed
// text survives a resize or a language change.
void ProfilePage::rebuild()
{
    if (!_shownForm->known())
        return;
    PlimorState *state = _context.app();
    const bool mine = own();
    // An own page follows the session's user, except during inline editing, when the page keeps
    // the user it started from.
    if (mine && !_editing && state && state->session().user())
        _user = *state->session().user();
    const bool narrow = _shownForm->narrow();
    // Narrow windows have no popovers, and profileLayout needs them for the desktop editor. A
    // settings page that becomes narrow therefore falls back to the phone or full layout.
    const bool popovers = !narrow;
    _narrowShown = narrow;
    _layoutShown = profileLayout(mine, _editing, _settingsEditor, narrow, popovers);
    // Asked before the body goes: afterwards the focused widget is no longer below the page and
    // the answer would be lost.
    QWidget *focus = QApplication::focusWidget();
    const bool keepFocus = focus && isAncestorOf(focus);
    // The pickers outlive the body; the new one takes them back.
    for (DecorationPicker *picker : {_inlinePicker.data(), _desktopPicker.data()})
        if (picker) {
            // Moved out of the body before it is retired; as its children the pickers would go
            // with it and lose the choices being tried on.
            picker->hide();
            picker->setParent(this);
        }
    retireWidget(_body);
    // These point into the body just retired. Clearing them matters because the builders call
    // formChanged() and fillNameRow() while the new body is still half made, and those skip
    // whatever is null.
    _nameLine = nullptr;
    _headerAvatar = nullptr;
    _nameRow = nullptr;
    _saveBar = nullptr;
    _saveButton = nullptr;
    _inlineSave = nullptr;
    _bioCounter = nullptr;
    _editorLayout = nullptr;
    _editorPreview = nullptr;
    _mediaLine = nullptr;
    _colourSwatch = nullptr;
    if (_layoutShown == ProfileLayout::desktopEditor) {
        _body = buildDesktopEditor();
    } else if (_layoutShown == ProfileLayout::phone) {
        const QColor accent = profileAccentColour(stored(_user, u"accent_color")).value_or(_context.colors().primary);
        _body = mobileProfile(accent, profileDecorationArt(_user.record()));
    } else {
        _body = buildFull(narrow || _overlay);
    }
    // Adding the body to the layout also makes it a child of the page. A kept picker that an
    // editor took back now sits deeper inside the body, so a picker whose parent is still the page
    // was not wanted.
    layout()->addWidget(_body);
    // A picker no editor took back belongs to an editor that closed.
    for (QPointer<DecorationPicker> *kept : {&_inlinePicker, &_desktopPicker})
        if (*kept && (*kept)->parent() == this) {
            retireWidget(kept->data());
            *kept = nullptr;
        }
    if (keepFocus)
        setFocus(Qt::OtherFocusReason);
}

// Answers a changed record of the signed-in user. Outside the desktop editor, or when somebody
// else is signed in, the page is rebuilt. Inside it, the editor's widgets stay, so the cursor and
// the typed text are not disturbed.
void ProfilePage::userChanged()
{
    PlimorState *state = _context.app();
    const std::optional<User> signedIn = state ? state->session().user() : std::nullopt;
    if (_layoutShown != ProfileLayout::desktopEditor || !_editorLayout || !signedIn || signedIn->id() != _user.id()) {
        rebuild();
        return;
    }
    // The typed fields stay as they are: only a reset reads them again.
    _user = *signedIn;
    fillEditorPreview();
    // The stored values have changed under the form, so the save bar has to compare again: a
    // change made elsewhere can make the form dirty, or clean if it brought the same values.
    formChanged();
}

// Shows _mediaStatus after it was set or cleared. The desktop editor updates one label in place,
// since a rebuild would take the fields the user is typing in; the other layouts build the line
// into their body and need the rebuild.
void ProfilePage::showMediaStatus()
{
    if (_layoutShown != ProfileLayout::desktopEditor) {
        rebuild();
        return;
    }
    // The line lives in the appearance section; shown elsewhere, the
    // section shows the latest status when it is chosen again.
    if (_mediaLine) {
        _mediaLine->setText(_mediaStatus.value_or(QString()));
        _mediaLine->setVisible(_mediaStatus.has_value());
    }
}

// Stacks header, identity and the chosen tab into one scrolled page. With `column` true, which
// means a narrow window or an overlay, the content fills the scroll area; otherwise it sits in a
// centred card.
QWidget *ProfilePage::buildFull(bool column)
{
    auto *content = new QWidget;
    content->setObjectName(u"profile-full"_s);
    auto *lines = new QVBoxLayout(content);
    lines->setContentsMargins(0, 0, 0, 16);
    lines->setSpacing(12);
    const bool narrow = _narrowShown;
    lines->addWidget(buildHeader(narrow));
    auto *identity = buildIdentity(narrow);
    identity->setContentsMargins(20, 0, 20, 0);
    lines->addWidget(identity);
    // While editing, the main part is shown whatever tab was chosen, because it holds the inline
    // editor. _tab keeps its value, so the earlier tab returns once editing ends.
    if (_editing || _tab == u"profileMain") {
        QWidget *main = buildMain(narrow);
        main->setContentsMargins(20, 0, 20, 0);
        lines->addWidget(main);
    } else if (_tab == u"activity") {
        if (own()) {
            PlimorState *state = _context.app();
            PlimorTile::Options options;
            options.subtitle = _context.t(u"gamesLocal"_s);
            options.trailing =
                new GlyphView(PGlyph::line(profileChevronGlyph), 16, _context.theme().colors.onSurfaceVariant);
            options.onTap = [this, state] {
                if (!state)
                    return;
                // Closed first: the settings open behind the dialog.
                if (_overlay && _close)
                    _close();
                state->navigation().open(u"settings"_s);
                state->navigation().setSettingsSection(u"activity"_s);
                state->notifyListeners();
            };
            auto *games = new PlimorTile(_context, _context.t(u"registeredGames"_s), options);
            games->setObjectName(u"profile-registered-games"_s);
            lines->addWidget(games);
        }
        auto *activity = new ShellSlot(_context, u"ProfileActivity"_s, ShellSlot::Surface::low);
        activity->setMinimumHeight(160);
        lines->addWidget(activity);
    } else {
        auto *collection = new ShellSlot(_context, u"ProfileCollection"_s, ShellSlot::Surface::low);
        collection->setMinimumHeight(160);
        lines->addWidget(collection);
    }
    lines->addStretch();
    auto *scroll = new QScrollArea;
    scroll->setObjectName(u"profile-scroll"_s);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The page is as tall as its width needs: wrapped lines measured at
    // their narrowest would make it taller, a blank band at its end.
    const auto scrolled = [scroll](QWidget *page) {
        // The height hint is ignored so that the resizable scroll area goes by the height the
        // content needs at its real width.
        page->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Ignored);
        scroll->setWidget(page);
        return scroll;
    };
    if (column)
        return scrolled(content);
    // Wide and in the shell: a borderless card at most 850 wide.
    auto *panel = new Panel(_context, content, 0);
    panel->setMaximumWidth(850);
    auto *holder = new QWidget;
    auto *centre = new QHBoxLayout(holder);
    centre->setContentsMargins(24, 24, 24, 24);
    // A short page's card ends with its content, not with the window.
    centre->addWidget(panel, 0, Qt::AlignTop);
    return scrolled(holder);
}

// Builds the header with absolute positions instead of a layout, because avatar, bubble, mark and
// close icon overlap the banner. Heights are fixed at 224 when narrow and 125 when wide, and the
// offsets below count from them.
QWidget *ProfilePage::buildHeader(bool narrow)
{
    const QColor accent = profileAccentColour(stored(_user, u"accent_color")).value_or(_context.colors().primary);
    auto *header = new ProfileHeader(_context, accent, narrow);
    header->setObjectName(u"profile-header"_s);
    header->setFixedHeight(narrow ? 224 : 125);
    const QString banner = stored(_user, u"banner_url");
    if (!banner.isEmpty()) {
        PlimorImage::Options options;
        options.url = banner;
        options.placeholder = [](PlimorContext &) { return new QWidget; };
        auto *image = new PlimorImage(_context, options, header);
        image->setObjectName(u"profile-banner"_s);
        // The width is provisional: the header has not been laid out yet, and place() stretches
        // the banner on each resize. The narrow height of 224 - 72 = 152 matches the gradient band
        // in ProfileHeader.
        image->setGeometry(0, 0, header->width(), narrow ? 224 - 72 : 125);
        header->banner = image;
    }
    // The mark, the status bubble and the close icon stand over the banner
    // by design, as the avatar does.
    header->brand = new Brand(_context, profileBrandWidth, true, header);
    header->brand->setObjectName(u"profile-brand"_s);
    markOverlay(header->brand);
    placeHeaderAvatar(header, narrow);
    if (own()) {
        const QString note = stored(_user, u"status_text");
        auto *bubble = new ProfileStatusBubble(_context, note.isEmpty() ? _context.t(u"statusPrompt"_s) : note, header);
        bubble->setObjectName(u"profile-status-bubble"_s);
        markOverlay(bubble);
        bubble->adjustSize();
        const int size = narrow ? 96 : 80;
        // Puts the bubble beside the avatar with their centres level. When narrow, x is 20 + 96 +
        // 12 = 128 and the centre is at 224 - 48 - 4 = 172; the avatar starts at 124 and is 96
        // high, so its centre is 172 too. When wide both centres are at 81. A change to the
        // avatar's size or offset has to be made here as well.
        bubble->move(20 + size + 12, (narrow ? 224 : 125) - size / 2 - bubble->height() / 2 - 4);
        // The filter's callback runs later, so it checks the bubble through a guarded pointer
        // before using it as the anchor.
        QPointer<ProfileStatusBubble> guard(bubble);
        PlimorContext *plimor = &_context;
        new ProfileTapFilter(bubble, [guard, plimor] {
            if (guard)
                runInBackground(showStatusEditor(guard.data(), plimor, anchorRectOf(guard)), u"status editor"_s);
        });
    }
    // A wide page inside the shell has nothing to close and gets no icon; place() then lets the
    // mark use the corner.
    if (_overlay || narrow) {
        auto *close = new PIcon(_context, PGlyph::line(closeGlyph), u"close"_s, [this] {
            if (_close)
                _close();
        });
        close->setObjectName(u"profile-close"_s);
        close->setParent(header);
        markOverlay(close);
        header->close = close;
    }
    // Run once by hand after the parts are set, since the resizes that call it later may come only
    // when the header is laid out.
    header->place();
    return header;
}

// The status to draw beside the person. The own one comes from the settings and counts as online
// when unset, so it shows at once after a change; another person's comes from the session's
// presences and counts as offline when there is none. Without a state the answer is offline.
QString ProfilePage::shownStatus() const
{
    PlimorState *state = _context.app();
    if (!state)
        return u"offline"_s;
    if (own())
        return string(state->settings().settings()[u"status"], u"online"_s);
    return string(object(state->session().presences()[_user.id()])[u"status"], u"offline"_s);
}

// Makes the avatar, or replaces it when the presence changes, without touching the rest of the
// header. The old one is retired first so that two never overlap.
void ProfilePage::placeHeaderAvatar(QWidget *header, bool narrow)
{
    if (_headerAvatar)
        retireWidget(_headerAvatar);
    // Remembered so that presenceChanged() can compare and leave the avatar alone when this
    // person's status is the same.
    _avatarStatus = shownStatus();
    const int size = narrow ? 96 : 80;
    QWidget *avatar = nullptr;
    const QString shownName = _editing ? _form.name : _user.name();
    if (!profileDecorationArt(_user.record()).isEmpty()) {
        // The decoration is drawn around the picture, with the presence.
        JsonMap record = _user.record().copy();
        // The typed name goes into a copy of the record, so the avatar follows an edit while _user
        // keeps the stored name.
        record.insert(u"display_name"_s, shownName);
        avatar = new UserAvatar(_context, User(record), size, _avatarStatus, _context.colors().surface, header);
    } else {
        auto *plain = new Avatar(_context, Avatar::Options{.name = shownName,
                                                           .imageUrl = _user.avatar(),
                                                           .size = qreal(size),
                                                           .presence = _avatarStatus,
                                                           .ring = _user.orvane()});
        avatar = new LiveAvatarMark(_context, _user.id(), plain, header);
    }
    avatar->setObjectName(u"profile-avatar"_s);
    // The lower edge ends 4 above the header's: y is 224 - 96 - 4 = 124 when narrow and 125 - 80 -
    // 4 = 41 when wide. The status bubble's position in buildHeader relies on the same numbers.
    avatar->setGeometry(20, (narrow ? 224 : 125) - size - 4, size, size);
    // The avatar stands over the banner's lower edge by design.
    markOverlay(avatar);
    avatar->show();
    _headerAvatar = avatar;
}

// Runs for presence changes in general, not just this person's, so the avatar is remade only when
// the shown status differs. The name row is refilled each time, because the active platforms can
// change while the status stays the same. The phone and desktop editor layouts have no such header
// and return at once.
void ProfilePage::presenceChanged()
{
    if (_layoutShown != ProfileLayout::full || !_body)
        return;
    if (auto *header = _body->findChild<ProfileHeader *>(u"profile-header"_s); header && shownStatus() != _avatarStatus)
        placeHeaderAvatar(header, _narrowShown);
    fillNameRow();
}

// Escape closes the page only when it is an overlay with a close callback; otherwise the key goes
// on to the base class, so a page inside the shell does not swallow it.
void ProfilePage::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape && _overlay && _close) {
        _close();
        return;
    }
    QWidget::keyPressEvent(event);
}

// Builds the name row, the handle, the follow or edit button, the tabs and the badge tip. While
// editing, the edit button, the tabs and the tip are left out, so the user cannot switch tabs in
// the middle of an edit.
QWidget *ProfilePage::buildIdentity(bool narrow)
{
    auto *block = new QWidget;
    auto *lines = new QVBoxLayout(block);
    lines->setSpacing(8);
    const PlimorTheme &theme = _context.theme();
    _nameRow = new QWidget;
    _nameRow->setObjectName(u"profile-name-row"_s);
    // The layout has to be a WrapLayout: fillNameRow() casts the row's layout to that type without
    // checking.
    new WrapLayout(10, 6, WrapLayout::Lines::packed, _nameRow);
    _nameRow->layout()->setContentsMargins(0, 0, 0, 0);
    fillNameRow();
    lines->addWidget(_nameRow);
    QString handle = u"@"_s + _user.username();
    const QString pronouns = _editing ? _form.pronouns : stored(_user, u"pronouns");
    if (!stored(_user, u"pronouns").isEmpty())
        handle += u" \u2022 "_s + pronouns;
    QLabel *handleLine = plainLabel(_context, handle, theme.text.bodyMedium, theme.colors.onSurfaceVariant);
    handleLine->setObjectName(u"profile-handle"_s);
    lines->addWidget(handleLine);
    const bool mine = own();
    if (mine && !_editing)
        lines->addWidget(new ProfileIdentity(_context, _user));
    else if (!mine)
        lines->addWidget(new FollowButton(_context, _user), 0, Qt::AlignLeft);
    auto *live = new ShellSlot(_context, u"LiveWatchButton"_s, ShellSlot::Surface::none);
    live->setFixedSize(0, 0);
    lines->addWidget(live);
    if (mine && !_editing) {
        auto *edit = new PButton(
            _context, u"editProfile"_s, [this] { startEditing(); }, PGlyph::line(editGlyph));
        edit->setObjectName(u"profile-edit"_s);
        lines->addWidget(edit);
    }
    if (!_editing) {
        auto *tabs = new QHBoxLayout;
        tabs->setSpacing(4);
        for (const QString &key : {u"profileMain"_s, u"activity"_s, u"collection"_s}) {
            // Just the label changes in a narrow window. The key stays "activity", so _tab, the
            // object name and the branches in buildFull are the same in both forms.
            const QString label = narrow && key == u"activity" ? u"profileWall"_s : key;
            auto *chip = new ChoiceChip(_context, label, key == _tab, [this, key] { selectTab(key); });
            chip->setObjectName(u"profile-tab-"_s + key);
            tabs->addWidget(chip, 1);
        }
        lines->addLayout(tabs);
        if (badgeTipShown()) {
            auto *tip = new QWidget;
            tip->setObjectName(u"profile-badge-tip"_s);
            auto *row = new QHBoxLayout(tip);
            row->addWidget(plainLabel(_context, _context.t(u"personalizeBadges"_s),
                                      theme.text.bodyMedium.withWeight(600), theme.colors.onSurface),
                           1);
            auto *plan = new PButton(
                _context, u"orvane"_s, [this] { dismissBadgeTip(true); }, std::nullopt, true);
            plan->setObjectName(u"profile-badge-tip-plan"_s);
            row->addWidget(plan);
            auto *dismiss =
                new PIcon(_context, PGlyph::line(closeGlyph), u"dismiss"_s, [this] { dismissBadgeTip(false); });
            dismiss->setObjectName(u"profile-badge-tip-dismiss"_s);
            row->addWidget(dismiss);
            lines->addWidget(new Panel(_context, tip, 8));
        }
    }
    return block;
}

// Empties the name row and fills it again, on presence changes and, through formChanged(), on each
// edit. It returns at once when the body has no such row, as in the desktop editor.
void ProfilePage::fillNameRow()
{
    if (!_nameRow)
        return;
    // Made again as presences change: the platforms follow the person.
    retireChildren(_nameRow);
    auto *row = static_cast<WrapLayout *>(_nameRow->layout());
    const PlimorTheme &theme = _context.theme();
    // The style comes from the stored user, not from the form, so a newly chosen name style shows
    // here after the save; the typed name shows right away.
    const PTextStyle nameStyle = profileNameStyle(_user, theme.text.headlineMedium).value_or(theme.text.headlineMedium);
    // One line, cut with an ellipsis at the row's width: a long name never
    // wraps under the badge.
    _nameLine = new ElidedLine(_editing || _saveBar ? _form.name : _user.name(), _context.font(nameStyle),
                               nameStyle.color.isValid() ? nameStyle.color : theme.colors.onSurface);
    _nameLine->setObjectName(u"profile-name"_s);
    const bool mine = own();
    if (mine) {
        // The own name opens the status choice, and says so with a caret.
        auto *name = new QWidget;
        name->setObjectName(u"profile-name-status"_s);
        auto *line = new QHBoxLayout(name);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(4);
        line->addWidget(_nameLine);
        line->addWidget(new GlyphView(PGlyph::line(profileCaretGlyph), 16, theme.colors.onSurfaceVariant), 0,
                        Qt::AlignVCenter);
        QPointer<QWidget> guard(name);
        PlimorContext *plimor = &_context;
        // The name widget is replaced at each refill, so the callback holds it guarded and uses it
        // as the picker's anchor only while it exists.
        new ProfileTapFilter(name, [guard, plimor] {
            if (guard)
                runInBackground(showStatusPicker(guard.data(), plimor, anchorRectOf(guard)), u"status picker"_s);
        });
        row->addWidget(name);
    } else {
        row->addWidget(_nameLine);
    }
    // The badge grows with the name: a style of size 28 gives a 28 pixel badge, and a style
    // without a positive size gives 24.
    const int badge = nameStyle.size > 0 ? qRound(nameStyle.size) : 24;
    row->addWidget(new VerifiedAdultBadge(_context, _user, badge));
    PlimorState *state = _context.app();
    const QString userId = _user.id();
    // Reads the session afresh at each call, because ActivePlatforms receives the function and not
    // a snapshot. No entry for the person is told apart from an empty one.
    const auto presence = [state, userId]() -> std::optional<JsonMap> {
        if (!state || !state->session().presences().contains(userId))
            return std::nullopt;
        return object(state->session().presences()[userId]);
    };
    // The icons are added only if there is a platform to show now. When the first one appears
    // later, presenceChanged() refills the row and this test runs again.
    const std::optional<JsonMap> now = presence();
    if (!activePlatformCategories(now ? &*now : nullptr).isEmpty())
        row->addWidget(new ActivePlatforms(_context, presence));
    if (_user.orvane())
        row->addWidget(new Tag(_context, _context.t(u"orvane"_s)));
    if (object(_user.record()[u"flags"])[u"pyrel"].isTrue())
        row->addWidget(new Tag(_context, _context.t(u"pyrels"_s)));
    if (_user.owner())
        row->addWidget(new Tag(_context, _context.t(u"owner"_s)));
    if (_user.staff()) {
        auto *staff = new GlyphView(PGlyph::line(profileStaffGlyph), 20, theme.colors.secondary);
        staff->setObjectName(u"profile-staff"_s);
        row->addWidget(staff);
    }
}

// Ends the tip for this page and stores that it was seen. With openPlan the plan's page opens too,
// and an overlay closes so that it does not cover it.
void ProfilePage::dismissBadgeTip(bool openPlan)
{
    PlimorState *state = _context.app();
    if (state && state->services().preferences)
        runInBackground(state->services().preferences->setBoolean(u"badge-tip:"_s + _user.id(), true), u"badge tip"_s);
    _badgeTipDismissed = true;
    if (openPlan && state) {
        // Navigation comes before _close(), which may end the page; nothing of the page is used
        // after it. No rebuild is needed on this path, as badgeTipShown() already answers false
        // for the next one.
        state->navigation().open(u"orvane"_s);
        if (_overlay && _close)
            _close();
        return;
    }
    rebuild();
}

// Choosing the current tab again does nothing, which spares a rebuild and keeps the scroll
// position.
void ProfilePage::selectTab(const QString &tab)
{
    if (tab == _tab)
        return;
    _tab = tab;
    rebuild();
}

// Waits for the status editor and then reads the user again from the session, so a new status note
// shows in the bubble and the tile. `plimor` and the guard are taken before the wait, because the
// page may close while the editor is open.
QCoro::Task<> ProfilePage::editStatus(QRectF anchor)
{
    QPointer<ProfilePage> self(this);
    PlimorContext *plimor = &_context;
    co_await showStatusEditor(self.data(), plimor, anchor);
    // The page holds the context: once the page has gone, so may it.
    if (!self)
        co_return;
    PlimorState *state = self->_context.app();
    if (!state || !state->session().user())
        co_return;
    self->_user = *state->session().user();
    self->rebuild();
}

// Does nothing on somebody else's page or when editing is already on. In a narrow window this also
// changes the layout from phone to full, as profileLayout gives the phone form only while not
// editing. saveInline() turns the flag off again.
void ProfilePage::startEditing()
{
    if (!own() || _editing)
        return;
    _editing = true;
    rebuild();
}

// Builds the about part, followed by what fits the viewer: status tile and account switch on the
// own page, the inline editor while editing, or the actions towards another person. Connections
// follow for everyone, and what the two share for another person's page.
QWidget *ProfilePage::buildMain(bool narrow)
{
    auto *block = new QWidget;
    block->setObjectName(u"profile-main"_s);
    auto *lines = new QVBoxLayout(block);
    lines->setSpacing(10);
    const PlimorTheme &theme = _context.theme();
    PlimorState *state = _context.app();
    auto *about = new QWidget;
    auto *aboutLines = new QVBoxLayout(about);
    aboutLines->setContentsMargins(0, 0, 0, 0);
    aboutLines->addWidget(heading(_context, u"bio"_s));
    QLabel *bio = plainLabel(_context, _editing ? _form.bio : stored(_user, u"bio"), theme.text.bodyMedium,
                             theme.colors.onSurface);
    bio->setObjectName(u"profile-bio"_s);
    aboutLines->addWidget(bio);
    aboutLines->addWidget(heading(_context, u"memberSince"_s));
    const std::optional<QDateTime> created = date(_user.record()[u"created_at"]);
    // A record without a readable creation date shows today's date.
    const QString since = formatDate(created ? created->date() : QDate::currentDate(), u"yMMMd", _context.language());
    QLabel *sinceLine = plainLabel(_context, since, theme.text.bodyMedium, theme.colors.onSurface);
    sinceLine->setObjectName(u"profile-member-since"_s);
    aboutLines->addWidget(sinceLine);
    lines->addWidget(narrow ? static_cast<QWidget *>(new Panel(_context, about, 14)) : about);
    lines->addWidget(divider(_context));
    const bool mine = own();
    if (mine && !_editing) {
        QPointer<ProfilePage> self(this);
        // `state` is used unchecked here because `mine` is true only when a state with a signed-in
        // user exists.
        const QString presence = string(state->settings().settings()[u"status"], u"online"_s);
        PlimorTile::Options tileOptions;
        tileOptions.leading = new PresenceSymbol(_context, presence, 24);
        tileOptions.trailing = new GlyphView(PGlyph::line(profileChevronGlyph), 16, theme.colors.onSurfaceVariant);
        if (stored(_user, u"status_text").isEmpty())
            tileOptions.subtitle = _context.t(u"statusNoteHint"_s);
        // The tap needs the tile as its anchor, but the callback has to be in the options before
        // the tile is made. Both share this holder, which is filled right after construction;
        // being a guarded pointer inside, it also notices when the tile goes.
        auto tileGuard = std::make_shared<QPointer<QWidget>>();
        tileOptions.onTap = [self, tileGuard] {
            if (self && *tileGuard)
                runInBackground(self->editStatus(anchorRectOf(*tileGuard)), u"status editor"_s);
        };
        auto *statusTile =
            new PlimorTile(_context, _context.t(presence == u"offline" ? u"offlineStatus"_s : presence), tileOptions);
        *tileGuard = statusTile;
        statusTile->setObjectName(u"profile-status-tile"_s);
        lines->addWidget(statusTile);
        auto *switchAccount = new PButton(
            _context, u"switchAccount"_s,
            [self, state, this] {
                PlimorContext *plimor = &_context;
                runInBackground(perform(self.data(), plimor,
                                        [state, self]() -> QCoro::Task<> {
                                            // The page may go during the logout, so the overlay is
                                            // closed only if the page is still there afterwards.
                                            co_await state->logout();
                                            if (self && self->_overlay && self->_close)
                                                self->_close();
                                        }),
                                u"switch account"_s);
            },
            PGlyph::line(switchGlyph), true);
        switchAccount->setObjectName(u"profile-switch-account"_s);
        lines->addWidget(switchAccount, 0, Qt::AlignLeft);
        lines->addWidget(divider(_context));
    }
    if (_mediaStatus) {
        QLabel *media = plainLabel(_context, *_mediaStatus, theme.text.bodyMedium, theme.colors.secondary);
        media->setObjectName(u"profile-media-status"_s);
        lines->addWidget(media);
    }
    if (_editing) {
        lines->addWidget(buildInlineEditor());
    } else if (!mine) {
        auto *actions = new QWidget;
        auto *wrap = new WrapLayout(8, 8, WrapLayout::Lines::packed, actions);
        wrap->setContentsMargins(0, 0, 0, 0);
        PlimorContext *plimor = &_context;
        QPointer<ProfilePage> self(this);
        // A copy, so that the buttons keep acting on the person they were made for even if _user
        // is replaced before they are pressed.
        const User person = _user;
        const QList<MenuAction> friendship = userRelationshipActions(_context, window(), _user);
        // Only the first relationship action becomes a button, with its id as the label key. If
        // none applies, the row starts with the message button.
        if (!friendship.isEmpty()) {
            const MenuAction first = friendship.first();
            auto *add = new PButton(_context, first.id, first.onSelected, std::nullopt, true);
            add->setObjectName(u"profile-friend-action"_s);
            wrap->addWidget(add);
        }
        auto *message = new PButton(
            _context, u"message"_s,
            [self, plimor, person] {
                runInBackground(perform(self.data(), plimor, [plimor, person] { return openDm(plimor, person); }),
                                u"profile message"_s);
            },
            PGlyph::line(messageGlyph));
        message->setObjectName(u"profile-message"_s);
        wrap->addWidget(message);
        auto *report = new PButton(
            _context, u"report"_s,
            [self, plimor, person] {
                runInBackground(reportDialog(self.data(), plimor, u"user"_s, person.id()), u"profile report"_s);
            },
            std::nullopt, true);
        report->setObjectName(u"profile-report"_s);
        wrap->addWidget(report);
        auto *blockButton = new PButton(
            _context, u"block"_s,
            [self] {
                if (self)
                    runInBackground(self->block(), u"profile block"_s);
            },
            std::nullopt, true);
        blockButton->setObjectName(u"profile-block"_s);
        wrap->addWidget(blockButton);
        lines->addWidget(actions);
    }
    lines->addWidget(heading(_context, u"connections"_s));
    // A connection has to say "visible": true to be listed; one without the field stays hidden.
    for (const Json &entry : _user.record()[u"connections"].toList())
        if (object(entry)[u"visible"].isTrue())
            lines->addWidget(new ProfileConnection(_context, object(entry)));
    if (!mine && state) {
        // A refused lookup shows its error with "retry"; the rest of the page
        // stands.
        PlimorContext *plimor = &_context;
        const QString id = _user.id();
        // The state is looked up when the request starts and not when the page is built, since
        // AsyncContent may run this again for a retry. The exception for a missing state ends up
        // in the same error view as a refused request.
        auto load = [plimor, id]() -> QCoro::Task<JsonMap> {
            PlimorState *current = plimor->app();
            if (!current)
                throw std::runtime_error("signed out");
            const Json reply = co_await current->services().rest().request(HttpMethod::Get, apiPathOf(u"users"_s, id));
            co_return object(reply);
        };
        auto *mutual = AsyncContent::create(_context, load,
                                            [plimor](const JsonMap &record) { return mutualCounts(*plimor, record); });
        mutual->setObjectName(u"profile-mutual"_s);
        lines->addWidget(mutual);
    }
    return block;
}

// Makes an input bound to one member of _form, chosen by a pointer to member, so one function
// serves all the text fields. A limit of 0 means no limit. Each change is cut to the limit,
// stored, validated and then passed on to formChanged().
QWidget *ProfilePage::formField(const QString &label, QString ProfileForm::*field, int limit, int lines,
                                std::function<std::optional<QString>(const QString &)> validator)
{
    PField::Options options;
    options.lines = lines;
    options.validator = validator;
    QPointer<ProfilePage> self(this);
    // The change callback needs the field, which is made from the options that hold the callback.
    // The shared holder breaks that circle and is filled once the field exists; until then the
    // callback skips the steps that need it.
    auto holder = std::make_shared<QPointer<PField>>();
    options.onChanged = [self, field, limit, holder, validator](const QString &text) {
        if (!self)
            return;
        QString kept = text;
        // The limit counts what a reader sees as one character.
        if (limit > 0 && graphemeCount(text) > limit) {
            // With the accent's limit of 7, typing an eighth character turns "#E8C7667" back into
            // "#E8C766". The form gets the cut text at once; the field is corrected by a queued
            // call, because it is still in the middle of reporting its own change.
            kept = graphemePrefix(text, limit);
            if (*holder)
                QMetaObject::invokeMethod(
                    holder->data(),
                    [holder, kept] {
                        // Compared first, so a field that already reads as wanted is not set again
                        // and the cursor stays where it is.
                        if (*holder && (*holder)->text() != kept)
                            (*holder)->setText(kept);
                    },
                    Qt::QueuedConnection);
        }
        self->_form.*field = kept;
        if (validator && *holder)
            (*holder)->validate();
        self->formChanged();
    };
    auto *input = new PField(_context, label, _form.*field, options);
    *holder = input;
    // Checked once at the start, so a stored value that does not fit shows its hint before the
    // user types.
    if (validator)
        input->validate();
    input->setObjectName(u"profile-field-"_s + label);
    return input;
}

// Offers the three name styles as a grid of samples. Choosing one writes _form.nameStyle, calls
// formChanged() and then builds the grid again, which is how the selection mark moves.
QWidget *ProfilePage::nameStylePicker()
{
    auto *picker = new QWidget;
    picker->setObjectName(u"profile-name-style"_s);
    auto *lines = new QVBoxLayout(picker);
    lines->setContentsMargins(0, 0, 0, 0);
    lines->addWidget(heading(_context, u"profileNameStyle"_s));
    auto *holder = new QWidget;
    auto *holderLines = new QVBoxLayout(holder);
    holderLines->setContentsMargins(0, 0, 0, 0);
    lines->addWidget(holder);
    // The grid keeps no choice of its own: a press makes it anew with the
    // new selection.
    auto fill = std::make_shared<std::function<void()>>();
    QPointer<QWidget> guard(holder);
    *fill = [this, guard, fill] {
        if (!guard)
            return;
        // The grid's callback gets a weak reference, so the grid does not add another owner to the
        // function that builds it.
        const std::weak_ptr<std::function<void()>> again = fill;
        QList<CosmeticChoice> choices;
        for (const QString &style : {u"standard"_s, u"strong"_s, u"italic"_s}) {
            const QString label = _context.t(u"profileNameStyle_"_s + style);
            choices.append(CosmeticChoice{style, label, QString(), [this, style] {
                                              PTextStyle text = _context.theme().text.bodyLarge;
                                              if (style == u"strong")
                                                  text = text.withWeight(800);
                                              // The samples show the typed name, or the stored one
                                              // while the field is empty, so there is something to
                                              // judge the style by. They are made with the grid
                                              // and do not follow later typing until it is built
                                              // again.
                                              QLabel *sample =
                                                  plainLabel(_context, _form.name.isEmpty() ? _user.name() : _form.name,
                                                             text, _context.colors().onSurface);
                                              if (style == u"italic") {
                                                  QFont font = sample->font();
                                                  font.setItalic(true);
                                                  sample->setFont(font);
                                              }
                                              return static_cast<QWidget *>(sample);
                                          }});
        }
        for (QWidget *old : guard->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly))
            retireWidget(old);
        guard->layout()->addWidget(new CosmeticSelectionGrid(
            _context, choices, _form.nameStyle,
            [this, again](const QString &style) {
                _form.nameStyle = style;
                formChanged();
                // The press comes from inside the grid that the refill retires, so the refill is
                // queued and runs after the press has been handled. The queued call owns the
                // function for as long as it waits.
                if (const auto refill = again.lock())
                    QMetaObject::invokeMethod(
                        this, [refill] { (*refill)(); }, Qt::QueuedConnection);
            },
            !_saving, 94, [] { return new QWidget; }));
    };
    (*fill)();
    // The function holds itself through its own capture: the holder's end
    // breaks the circle.
    connect(holder, &QObject::destroyed, holder, [fill] { *fill = nullptr; });
    return picker;
}

// Serves both pictures; `banner` picks the label, the object name and what avatar() uploads. The
// work runs inside perform(), so errors thrown in avatar() leave the coroutine there.
QWidget *ProfilePage::uploadButton(bool banner)
{
    QPointer<ProfilePage> self(this);
    PlimorContext *plimor = &_context;
    auto *button = new PButton(
        _context, banner ? u"uploadBanner"_s : u"uploadAvatar"_s,
        [self, plimor, banner] {
            if (!self)
                return;
            // A banner is the paid plan's: the button leads there instead.
            if (banner && !self->_user.orvane()) {
                if (PlimorState *state = plimor->app())
                    state->navigation().open(u"orvane"_s);
                return;
            }
            runInBackground(perform(self.data(), plimor,
                                    [self, banner]() -> QCoro::Task<> {
                                        if (self)
                                            co_await self->avatar(banner);
                                    }),
                            u"profile image"_s);
        },
        std::nullopt, true);
    button->setObjectName(banner ? u"profile-upload-banner"_s : u"profile-upload-avatar"_s);
    return button;
}

// Gives the accent field its hint while the text is not of the form "#" and six digits. Empty text
// gets no hint here, though profileValid() still refuses it when an accent is stored.
std::function<std::optional<QString>(const QString &)> ProfilePage::colourHint()
{
    QPointer<ProfilePage> self(this);
    return [self](const QString &text) -> std::optional<QString> {
        if (!self || text.isEmpty() || accentColourFormat(text))
            return std::nullopt;
        return self->_context.t(u"hexColorHint"_s);
    };
}

// The avatar and banner sections both use this line. Making a new one moves _mediaLine to it, so
// showMediaStatus() writes to the section opened last. It is hidden and not left out when there is
// no status, so one can appear later without a rebuild.
QLabel *ProfilePage::mediaLine()
{
    _mediaLine = plainLabel(_context, _mediaStatus.value_or(QString()), _context.theme().text.bodyMedium,
                            _context.colors().secondary);
    _mediaLine->setObjectName(u"profile-media-status"_s);
    _mediaLine->setVisible(_mediaStatus.has_value());
    return _mediaLine;
}

// The editor inside the full page. Unlike the desktop editor it has no save bar and no length
// limits except the accent's 7 characters, and its save button depends on the accent alone.
QWidget *ProfilePage::buildInlineEditor()
{
    auto *editor = new QWidget;
    editor->setObjectName(u"profile-inline-editor"_s);
    auto *lines = new QVBoxLayout(editor);
    lines->setContentsMargins(0, 0, 0, 0);
    lines->setSpacing(10);
    lines->addWidget(new TypingStyleProfileTile(_context, _user.name()));
    lines->addWidget(keptPicker(false));
    lines->addWidget(nameStylePicker());
    lines->addWidget(formField(u"bannerColor"_s, &ProfileForm::accentColour, 7, 1));
    lines->addWidget(formField(u"displayName"_s, &ProfileForm::name, 0, 1));
    lines->addWidget(formField(u"pronouns"_s, &ProfileForm::pronouns, 0, 1));
    lines->addWidget(formField(u"bio"_s, &ProfileForm::bio, 0, 3));
    auto *buttons = new QWidget;
    auto *wrap = new WrapLayout(8, 8, WrapLayout::Lines::packed, buttons);
    wrap->setContentsMargins(0, 0, 0, 0);
    QPointer<ProfilePage> self(this);
    PlimorContext *plimor = &_context;
    wrap->addWidget(uploadButton(false));
    wrap->addWidget(uploadButton(true));
    _inlineSave = new PButton(_context, u"save"_s, [self, plimor] {
        if (self)
            runInBackground(perform(
                                self.data(), plimor,
                                [self]() -> QCoro::Task<> {
                                    if (self)
                                        co_await self->saveInline();
                                },
                                true),
                            u"profile save"_s);
    });
    _inlineSave->setObjectName(u"profile-save"_s);
    wrap->addWidget(_inlineSave);
    lines->addWidget(buttons);
    // Called once _inlineSave exists, so that the button starts out enabled or disabled according
    // to the stored accent.
    formChanged();
    return editor;
}

// Puts together the sections, the preview card and the save bar. The sections are given as
// functions that run when a section is chosen, so their widgets exist only while shown; the values
// live in _form and survive a change of section.
QWidget *ProfilePage::buildDesktopEditor()
{
    auto *editor = new QWidget;
    editor->setObjectName(u"profile-desktop-editor"_s);
    auto *outer = new QVBoxLayout(editor);
    outer->setContentsMargins(0, 0, 0, 0);
    // Takes the widgets in the order given and ends with a stretch, so a short section keeps to
    // the top. Captured by value in the section functions, which run long after this method has
    // returned.
    const auto column = [](QList<QWidget *> parts) {
        auto *block = new QWidget;
        auto *lines = new QVBoxLayout(block);
        lines->setContentsMargins(0, 0, 0, 0);
        lines->setSpacing(12);
        for (QWidget *part : parts)
            lines->addWidget(part);
        lines->addStretch();
        return block;
    };
    QList<ProfileEditorSection> sections;
    sections.append(ProfileEditorSection{u"avatar"_s, _context.t(u"avatarAndDecorations"_s), [this, column] {
                                             return column({heading(_context, u"avatarAndDecorations"_s),
                                                            leadingButton(uploadButton(false)), mediaLine(),
                                                            keptPicker(true)});
                                         }});
    sections.append(ProfileEditorSection{
        u"color"_s, _context.t(u"bannerColor"_s), [this, column] {
            auto *swatch = new ColourSwatch;
            swatch->setObjectName(u"profile-colour-swatch"_s);
            _colourSwatch = swatch;
            auto *row = new QWidget;
            auto *line = new QHBoxLayout(row);
            line->setContentsMargins(0, 0, 0, 0);
            line->setSpacing(12);
            line->addWidget(swatch, 0, Qt::AlignTop);
            line->addWidget(formField(u"bannerColor"_s, &ProfileForm::accentColour, 7, 1, colourHint()), 1);
            QWidget *block = column({heading(_context, u"bannerColor"_s), row,
                                     plainLabel(_context, _context.t(u"hexColorHint"_s),
                                                _context.theme().text.bodySmall, _context.colors().onSurfaceVariant)});
            // The swatch is new and still gold; formChanged() gives it the colour of the typed
            // accent. The identity section calls it for the same reason, to fill its counter.
            formChanged();
            return block;
        }});
    sections.append(ProfileEditorSection{
        u"banner"_s, _context.t(u"profileBanner"_s), [this, column] {
            QList<QWidget *> parts{heading(_context, u"profileBanner"_s), leadingButton(uploadButton(true))};
            if (!_user.orvane())
                parts.append(plainLabel(_context, _context.t(u"orvane"_s), _context.theme().text.bodyMedium,
                                        _context.colors().primary));
            parts.append(mediaLine());
            return column(parts);
        }});
    sections.append(ProfileEditorSection{
        u"identity"_s, _context.t(u"profileMain"_s), [this, column] {
            // The limits of the bio, the name and the pronouns apply here and not in the inline
            // editor. They count graphemes, as the counter beside the bio does, so the two agree.
            QWidget *bio = formField(u"bio"_s, &ProfileForm::bio, bioLimit, 4);
            _bioCounter =
                plainLabel(_context, QString(), _context.theme().text.bodySmall, _context.colors().onSurfaceVariant);
            _bioCounter->setObjectName(u"profile-bio-counter"_s);
            _bioCounter->setAlignment(Qt::AlignRight);
            QWidget *block = column(
                {nameStylePicker(), formField(u"displayName"_s, &ProfileForm::name, desktopEditorNameLimit, 1),
                 formField(u"pronouns"_s, &ProfileForm::pronouns, desktopEditorPronounsLimit, 1), bio, _bioCounter});
            formChanged();
            return block;
        }});
    // The typing style is edited here only while styles are on.
    if (PlimorState *state = _context.app(); state && state->typing().typingStyle())
        sections.append(ProfileEditorSection{u"typing-style"_s, typingStyleTitle(_context), [this, column] {
                                                 return column({new TypingStyleEditor(_context, _user.name())});
                                             }});
    // The card as others will see it; it takes no input.
    auto *preview = new QWidget;
    preview->setObjectName(u"profile-editor-card"_s);
    preview->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto *previewLines = new QVBoxLayout(preview);
    previewLines->setContentsMargins(0, 0, 0, 0);
    // Set before the layout is made, since a section built by the layout may call formChanged(),
    // which fills the preview.
    _editorPreview = preview;
    fillEditorPreview();
    auto *layout =
        new ProfileEditorLayout(_context, sections, new Panel(_context, preview, 0), _context.t(u"profilePreview"_s));
    // The section chosen outlives the editor's rebuilds (a reset, a save).
    if (!_editorSection.isEmpty())
        layout->select(_editorSection);
    connect(layout, &ProfileEditorLayout::chosen, this, [this](const QString &id) { _editorSection = id; });
    _editorLayout = layout;
    auto *content = new QWidget;
    auto *lines = new QVBoxLayout(content);
    lines->setContentsMargins(24, 24, 24, 24);
    lines->addWidget(layout);
    lines->addStretch();
    auto *scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setWidget(content);
    outer->addWidget(scroll, 1);
    // The bar comes after the sections, and _saveBar and _saveButton are null until then.
    // formChanged() tests _saveBar before it touches either, so the two are created together here.
    _saveBar = new QWidget;
    _saveBar->setObjectName(u"profile-save-bar"_s);
    auto *bar = new QHBoxLayout(_saveBar);
    bar->setContentsMargins(24, 8, 24, 8);
    bar->addWidget(plainLabel(_context, _context.t(u"unsavedProfileChanges"_s), _context.theme().text.bodyMedium,
                              _context.colors().onSurface),
                   1);
    auto *resetButton = new PTextButton(_context, u"resetChanges"_s, [this] { reset(); });
    resetButton->setObjectName(u"profile-reset"_s);
    bar->addWidget(resetButton);
    QPointer<ProfilePage> self(this);
    PlimorContext *plimor = &_context;
    _saveButton = new PButton(_context, u"saveChanges"_s, [self, plimor] {
        if (self)
            runInBackground(perform(self.data(), plimor,
                                    [self]() -> QCoro::Task<> {
                                        if (self)
                                            co_await self->saveDesktop();
                                    }),
                            u"profile save"_s);
    });
    _saveButton->setObjectName(u"profile-save-changes"_s);
    bar->addWidget(_saveButton);
    outer->addWidget(_saveBar);
    // Gives the new bar its state: hidden while the form equals the stored user, as right after a
    // reset or a save.
    formChanged();
    return editor;
}

User ProfilePage::previewUser() const
{
    // The record as it will read once saved: the form's texts and style over
    // the stored one, with the signed-in user's decorations, or the ones
    // previewed (a previewed avatar with its picture).
    JsonMap record = _user.record().copy();
    // These go into a copy of the record, so trying things on does not change _user, which the
    // dirty check compares with.
    record.insert(u"display_name"_s, _form.name);
    record.insert(u"bio"_s, _form.bio);
    record.insert(u"pronouns"_s, _form.pronouns);
    record.insert(u"accent_color"_s, _form.accentColour);
    record.insert(u"name_style"_s, _form.nameStyle);
    PlimorState *state = _context.app();
    if (_previewDecorations) {
        // The picture is replaced only when the previewed avatar is a text for which art is found;
        // otherwise the stored avatar stays.
        if (const Json &avatar = (*_previewDecorations)[u"avatar"]; avatar.isText())
            if (const std::optional<QString> art = decorationArt(_context, avatar.toText()))
                record.insert(u"avatar_url"_s, *art);
        // A banner picture hides any theme: a theme being tried on shows
        // in its place.
        const QString theme = decorationIdText((*_previewDecorations)[u"theme"]);
        const std::optional<User> &signedIn = state ? state->session().user() : std::nullopt;
        // Trying a theme other than the equipped one takes the banner out of the preview. With
        // theme A equipped and B being tried the banner goes; with A itself, or no theme, it
        // stays, as it will on the real profile.
        if (!theme.isEmpty() && (!signedIn || theme != equippedDecoration(signedIn->record(), u"theme"_s)))
            record.remove(u"banner_url");
        record.insert(u"decorations"_s, *_previewDecorations);
    } else if (state && state->session().user()) {
        record.insert(u"decorations"_s, object(state->session().user()->record()[u"decorations"]));
    }
    return User(record);
}

// Runs on each edit, so an existing card is updated in place and made only the first time. Without
// a desktop editor there is no preview and nothing happens.
void ProfilePage::fillEditorPreview()
{
    if (!_editorPreview)
        return;
    if (auto *card = _editorPreview->findChild<UserProfileCard *>(QString(), Qt::FindDirectChildrenOnly)) {
        card->setUser(previewUser());
        return;
    }
    UserProfileCard::Options options;
    options.preview = true;
    auto *card = new UserProfileCard(_context, previewUser(), options);
    card->setObjectName(u"profile-editor-card-view"_s);
    _editorPreview->layout()->addWidget(card);
}

// The picker that belongs to the layout on screen. It can be null, for instance before its section
// has been opened, so callers have to check.
DecorationPicker *ProfilePage::decorationPicker() const
{
    return _layoutShown == ProfileLayout::desktopEditor ? _desktopPicker.data() : _inlinePicker.data();
}

// Returns the picker for one editor, making it if there is none, so the choices tried on survive a
// rebuild. The caller has to put it into its layout: a picker still parented to the page at the
// end of rebuild() is retired.
DecorationPicker *ProfilePage::keptPicker(bool desktop)
{
    QPointer<DecorationPicker> &kept = desktop ? _desktopPicker : _inlinePicker;
    if (!kept) {
        DecorationPicker::Options options;
        if (desktop) {
            QPointer<ProfilePage> self(this);
            // The desktop picker leaves the preview to the page: its decorations are kept in
            // _previewDecorations, and previewUser() lays them over the record for the card. The
            // inline picker shows its own preview and gets the user from formChanged().
            options.onPreview = [self](std::optional<JsonMap> decorations) {
                if (!self)
                    return;
                self->_previewDecorations = std::move(decorations);
                self->fillEditorPreview();
            };
        } else {
            options.livePreview = true;
            options.compact = true;
            options.previewUser = previewUser();
        }
        kept = new DecorationPicker(_context, options);
    }
    // rebuild() hid the picker when it moved it out of the old body, so it has to be shown again.
    kept->show();
    return kept;
}

// Rebuilds, where formChanged() would not do: the input fields hold their own text and read _form
// only when they are made.
void ProfilePage::setForm(const ProfileForm &form)
{
    _form = form;
    rebuild();
}

// Brings everything that depends on the form up to date without rebuilding: name row, preview,
// picker, save buttons, swatch, counter and save bar. It is called on each keystroke and also
// while editors are being built, so each part is tested before it is used.
void ProfilePage::formChanged()
{
    fillNameRow();
    fillEditorPreview();
    if (_inlinePicker)
        _inlinePicker->setPreviewUser(previewUser());
    // An empty accent may be saved inline, because profileSaveBody() leaves it out; a half typed
    // one such as "#E8C" blocks the button.
    if (_inlineSave)
        _inlineSave->setEnabled(_form.accentColour.isEmpty() || accentColourFormat(_form.accentColour));
    if (_colourSwatch)
        static_cast<ColourSwatch *>(_colourSwatch.data())->setText(_form.accentColour);
    if (_bioCounter)
        _bioCounter->setText(QString::number(graphemeCount(_form.bio)) + u"/"_s + QString::number(bioLimit));
    if (_saveBar) {
        // The bar follows the dirty check alone, so it stays visible with its save button disabled
        // while the form is invalid, and the user can still reset.
        _saveBar->setVisible(profileDirty(_user, _form));
        _saveButton->setEnabled(!_saving && profileValid(_user, _form));
        if (auto *resetButton = _saveBar->findChild<QWidget *>(u"profile-reset"_s))
            resetButton->setEnabled(!_saving);
    }
}

// Lays the reply over the signed-in user's record, so fields the reply leaves out keep their
// value: a reply with just a bio does not lose the avatar. It needs a signed-in user, which both
// callers check right before.
void ProfilePage::applySaved(const JsonMap &reply)
{
    PlimorState *state = _context.app();
    JsonMap merged = state->session().user()->record().copy();
    for (const JsonEntry &entry : reply)
        merged.insert(entry.key, entry.value);
    const User saved(merged);
    // Set before the session is told, because that can call back into this page through the
    // watches, which should find the new user already here.
    _user = saved;
    state->session().setUser(saved);
    state->notifyListeners();
}

// Sends the inline form and leaves edit mode on success. If the request throws, _editing stays
// true and the editor stands with what was typed.
QCoro::Task<> ProfilePage::saveInline()
{
    PlimorState *state = _context.app();
    if (!state)
        co_return;
    const std::optional<User> &signedIn = state->session().user();
    const QString userId = signedIn ? signedIn->id() : QString();
    // Built before the wait, so typing during the request does not change what is sent. The name
    // goes out as typed; the desktop save trims it.
    const Json body = profileSaveBody(_user, _form, false);
    QPointer<ProfilePage> self(this);
    const Json reply = co_await state->services().rest().request(HttpMethod::Patch, u"/users/@me"_s, body);
    if (!self || !state->session().user() || state->session().user()->id() != userId)
        co_return;
    // Turned off before applySaved(), whose notification may rebuild the page; the rebuild should
    // already find edit mode ended.
    _editing = false;
    applySaved(object(reply));
    rebuild();
}

// Sends the desktop form. It refuses to start without a state, during another save or with an
// invalid form, so a second press while the request runs sends nothing.
QCoro::Task<> ProfilePage::saveDesktop()
{
    PlimorState *state = _context.app();
    if (!state || _saving || !profileValid(_user, _form))
        co_return;
    // The reply belongs to whoever asked: another account signed in
    // meanwhile keeps its own record.
    const std::optional<User> &signedIn = state->session().user();
    // Copied before the wait: the reference above follows the session and would show whoever is
    // signed in later.
    const QString userId = signedIn ? signedIn->id() : QString();
    _saving = true;
    formChanged();
    QPointer<ProfilePage> self(this);
    const Json body = profileSaveBody(_user, _form, true);
    // Ends the saving state however the coroutine is left, be it a normal end, an early return or
    // an exception from the request, so the buttons do not stay disabled. It holds the page
    // guarded because the page may be gone by then.
    struct Clear {
        QPointer<ProfilePage> page;
        ~Clear()
        {
            if (page) {
                page->_saving = false;
                page->formChanged();
            }
        }
    } clear{self};
    const Json reply = co_await state->services().rest().request(HttpMethod::Patch, u"/users/@me"_s, body);
    if (!self || !state->session().user() || state->session().user()->id() != userId)
        co_return;
    applySaved(object(reply));
    // Cleared here and not left to the guard, because the rebuild in reset() reads it: the style
    // grid and the save button would otherwise be built disabled.
    _saving = false;
    _previewDecorations.reset();
    reset();
}

// Drops unsaved edits by reading the form again from _user. After a save this relies on
// applySaved() having put the saved user there first; in the other order the old values would come
// back. The rebuild is what puts the texts back into the fields.
void ProfilePage::reset()
{
    _form = ProfileForm::of(_user);
    _previewDecorations.reset();
    if (_desktopPicker)
        _desktopPicker->resetPreview();
    rebuild();
}

QCoro::Task<> ProfilePage::block()
{
    PlimorState *state = _context.app();
    if (!state)
        co_return;
    QPointer<ProfilePage> self(this);
    PlimorContext *plimor = &_context;
    const QString id = _user.id();
    // Named before the await: g++ 12 destroys a lambda made inside the
    // awaited call twice.
    const ActionFactory action = [state, self, id]() -> QCoro::Task<> {
        co_await state->services().rest().request(HttpMethod::Put, apiPathOf(u"relationships"_s, id, u"block"_s));
        if (self)
            co_await refreshUserRelationships(*state);
    };
    co_await perform(self.data(), plimor, action, true);
}

// Makes the settings page for whoever is signed in, or for an empty user when nobody is. A window
// width of 900 or more asks for the desktop editor, and so does a null window or one without a
// width yet; 899 does not.
ProfilePage *settingsProfilePage(PlimorContext &context, const QWidget *window)
{
    PlimorState *state = context.app();
    const std::optional<User> user = state ? state->session().user() : std::nullopt;
    const int width = window ? window->width() : 0;
    return new ProfilePage(context, user ? *user : User(JsonMap()), false, width >= narrowBelow || width <= 0);
}

// One function shared by all profile pages and returned by reference, so a caller can set it. When
// set, avatar() takes the path from it and opens no file dialog; an empty path counts as
// cancelled.
std::function<QString()> &ProfilePage::pickImageSeam()
{
    static std::function<QString()> seam;
    return seam;
}

// Picks, checks, crops and uploads an avatar or a banner. A cancelled dialog or a page that has
// gone ends it quietly; a picture that cannot be used ends it with an ApiError carrying a
// translated text, before the status line is touched.
QCoro::Task<> ProfilePage::avatar(bool banner)
{
    PlimorState *state = _context.app();
    if (!state || !own())
        co_return;
    QPointer<ProfilePage> self(this);
    // The upload may outlast a sign-out: the reply belongs to the account
    // and the session that asked, remembered before any dialog opens.
    const std::optional<User> &asking = state->session().user();
    const QString userId = asking ? asking->id() : QString();
    const std::optional<QString> family = state->session().sessionFamily();
    QString path;
    if (pickImageSeam()) {
        path = pickImageSeam()();
    } else {
        FileChoice choice;
        choice.title = _context.t(banner ? u"uploadBanner"_s : u"uploadAvatar"_s);
        choice.objectName = u"profile-image-dialog"_s;
        choice.nameFilter = _context.t(u"imageFiles"_s) + u" (*.png *.jpg *.jpeg *.webp *.gif)"_s;
        const QStringList chosen = co_await chooseFilesToOpen(self.data(), choice);
        path = chosen.value(0);
    }
    if (!self || path.isEmpty())
        co_return;
    const auto tooLarge = [this] { return ApiError(u"profileImageSize"_s, _context.t(u"profileImageSize"_s)); };
    QFile file(path);
    if (QFileInfo(path).size() > profileImageLimit)
        throw tooLarge();
    if (!file.open(QIODevice::ReadOnly))
        throw ApiError(u"profileImageInvalid"_s, _context.t(u"profileImageInvalid"_s));
    // One byte past the limit is enough to see a file that grew after the
    // size check.
    const QByteArray bytes = file.read(profileImageLimit + 1);
    file.close();
    if (bytes.isEmpty() || bytes.size() > profileImageLimit)
        throw tooLarge();
    // A picture that cannot be used is refused before the crop dialog
    // opens; the check runs on a worker.
    const bool orvane = _user.orvane();
    QString refusal;
    // This run takes the default crop and its result is dropped; only a refusal matters. The key
    // is carried out of the catch so that the page can be checked before its context is used for
    // the translation.
    try {
        co_await ProfileMedia::prepare(bytes, banner, orvane);
    } catch (const ProfileMediaError &error) {
        refusal = error.key();
    }
    if (!self)
        co_return;
    if (!refusal.isEmpty())
        throw ApiError(refusal, _context.t(refusal));
    const std::optional<ProfileMedia> media = co_await cropProfileMedia(self.data(), &_context, bytes, banner, orvane);
    if (!self || !media)
        co_return;
    // Numbers the uploads of this page, so the timer of an older one can tell that a newer one has
    // started and leaves the line alone.
    const quint64 upload = ++_uploads;
    _mediaStatus = _context.t(u"uploadingProfileImage"_s);
    showMediaStatus();
    // If the reply takes longer than 3000 ms, the line changes from uploading to in review. A
    // reply after 2 seconds replaces the handle first, and the line goes straight to its result.
    TimerHandle review = state->services().clock->schedule(reviewAfter, [self, upload] {
        if (self && self->_uploads == upload) {
            self->_mediaStatus = self->_context.t(u"profileImageReview"_s);
            self->showMediaStatus();
        }
    });
    JsonMap reply;
    try {
        reply = co_await state->services().rest().upload(banner ? u"/users/@me/banner"_s : u"/users/@me/avatar"_s,
                                                         media->fileName(), media->bytes());
    } catch (...) {
        review = TimerHandle();
        if (self) {
            // A failed upload clears the line, so it does not go on claiming that something is in
            // progress, and the error travels on to the caller.
            self->_mediaStatus.reset();
            self->showMediaStatus();
        }
        throw;
    }
    review = TimerHandle();
    if (!self)
        co_return;
    const std::optional<User> &now = state->session().user();
    // A different account fails on the id. The same account in another session passes that test
    // and fails on the session family, so a late reply is not written into a session that did not
    // ask for it.
    if (!now || now->id() != userId || state->session().sessionFamily() != family)
        co_return;
    _mediaStatus =
        profileModerationLine(reply, _context.language(), [this](const QString &key) { return _context.t(key); });
    // A rejected picture changes only the line; the user keeps the present one. An approved or
    // still reviewed one is shown right away.
    if (string(reply[u"moderation"]) != u"rejected") {
        const QString key = banner ? u"banner_url"_s : u"avatar_url"_s;
        JsonMap record = now->record().copy();
        // A reply without the address stores null, which replaces the old picture's address in the
        // record.
        record.insert(key, reply.contains(key) ? reply[key] : Json(nullptr));
        _user = User(record);
        state->session().setUser(_user);
        state->notifyListeners();
    }
    // Comes after the session update, so a rebuild done here already shows the new picture
    // together with its line.
    showMediaStatus();
}

// Registers how a profile is opened as an overlay: `overlay` is true, so it has a close icon and
// Escape closes it, and `settingsEditor` is false, so these pages use inline editing and not the
// desktop editor. It has to run before a profile is opened through that builder.
void installProfilePage()
{
    setProfilePageBuilder([](PlimorContext &context, const User &user, const QString &initialTab,
                             std::function<void()> close) -> QWidget * {
        return new ProfilePage(context, user, true, false, initialTab, std::move(close));
    });
}

} // namespace plimor

#include "profile_page.moc"
