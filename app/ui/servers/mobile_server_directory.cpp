/*
 * Shows a server's channels in a phone sheet, as a guide with description and onboarding or as a
 * list followed by the roles, and acts on the row pressed. MobileServerDirectory only builds the
 * rows and reports presses through its Actions. showMobileServerDirectory turns each press into a
 * string that closes the sheet, waits for it, and then decodes it to open onboarding, offer a
 * voice preview or select the channel. The Guild passed in is used throughout, so rows and lookup
 * agree even if the live state changes meanwhile.
 */
#include "ui/servers/mobile_server_directory.h"

#include "core/json/readers.h"
#include "core/models/guild_onboarding.h"
#include "state/chat/chat_state.h"
#include "state/chat/community_live_state.h"
#include "state/plimor_state.h"
#include "state/state_services.h"
#include "state/voice/voice_room.h"
#include "ui/kit/controls/action_runner.h"
#include "ui/kit/controls/plain_label.h"
#include "ui/kit/layout/wrap_layout.h"
#include "ui/kit/phone/mobile_group.h"
#include "ui/kit/phone/mobile_marks.h"
#include "ui/kit/phone/mobile_panel_host.h"
#include "ui/kit/phone/mobile_sheet.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/servers/server_dialogs.h"

#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

namespace plimor {

using namespace Qt::StringLiterals;

namespace {

constexpr char32_t directoryOnboardingGlyph = 59733;
constexpr qreal directorySheetSize = 0.75;

// What the sheet closes with: the row pressed. The action runs after the
// sheet is gone, so a sheet or page it opens is not covered by it.
const QString directoryOnboardingResult = u"onboarding"_s;
// The prefix keeps a channel's id from being taken for the onboarding result. An id of 42 travels
// as "channel:42", and cutting off the 8 characters of the prefix gives 42 back.
const QString directoryChannelPrefix = u"channel:"_s;

} // namespace

// The flag picks the variant: false adds the description and the onboarding row above the
// channels, true adds the role pills below them. The channel rows are the same in both. Everything
// is built once from the given guild, so a later change to it does not show in an open directory.
MobileServerDirectory::MobileServerDirectory(PlimorContext &context, Guild guild, bool channels, Actions actions,
                                             QWidget *parent)
    : QWidget(parent),
      _context(context)
{
    setObjectName(channels ? u"mobile-server-channels"_s : u"mobile-server-guide"_s);
    const PlimorTheme &theme = _context.theme();
    const ColorScheme &colours = _context.colors();
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(16, 0, 16, 24);
    column->setSpacing(8);
    QLabel *name = plainLabel(_context, guild.name(), theme.text.titleLarge, colours.onSurface);
    name->setObjectName(u"mobile-directory-name"_s);
    name->setWordWrap(true);
    column->addWidget(name);
    if (!channels) {
        const QString description = string(guild.record()[u"description"]);
        if (!description.isEmpty()) {
            QLabel *text = plainLabel(_context, description, theme.text.bodyMedium, colours.onSurfaceVariant);
            text->setObjectName(u"mobile-directory-description"_s);
            text->setWordWrap(true);
            column->addWidget(text);
        }
        if (offersOnboarding(_context, guild)) {
            MobileGroupRow::Options options;
            options.icon = PGlyph::line(directoryOnboardingGlyph);
            options.onTap = actions.openOnboarding;
            auto *row = new MobileGroupRow(_context, _context.t(u"onboarding"_s), options);
            row->setObjectName(u"mobile-directory-onboarding"_s);
            column->addWidget(row);
        }
    }
    // Rows keep the order of guild.channels(), and nothing is grouped here. A category becomes a
    // plain heading that cannot be pressed, and it stands over its channels only if the list
    // already places them after it.
    for (const Channel &channel : guild.channels()) {
        const QString type = channel.type();
        if (type == u"category") {
            QLabel *label =
                plainLabel(_context, channel.name().toUpper(), theme.text.labelSmall, colours.onSurfaceVariant);
            label->setObjectName(u"mobile-directory-category-"_s + channel.id());
            label->setContentsMargins(4, 8, 4, 0);
            column->addWidget(label);
            continue;
        }
        MobileGroupRow::Options options;
        // Direct and group conversations get no topic line.
        if (type != u"dm" && type != u"group_dm")
            options.subtitle = string(channel.record()[u"topic"]);
        options.icon = PGlyph::line(channelGlyph(type));
        // The handler is wrapped to bind the channel, and the wrapper would count as set even
        // around an empty callback. Without this check a press would call a function that is not
        // there.
        if (actions.openChannel)
            options.onTap = [open = actions.openChannel, channel] { open(channel); };
        auto *row = new MobileGroupRow(_context, channel.name(), options);
        row->setObjectName(u"mobile-directory-channel-"_s + channel.id());
        column->addWidget(row);
    }
    if (channels) {
        QLabel *heading = plainLabel(_context, _context.t(u"roles"_s), theme.text.titleMedium, colours.onSurface);
        heading->setObjectName(u"mobile-directory-roles"_s);
        heading->setContentsMargins(0, 8, 0, 0);
        column->addWidget(heading);
        auto *pills = new QWidget;
        pills->setObjectName(u"mobile-directory-role-pills"_s);
        auto *wrap = new WrapLayout(pillGap, pillGap, WrapLayout::Lines::packed, pills);
        const Json roles = guild.record()[u"roles"];
        for (const Json &role : roles.toList()) {
            QLabel *text =
                plainLabel(_context, string(role.toMap()[u"name"]), theme.text.labelLarge, colours.onSurface);
            auto *pill = new MobilePill(_context, text);
            // All pills share one object name, unlike the channel rows, whose names end in the
            // channel's id.
            pill->setObjectName(u"mobile-directory-role"_s);
            wrap->addWidget(pill);
        }
        column->addWidget(pills);
    }
    // Takes up the spare height, so a short directory stays at the top instead of spreading its
    // rows out.
    column->addStretch(1);
}

// The lookup has two layers of optional: there may be no entry for the guild, or an entry that
// holds no onboarding. Both give false, as does a missing app state, and so does an onboarding
// that is present but not enabled. The order of the tests matters, since each one guards the
// dereference after it.
bool MobileServerDirectory::offersOnboarding(const PlimorContext &context, const Guild &guild)
{
    PlimorState *state = context.app();
    if (!state)
        return false;
    const std::optional<std::optional<GuildOnboarding>> record = state->communityLive().onboarding(guild.id());
    return record && *record && (*record)->enabled();
}

char32_t MobileServerDirectory::channelGlyph(const QString &type)
{
    if (type == u"stage")
        return 59699;
    if (type == u"forum")
        return 59655;
    if (type == u"voice")
        return 59736;
    // Every other type shares this glyph, so an unknown type still gets an icon.
    return 59681;
}

QCoro::Task<> showMobileServerDirectory(QPointer<QWidget> anchor, PlimorContext *context, Guild guild, bool channels,
                                        VoicePreviewOpener previewVoice)
{
    const MobileSheetBuilder builder = [guild, channels](PlimorContext &plimor, QScrollArea *controller) {
        QPointer<QScrollArea> area(controller);
        // The route is looked up at the press, from the scroll area the sheet handed over. If that
        // area is destroyed or belongs to no route, the press does nothing.
        const auto close = [area](QVariant result) {
            if (MobileSheetRoute *route = area ? MobileSheetRoute::of(area.data()) : nullptr)
                route->close(std::move(result));
        };
        MobileServerDirectory::Actions actions;
        actions.openChannel = [close](const Channel &channel) { close(directoryChannelPrefix + channel.id()); };
        actions.openOnboarding = [close] { close(directoryOnboardingResult); };
        return new MobileServerDirectory(plimor, guild, channels, actions);
    };
    const QString title = context->t(channels ? u"channelsAndRoles"_s : u"serverGuide"_s);
    const QVariant result = co_await showMobileSheet(anchor, context, builder, title, directorySheetSize);
    const QString chosen = result.toString();
    // A sheet dismissed without a press gives an empty string. The anchor may also have been
    // destroyed while the sheet was open, and each path below needs it.
    if (chosen.isEmpty() || !anchor)
        co_return;
    if (chosen == directoryOnboardingResult) {
        co_await showGuildOnboarding(anchor, context, guild);
        co_return;
    }
    PlimorState *state = context->app();
    if (!state || !chosen.startsWith(directoryChannelPrefix))
        co_return;
    const QString channelId = chosen.mid(directoryChannelPrefix.size());
    // Only the id came back through the sheet, so the channel is found again in the same guild the
    // rows were built from. If no id matches, nothing is opened.
    std::optional<Channel> channel;
    for (const Channel &candidate : guild.channels())
        if (candidate.id() == channelId)
            channel = candidate;
    if (!channel)
        co_return;
    if (channel->voice() && previewVoice) {
        const std::shared_ptr<AdaptiveVoice> &engine = state->services().voice;
        const std::optional<Channel> &joined = state->voice().voiceChannel();
        // The preview is skipped only when the voice engine is connected and the joined channel is
        // this very one. While connected to channel 7, pressing 7 goes straight on to selecting
        // it, whereas pressing 8 offers the preview. Without a preview callback a voice channel is
        // selected like the others.
        const bool inIt = engine && engine->connected() && joined && joined->id() == channel->id();
        if (!inIt) {
            previewVoice(anchor.data(), *channel);
            co_return;
        }
    }
    // The panel is switched before the selection starts, so the switch does not wait for the
    // channel to load. An anchor outside a panel host skips this step and the channel is still
    // selected.
    if (MobilePanelHost *panels = MobilePanelHost::maybeOf(anchor.data()))
        panels->showPanel(0);
    // The channel is copied into the action, which then does not depend on the local optional.
    const ActionFactory action = [state, selected = *channel]() -> QCoro::Task<> {
        co_await state->chat().selectChannel(selected);
    };
    co_await perform(anchor, context, action);
}

} // namespace plimor

#include "moc_mobile_server_directory.cpp"
