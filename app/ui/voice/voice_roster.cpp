/*
 * Turns voice-state records into the member list of a voice channel and keeps its speaking rings
 * up to date. One function makes an entry from each record, borrowing missing users from the open
 * server's members; the widget draws the entries and builds its whole body again when the entries,
 * the expanded state or a ring changes. There is no steady tick: a rebuild that shows lit rings
 * sets one timer for the first to run out, and that timer starts the next rebuild. Times are held
 * in microseconds, and a ring is lit while the last activity is younger than voiceSpeakingWindow.
 */
#include "ui/voice/voice_roster.h"

#include "core/async/async.h"
#include "core/json/readers.h"
#include "core/models/user.h"
#include "state/plimor_state.h"
#include "state/servers/guilds_state.h"
#include "ui/kit/controls/elided_line.h"
#include "ui/kit/controls/p_control.h"
#include "ui/kit/controls/p_text_button.h"
#include "ui/kit/images/user_avatar.h"
#include "ui/kit/layout/anchored_menus.h"
#include "ui/kit/slots/shell_slot.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/kit/theme/plimor_surfaces.h"
#include "ui/people/show_profile.h"

#include <QHBoxLayout>
#include <QHash>
#include <QPainter>
#include <QPainterPath>
#include <QRegularExpression>
#include <QVBoxLayout>

namespace plimor {

using namespace Qt::StringLiterals;
using std::chrono::microseconds;

namespace {

constexpr int rosterAvatarSize = 20;
constexpr int ringGap = 2;
constexpr int ringWidth = 2;

// A user key as text, whatever the record stored it as (7 and "7" match).
QString voiceKeyText(const Json &value)
{
    if (value.isText())
        return value.toText();
    if (value.isMissing())
        return QString();
    // Encoding a text would add quotes, which is why texts are returned above as they are; the
    // number 7 is encoded as plain 7.
    return QString::fromUtf8(encodeJson(value));
}

// Prefers "user_id" and falls back to the id inside the user map; a record with neither gives an
// empty key.
QString voiceStateUserKey(const JsonMap &record)
{
    const Json &id = record[u"user_id"];
    if (!id.isMissing())
        return voiceKeyText(id);
    const Json &user = record[u"user"];
    return user.isMap() ? voiceKeyText(user.toMap()[u"id"]) : QString();
}

// The avatar inside its ring: replaced, never faded, when speaking turns.
class RosterRing : public QWidget {
public:
    RosterRing(PlimorContext &context, QWidget *avatar, bool speaking, QWidget *parent = nullptr)
        : QWidget(parent),
          _colour(speaking ? context.surfaces().success : QColor(Qt::transparent))
    {
        // 2 of gap and 2 of ring on each side: an avatar 20 wide gets a ring widget 28 wide.
        const int inset = ringGap + ringWidth;
        // An avatar may take a little more than its picture (its marks).
        const QSize inner = avatar ? avatar->sizeHint().expandedTo(QSize(rosterAvatarSize, rosterAvatarSize))
                                   : QSize(rosterAvatarSize, rosterAvatarSize);
        setFixedSize(inner + QSize(2 * inset, 2 * inset));
        // Presses and hovering pass through to the row, which is the element that reacts.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        if (avatar) {
            avatar->setParent(this);
            avatar->setAttribute(Qt::WA_TransparentForMouseEvents);
            avatar->setGeometry(QRect(QPoint(inset, inset), inner));
        }
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        if (_colour.alpha() == 0)
            return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(_colour, ringWidth));
        const qreal half = ringWidth / 2.0;
        painter.drawEllipse(QRectF(rect()).adjusted(half, half, -half, -half));
    }

private:
    QColor _colour;
};

// One member: the whole row is one pressable element named by the member
// and their status.
class RosterRow : public PControl {
public:
    RosterRow(PlimorContext &context, Action action, int minimumHeight, QWidget *parent = nullptr)
        : PControl(context, std::move(action), parent)
    {
        // A row without a profile to open still reads out; it only does
        // nothing when pressed.
        setEnabled(true);
        // A long name is cut, never widens the sidebar.
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        setMinimumHeight(minimumHeight);
        setCursor(Qt::PointingHandCursor);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        if (!underMouse() && !property("plimorKeyboardFocus").toBool())
            return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath body;
        body.addRoundedRect(QRectF(rect()), 8, 8);
        painter.fillPath(body, withOpacity(context().colors().onSurface, 0.06));
    }
};

} // namespace

std::optional<VoiceInstant> parseVoiceInstant(const QString &text)
{
    const std::optional<QDateTime> parsed = parseIsoDate(text);
    if (!parsed || !parsed->isValid())
        return std::nullopt;
    VoiceInstant instant = voiceInstant(*parsed);
    // The date reader keeps milliseconds; the digits after them count here.
    static const QRegularExpression fraction(uR"(T\d\d:?\d\d:?\d\d[.,](\d+))"_s);
    const QRegularExpressionMatch match = fraction.match(text);
    if (match.hasMatch()) {
        // Takes the fourth to sixth digits of the fraction: ".123456" gives 456 further
        // microseconds. The added zeros make ".5" read as "000", which adds nothing, and digits
        // past the sixth are dropped.
        const QString digits = (match.captured(1) + u"000000"_s).mid(3, 3);
        instant += microseconds(digits.toInt());
    }
    return instant;
}

VoiceInstant voiceInstant(const QDateTime &time)
{
    return VoiceInstant(microseconds(time.toMSecsSinceEpoch() * 1000));
}

// The window is half open: an activity exactly at `now` counts, one exactly voiceSpeakingWindow
// old does not. The timer in rebuild relies on this, since the ring must already be out at the
// moment the window ends.
bool VoiceRosterEntry::speakingAt(VoiceInstant now) const
{
    if (!speaking || muted || deafened || !activityAt)
        return false;
    const microseconds since = now - *activityAt;
    return since >= microseconds(0) && since < voiceSpeakingWindow;
}

// The first record of the user decides, even if a later one differs. None means no record or not
// speaking at `now`; otherwise the result lies after `now`, at most one window ahead.
std::optional<VoiceInstant> voiceStateSpeakingUntil(const JsonList &states, const QString &userId, VoiceInstant now)
{
    for (const Json &value : states) {
        const JsonMap record = object(value);
        if (voiceStateUserKey(record) != userId)
            continue;
        std::optional<VoiceInstant> activity = parseVoiceInstant(string(record[u"activity_at"]));
        // An activity ahead of the clock counts as happening now. speakingAt would otherwise
        // refuse it, as it accepts no negative age.
        if (activity && *activity > now)
            activity = now;
        VoiceRosterEntry entry;
        entry.id = userId;
        const VoiceStatus status = VoiceStatus::fromState(record);
        entry.muted = status.muted;
        entry.deafened = status.deafened;
        entry.speaking = record[u"speaking"].isTrue();
        entry.activityAt = activity;
        if (!entry.speakingAt(now))
            return std::nullopt;
        return *activity + voiceSpeakingWindow;
    }
    return std::nullopt;
}

VoiceRoster::VoiceRoster(PlimorContext &context, QList<VoiceRosterEntry> entries, Options options, Clock &clock,
                         QWidget *parent)
    : QWidget(parent),
      _context(context),
      _entries(std::move(entries)),
      _options(std::move(options)),
      _clock(clock)
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    rebuild();
}

// The expanded state is left as it is, so an opened list stays open when new entries arrive.
void VoiceRoster::setEntries(QList<VoiceRosterEntry> entries)
{
    _entries = std::move(entries);
    rebuild();
}

void VoiceRoster::setExpanded(bool expanded)
{
    if (_expanded == expanded)
        return;
    _expanded = expanded;
    rebuild();
    Q_EMIT expandedChanged(_expanded);
}

// Rows are not changed in place: a new body is built from the entries and replaces the old one.
// The pending timer is cancelled first because this pass sets its own, so at most one is waiting.
void VoiceRoster::rebuild()
{
    _refreshTimer.cancel();
    const VoiceInstant now = voiceInstant(_clock.now());
    // With 5 entries and a collapsed count of 3, 3 rows show and the toggle stands for the other
    // 2. A negative count gives no rows.
    const qsizetype shown =
        _expanded ? _entries.size() : std::min<qsizetype>(_entries.size(), std::max(0, _options.collapsedCount));

    auto *body = new QWidget;
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    std::optional<microseconds> soonest;
    for (qsizetype index = 0; index < shown; ++index) {
        const VoiceRosterEntry &entry = _entries[index];
        const bool speaking = entry.speakingAt(now);
        if (speaking) {
            // Above zero, because speakingAt has just found the window still open. With 1.2 and 3
            // seconds left on two rings, the timer takes 1.2 and the rebuild it starts finds the
            // next. Rows folded away have no ring and are not counted.
            const microseconds left = *entry.activityAt + voiceSpeakingWindow - now;
            if (!soonest || left < *soonest)
                soonest = left;
        }
        column->addWidget(row(entry, speaking));
    }
    // Tests the whole count, not the shown one, so the toggle remains while expanded and the list
    // can be folded again.
    if (_entries.size() > _options.collapsedCount) {
        const QString label = _expanded ? _options.collapseLabel
                                        : (_options.moreLabel ? _options.moreLabel(int(_entries.size() - shown))
                                                              : QString::number(_entries.size() - shown));
        QPointer<VoiceRoster> self(this);
        auto *toggle = new PTextButton(_context, label, [self] {
            if (self)
                self->setExpanded(!self->_expanded);
        });
        toggle->setObjectName(u"voice-roster-toggle"_s);
        auto *line = new QHBoxLayout;
        // 32 equals a row's indent of 28 plus the 4 its ring takes, so the toggle starts where the
        // avatars do.
        line->setContentsMargins(32, 0, 0, 0);
        line->addWidget(toggle);
        line->addStretch(1);
        column->addLayout(line);
    }
    if (soonest) {
        // The clock counts in milliseconds: a ring's last microsecond still
        // waits a whole one, so it never goes out early.
        const auto delay = std::chrono::ceil<Milliseconds>(*soonest);
        QPointer<VoiceRoster> self(this);
        // A remainder of 1200001 microseconds waits 1201 ms, so the window is over when the
        // rebuild runs. The QPointer covers a roster deleted in the meantime.
        _refreshTimer = _clock.schedule(delay, [self] {
            if (self)
                self->rebuild();
        });
    }

    // A press on the toggle inside the old body can lead here, so that body may still be handling
    // the event when it is retired.
    if (_body)
        retireWidget(_body);
    _body = body;
    layout()->addWidget(body);
    // The roster is exactly as high as its rows. Without entries it is 0 high and hidden, so it
    // takes no space in a layout around it.
    const int height = _entries.isEmpty() ? 0 : column->sizeHint().height();
    setFixedHeight(height);
    setVisible(!_entries.isEmpty());
}

QWidget *VoiceRoster::row(const VoiceRosterEntry &entry, bool speaking)
{
    std::function<void()> onTap = entry.onTap;
    std::function<void(QWidget *)> onOpenAt = entry.onOpenAt;
    auto *row = new RosterRow(_context, {}, _options.touchLayout ? 44 : 32);
    QPointer<RosterRow> target(row);
    // onOpenAt goes first and gets the row to anchor to; onTap is the fallback, and an entry with
    // neither ignores the press. The action is set after construction because it needs a pointer
    // to the row itself.
    row->setOnPressed([target, onTap, onOpenAt] {
        if (onOpenAt) {
            if (target)
                onOpenAt(target.data());
        } else if (onTap) {
            onTap();
        }
    });
    row->setEnabled(true);
    row->setObjectName(u"voice-roster-"_s + entry.id);
    const VoiceStatus status = entry.status();
    const VoiceTranslate translate =
        _options.translate ? _options.translate : [this](const QString &key) { return _context.t(key); };
    row->setAccessibleName(status.describe(entry.name, translate));

    // The avatar comes from a function, since each rebuild needs a new widget that its ring then
    // owns.
    auto *ring = new RosterRing(_context, entry.avatar ? entry.avatar() : nullptr, speaking);
    ring->setObjectName(u"voice-ring-"_s + entry.id + (speaking ? u"-true"_s : u"-false"_s));
    auto *name = new ElidedLine(entry.name, _context.font(_context.theme().text.bodySmall.withSize(14)),
                                _context.colors().onSurfaceVariant);
    name->setObjectName(u"voice-roster-name"_s);
    name->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto *icons = new VoiceStatusIcons(_context, status, translate, 12, false);
    icons->setAttribute(Qt::WA_TransparentForMouseEvents);
    icons->setVisible(!icons->empty());
    auto *line = new QHBoxLayout(row);
    line->setContentsMargins(0, 2, 4, 2);
    line->setSpacing(8);
    line->addWidget(ring, 0, Qt::AlignVCenter);
    line->addWidget(name, 1, Qt::AlignVCenter);
    line->addWidget(icons, 0, Qt::AlignVCenter);

    // The indent lies outside the row, so the highlight and the press area begin 28 in, not at the
    // roster's edge.
    auto *holder = new QWidget;
    auto *indent = new QHBoxLayout(holder);
    indent->setContentsMargins(28, 0, 4, 0);
    indent->addWidget(row);
    return holder;
}

QList<VoiceRosterEntry> voiceRosterEntries(PlimorContext &context, const JsonList &states)
{
    QList<VoiceRosterEntry> entries;
    PlimorContext *plimor = &context;
    // A voice state that names its member by id alone borrows the user from
    // the open server's member list.
    QHash<QString, JsonMap> known;
    // Keyed by text, so an id stored as a number still finds its record. Without an app the map
    // stays empty and only users inside the records are known; for a repeated id the later member
    // wins.
    if (PlimorState *state = context.app())
        for (const Json &member : state->guilds().members()) {
            const JsonMap user = object(object(member)[u"user"]);
            if (!user.isEmpty())
                known.insert(voiceKeyText(user[u"id"]), user);
        }
    for (const Json &value : states) {
        const JsonMap record = object(value);
        JsonMap userRecord = object(record[u"user"]);
        if (userRecord.isEmpty())
            userRecord = known.value(voiceStateUserKey(record));
        const User user(userRecord);
        VoiceRosterEntry entry;
        entry.id = voiceStateUserKey(record);
        entry.name = string(userRecord[u"display_name"]);
        if (entry.name.isEmpty())
            entry.name = string(userRecord[u"username"]);
        // These functions hold a plain pointer to the context, so the entries must not be used
        // after it is gone.
        entry.avatar = [plimor, user] { return new UserAvatar(*plimor, user, rosterAvatarSize); };
        const VoiceStatus status = VoiceStatus::fromState(record);
        entry.muted = status.muted;
        entry.deafened = status.deafened;
        entry.video = status.video;
        entry.screen = status.screen;
        entry.live = status.live;
        entry.speaking = record[u"speaking"].isTrue();
        entry.activityAt = parseVoiceInstant(string(record[u"activity_at"]));
        // A member found nowhere still gets a row, with an empty name and no callbacks, so
        // pressing it does nothing.
        if (!userRecord.isEmpty()) {
            entry.onTap = [plimor, user] { runInBackground(showProfile(nullptr, plimor, user), u"profile"_s); };
            entry.onOpenAt = [plimor, user](QWidget *row) {
                ProfileOpening opening;
                opening.anchor = anchorRectOf(row);
                runInBackground(showProfile(row, plimor, user, opening), u"profile"_s);
            };
        }
        entries.append(entry);
    }
    return entries;
}

} // namespace plimor

#include "moc_voice_roster.cpp"
