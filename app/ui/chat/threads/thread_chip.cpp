/*
 * Words a thread's summary as text and shows it, with the last repliers' avatars, as a pressable
 * chip under a message. The constructor wires the press to opening the thread and watches whether
 * threads are available; the first build and later changes both go through `rebuild`, which
 * replaces the chip's content. A null `_body` is the shared sign of a hidden chip: sizing and
 * painting both test it, so they agree that such a chip takes no room and draws nothing.
 */
#include "ui/chat/threads/thread_chip.h"

#include "core/async/async.h"
#include "core/async/clock.h"
#include "core/json/json.h"
#include "state/chat/threads_state.h"
#include "state/plimor_state.h"
#include "state/servers/guilds_state.h"
#include "state/session/session_state.h"
#include "ui/chat/open_thread.h"
#include "ui/kit/controls/control_paint.h"
#include "ui/kit/controls/plain_label.h"
#include "ui/kit/images/user_avatar.h"
#include "ui/kit/layout/wrap_layout.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/kit/theme/plimor_surfaces.h"
#include "ui/people/community_text.h"

#include <QHash>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

namespace plimor {

using namespace Qt::StringLiterals;

namespace {

constexpr qint64 threadChipMinuteMs = 60'000;
constexpr qint64 threadChipHourMs = 3'600'000;
constexpr qint64 threadChipDayMs = 86'400'000;
constexpr int threadChipAvatars = 3;
constexpr qreal threadChipAvatarSize = 16;
constexpr int threadChipGap = 4;
constexpr int threadChipTopSpace = 4;
constexpr int threadChipPadX = 10;
constexpr int threadChipPadY = 4;
constexpr qreal threadChipRadius = 8;

QVariant threadChipNumber(qint64 value)
{
    return QVariant::fromValue(qlonglong(value));
}

// Whom the avatars stand for: later sources win over earlier ones.
QHash<QString, User> threadChipKnownUsers(const PlimorContext &context, const Message &message)
{
    // An insert replaces the entry under the same id, so the signed-in user's own record beats the
    // member list's, which beats the author carried by the message. Entries without an id are
    // skipped, since lookups go by id.
    QHash<QString, User> known;
    const User author = message.author();
    if (!author.id().isEmpty())
        known.insert(author.id(), author);
    if (PlimorState *state = context.app()) {
        for (const Json &entry : state->guilds().members()) {
            const JsonMap user = object(object(entry)[u"user"]);
            const QString id = string(user[u"id"]);
            if (!id.isEmpty())
                known.insert(id, User(user));
        }
        if (const std::optional<User> &self = state->session().user(); self && !self->id().isEmpty())
            known.insert(self->id(), *self);
    }
    return known;
}

} // namespace

QString threadLabel(const PlimorContext &context, const ThreadSummary &summary)
{
    return threadLabel(context, summary, Clock::instance().now());
}

// Picks the largest whole unit by integer division. For a last reply 90 minutes ago, 5,400,000 ms
// give 90 minutes, 0 days and 1 hour, so the hours text is used with n = 1. Under a minute, or
// when the reply's time lies ahead of `now`, `minutes` is 0 or less and the text is the just-now
// one.
QString threadLabel(const PlimorContext &context, const ThreadSummary &summary, const QDateTime &now)
{
    // A count of 1 has a text of its own without a number; other counts, 0 included, pass through
    // the counted text.
    const QString replies = summary.count == 1 ? context.t(u"threadOneReply"_s)
                                               : communityText(context, u"threadReplyCount"_s, summary.count,
                                                               {{u"n"_s, threadChipNumber(summary.count)}});
    if (!summary.lastMessageAt)
        return replies;
    const qint64 elapsed = summary.lastMessageAt->msecsTo(now);
    const qint64 minutes = elapsed / threadChipMinuteMs;
    QString time;
    if (minutes <= 0)
        time = context.t(u"threadJustNow"_s);
    else if (const qint64 days = elapsed / threadChipDayMs; days >= 1)
        time = communityText(context, u"threadDaysAgo"_s, days, {{u"n"_s, threadChipNumber(days)}});
    else if (const qint64 hours = elapsed / threadChipHourMs; hours >= 1)
        time = communityText(context, u"threadHoursAgo"_s, hours, {{u"n"_s, threadChipNumber(hours)}});
    else
        time = communityText(context, u"threadMinutesAgo"_s, minutes, {{u"n"_s, threadChipNumber(minutes)}});
    return communityText(context, u"threadLastReply"_s, {{u"replies"_s, replies}, {u"time"_s, time}});
}

ThreadChip::ThreadChip(PlimorContext &context, Message message, QWidget *parent)
    : PControl(context, {}, parent),
      _message(std::move(message)),
      _body(nullptr)
{
    setObjectName(u"ThreadChip"_s);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(threadChipPadX, threadChipTopSpace + threadChipPadY, threadChipPadX, threadChipPadY);
    QPointer<ThreadChip> self(this);
    PlimorContext *plimor = &context;
    setOnPressed([self, plimor] {
        if (self)
            runInBackground(openMessageThread(QPointer<QWidget>(self.data()), plimor, self->_message),
                            u"open thread"_s);
    });
    // Shared by the first build and the watch, so both judge alike. Having no app state counts as
    // unavailable.
    const auto available = [plimor] {
        PlimorState *state = plimor->app();
        return state && state->threads().threadsAvailable();
    };
    rebuild(available());
    // The message is fixed for the chip's life (the tile builds a new chip for
    // a new record), so only availability and the language are followed.
    context.watch(this, available, [this, available] { rebuild(available()); });
}

void ThreadChip::rebuild(bool available)
{
    // Deleting the old body also takes it out of the layout, together with its avatars and label,
    // so bodies never pile up. Pointer and label are reset before the early return below, which
    // leaves a hidden chip with neither.
    delete _body;
    _body = nullptr;
    _label.clear();
    const std::optional<ThreadSummary> summary = _message.thread();
    if (!available || !summary || summary->count <= 0) {
        setVisible(false);
        setAccessibleName({});
        updateGeometry();
        return;
    }
    PlimorContext &plimor = context();
    _label = threadLabel(plimor, *summary);
    _body = new QWidget(this);
    // Mouse events fall through the avatars and the label to the chip; otherwise these children
    // would receive the presses and the hover meant for it.
    _body->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto *wrap = new WrapLayout(threadChipGap, threadChipGap, WrapLayout::Lines::packed, _body);
    wrap->setContentsMargins(0, 0, 0, 0);
    const QHash<QString, User> known = threadChipKnownUsers(plimor, _message);
    for (const QString &id : summary->lastAuthors.mid(0, threadChipAvatars)) {
        // A replier found in none of the known sources still gets an avatar, from a user record
        // that holds only the id.
        const User user = known.value(id, User(JsonMap{{u"id"_s, Json(id)}}));
        auto *avatar = new UserAvatar(plimor, user, threadChipAvatarSize);
        avatar->setObjectName(u"thread-chip-avatar"_s);
        // The label says it all; the faces are decoration for readers.
        avatar->setAccessibleName({});
        avatar->setFocusPolicy(Qt::NoFocus);
        wrap->addWidget(avatar);
    }
    QLabel *text = plainLabel(plimor, _label, plimor.theme().text.bodySmall, plimor.colors().onSurface);
    text->setObjectName(u"thread-chip-label"_s);
    text->setWordWrap(false);
    wrap->addWidget(text);
    layout()->addWidget(_body);
    setAccessibleName(_label);
    setVisible(true);
    updateGeometry();
}

QSize ThreadChip::sizeHint() const
{
    if (!_body)
        return {0, 0};
    return PControl::sizeHint().expandedTo(layout()->sizeHint());
}

QSize ThreadChip::minimumSizeHint() const
{
    return _body ? layout()->minimumSize() : QSize(0, 0);
}

int ThreadChip::heightForWidth(int width) const
{
    // The layout's total includes its margins, so a narrow width that wraps the label below the
    // avatars makes the chip taller.
    return _body ? layout()->totalHeightForWidth(width) : 0;
}

void ThreadChip::paintEvent(QPaintEvent *)
{
    if (!_body)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const ColorScheme &colours = context().colors();
    // The half pixels put the 1-pixel outline on pixel centres. The top 4 pixels stay empty as a
    // gap to the message above; the layout's top margin is 4 + 4 = 8, so the content starts 4
    // pixels inside the outline.
    const QRectF body = QRectF(rect()).adjusted(0.5, threadChipTopSpace + 0.5, -0.5, -0.5);
    QColor fill = Qt::transparent;
    if (underMouse() || isDown())
        fill = withOpacity(colours.onSurface, isDown() ? 0.12 : 0.06);
    painter.setPen(QPen(colours.outline, 1));
    painter.setBrush(fill);
    painter.drawRoundedRect(body, threadChipRadius, threadChipRadius);
    paintFocusRing(painter, this, body, threadChipRadius, context());
}

} // namespace plimor
