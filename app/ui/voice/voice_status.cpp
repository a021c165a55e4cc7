/*
 * Turns the raw record of a member's voice state into flags, and those flags into a row of icons
 * or one sentence of text. The record is read once by `fromState`; `indicators` then fixes which
 * marks show and in what order, and both `describe` and the icon row build on it, adding the live
 * mark themselves. The remaining functions serve the views of the user's own connection: its
 * place, its colour, its two-line row, the way back to its room and the presses that act on it.
 * They keep nothing between calls and ask the context or the state afresh, because the state can
 * be absent or replaced while a coroutine waits.
 */
#include "ui/voice/voice_status.h"

#include "core/async/async.h"
#include "core/models/channel.h"
#include "core/models/guild.h"
#include "services/adaptive_voice.h"
#include "state/chat/chat_state.h"
#include "state/navigation/navigation_state.h"
#include "state/plimor_state.h"
#include "state/servers/guild_entry_state.h"
#include "state/servers/guilds_state.h"
#include "state/state_services.h"
#include "state/voice/voice_room.h"
#include "ui/kit/controls/action_runner.h"
#include "ui/kit/controls/elided_line.h"
#include "ui/kit/controls/glyph_view.h"
#include "ui/kit/layout/wrap_layout.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/kit/theme/plimor_surfaces.h"
#include "ui/kit/tips/plain_tool_tip.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace plimor {

using namespace Qt::StringLiterals;

namespace {

// The leading FF in these values has no effect: QColor built from a QRgb ignores the alpha byte
// and is opaque. The badge pair is the same in light and dark themes, while `voiceBarColour` picks
// one of the joining pair by theme.
const QColor liveBadgeText(0xFF10152B);
const QColor liveBadgeFill(0xFFEFFF91);
const QColor joiningOnDark(0xFFF3C969);
const QColor joiningOnLight(0xFF785600);

// The small "live" badge that closes a status row.
class LiveBadge : public QWidget {
public:
    LiveBadge(PlimorContext &context, QString text, QWidget *parent = nullptr) : QWidget(parent), _text(std::move(text))
    {
        _font = context.font(context.theme().text.labelSmall.withSize(9).withWeight(800));
        const QFontMetricsF metrics(_font);
        // Measured once, so the text and font must not change afterwards. Widths are rounded up so
        // that no glyph is cut: text 21.3 wide gives 22 + 8 = 30, which leaves about 4 on each
        // side.
        setFixedSize(int(std::ceil(metrics.horizontalAdvance(_text))) + 8, int(std::ceil(metrics.height())) + 4);
        // The text is only painted, so a screen reader would find nothing without this name.
        setAccessibleName(_text);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath body;
        body.addRoundedRect(QRectF(rect()), 4, 4);
        painter.fillPath(body, liveBadgeFill);
        painter.setFont(_font);
        painter.setPen(liveBadgeText);
        painter.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, _text);
    }

private:
    QString _text;
    QFont _font;
};

} // namespace

VoiceStatus VoiceStatus::fromState(const JsonMap &record)
{
    VoiceStatus status;
    // The member's own switch and the server's count alike: `self_mute` false with `server_mute`
    // true is still muted.
    status.muted = record[u"self_mute"].isTrue() || record[u"server_mute"].isTrue();
    status.deafened = record[u"self_deaf"].isTrue() || record[u"server_deaf"].isTrue();
    status.video = record[u"video"].isTrue();
    status.screen = record[u"screen"].isTrue();
    // Here the presence of the key decides, not its value, unlike the flags above.
    status.live = !record[u"golive"].isMissing();
    return status;
}

QList<VoiceIndicator> VoiceStatus::indicators() const
{
    QList<VoiceIndicator> marks;
    marks.append(muted ? VoiceIndicator{voice_glyphs::microphoneOff, u"voiceStatusMuted"_s}
                       : VoiceIndicator{voice_glyphs::microphone, u"voicePreviewMic"_s});
    if (deafened)
        marks.append({voice_glyphs::headphonesOff, u"voiceStatusDeafened"_s});
    if (video)
        marks.append({voice_glyphs::camera, u"voiceStatusCamera"_s});
    if (screen)
        marks.append({voice_glyphs::screen, u"voiceStatusScreen"_s});
    return marks;
}

// The live flag has no entry in `indicators`, so it is added last by hand. A muted, live member
// "Ana" gives three parts: the name, the muted text and the live text, joined by commas.
QString VoiceStatus::describe(const QString &name, const VoiceTranslate &translate) const
{
    QStringList parts{name};
    for (const VoiceIndicator &mark : indicators())
        parts.append(translate(mark.key));
    if (live)
        parts.append(translate(u"voiceStatusLive"_s));
    return parts.join(u", "_s);
}

VoiceStatusIcons::VoiceStatusIcons(PlimorContext &context, VoiceStatus status, VoiceTranslate translate, qreal size,
                                   bool showMic, QWidget *parent)
    : QWidget(parent),
      _status(status)
{
    setObjectName(u"voice-status-icons"_s);
    auto *wrap = new WrapLayout(4, 4, WrapLayout::Lines::packed, this);
    wrap->setContentsMargins(0, 0, 0, 0);
    const QColor colour = context.colors().onSurfaceVariant;
    for (const VoiceIndicator &mark : _status.indicators()) {
        // Only the mark of an open microphone can be dropped. A muted one carries another key, so
        // it shows even when `showMic` is false.
        if (mark.key == u"voicePreviewMic" && !showMic)
            continue;
        auto *icon = new GlyphView(PGlyph::line(mark.glyph), size, colour);
        icon->setObjectName(u"voice-status-"_s + mark.key);
        plainToolTip(icon, translate(mark.key));
        wrap->addWidget(icon);
        // Cleared only where something is really added, so `empty()` stays true when the sole mark
        // was the skipped microphone.
        _empty = false;
    }
    if (_status.live) {
        auto *badge = new LiveBadge(context, translate(u"liveNow"_s));
        badge->setObjectName(u"voice-status-live"_s);
        plainToolTip(badge, translate(u"voiceStatusLive"_s));
        wrap->addWidget(badge);
        _empty = false;
    }
}

// Empty when the user is in no voice channel. Channel "Lounge" in server "Corner" gives "Lounge /
// Corner" with the default separator; a channel without a server, or one whose server is not in
// the list, gives just "Lounge".
QString voiceLocation(PlimorState &state, const QString &separator)
{
    const std::optional<Channel> &channel = state.voice().voiceChannel();
    if (!channel)
        return QString();
    QStringList parts{channel->name()};
    const QString guildId = channel->guildId();
    if (!guildId.isEmpty())
        for (const Guild &guild : state.guilds().guilds())
            if (guild.id() == guildId) {
                parts.append(guild.name());
                break;
            }
    return parts.join(separator);
}

// `context` is a plain pointer read again after the first wait, so it must outlive the coroutine;
// null is accepted and does nothing.
QCoro::Task<> returnToServerVoice(PlimorContext *context)
{
    PlimorState *state = context ? context->app() : nullptr;
    if (!state)
        co_return;
    // Held across the waits: a room left or changed meanwhile is not opened.
    const std::optional<Channel> taken = state->voice().voiceChannel();
    if (!taken)
        co_return;
    const QString guildId = taken->guildId();
    const std::optional<Guild> &open = state->navigation().guild();
    // The switch is skipped when the channel belongs to no server or its server is already open.
    if (!guildId.isEmpty() && (!open || open->id() != guildId))
        co_await state->guildEntry().selectGuild(guildId, false);
    // Must come before the next use of `state`: the app may have changed its state during the
    // wait, and this compares the pointers without reading through the old one.
    if (context->app() != state)
        co_return;
    const std::optional<Channel> &now = state->voice().voiceChannel();
    if (!now || now->id() != taken->id())
        co_return;
    co_await state->chat().selectChannel(*taken, std::nullopt, false);
}

bool voiceBarConnected(PlimorState &state)
{
    const std::shared_ptr<AdaptiveVoice> &engine = state.services().voice;
    // No engine counts as not connected, and so does an engine that reports a connection while the
    // join is still running.
    return engine && engine->connected() && !state.voice().voiceConnecting();
}

QColor voiceBarColour(const PlimorContext &context, bool connected)
{
    if (connected)
        return context.surfaces().success;
    return context.theme().isDark() ? joiningOnDark : joiningOnLight;
}

QString voiceBarLocation(PlimorContext &context, const QString &separator)
{
    PlimorState *state = context.app();
    if (!state)
        return QString();
    // Checked before the location is built, so the channel and server names never reach the
    // returned text while private content is hidden.
    if (state->hidePrivateContent())
        return context.t(u"hiddenPreview"_s);
    return voiceLocation(*state, separator);
}

// `into` must not have a layout yet, since Qt refuses a second one. The larger line depends on the
// form: on a phone the place is 12 and the status 11, elsewhere the status is 12 and the place 11.
void layOutConnection(QWidget *into, PlimorContext &context, bool phone, char32_t glyph, const QString &status,
                      const QColor &colour, const QString &place, const QString &statusName, const QString &placeName)
{
    const auto &text = context.theme().text;
    auto *title =
        new ElidedLine(status, context.font(text.labelSmall.withSize(phone ? 11 : 12).withWeight(700)), colour);
    title->setObjectName(statusName);
    auto *where = new ElidedLine(place, context.font(text.bodySmall.withSize(phone ? 12 : 11)),
                                 context.colors().onSurfaceVariant);
    where->setObjectName(placeName);
    auto *lines = new QVBoxLayout;
    lines->setContentsMargins(0, 0, 0, 0);
    lines->setSpacing(0);
    // Equal stretches above and below keep the two lines together in the middle of a taller row.
    lines->addStretch(1);
    lines->addWidget(title);
    lines->addWidget(where);
    lines->addStretch(1);
    auto *row = new QHBoxLayout(into);
    row->setContentsMargins(8, 0, 8, 0);
    row->setSpacing(8);
    row->addWidget(new GlyphView(PGlyph::line(glyph), phone ? 18 : 16, colour), 0, Qt::AlignVCenter);
    // The text column takes all the spare width and the glyph none. Joining the row also gives the
    // two labels their parent, as `lines` had no widget until now.
    row->addLayout(lines, 1);
}

// Nothing runs until the returned function is called, and it may be called repeatedly: each press
// copies `action` instead of moving it out. The owner is tracked and may go first, but the context
// is held as a plain pointer and must outlive the function.
std::function<void()> stateAction(QWidget *owner, PlimorContext &context,
                                  std::function<QCoro::Task<>(PlimorState &)> action, QString what)
{
    PlimorContext *plimor = &context;
    return [self = QPointer<QWidget>(owner), plimor, action = std::move(action), what = std::move(what)] {
        if (self)
            runInBackground(perform(self.data(), plimor,
                                    [plimor, action]() -> QCoro::Task<> {
                                        // The state is looked up when the action starts, not when
                                        // the press was set up, so a replaced state gets the
                                        // action and an absent one makes it a no-op.
                                        if (PlimorState *current = plimor->app())
                                            co_await action(*current);
                                    }),
                            what);
    };
}

} // namespace plimor

#include "moc_voice_status.cpp"
