/*
 * Sorts a tapped link by scheme and host, trying the cases in order: reveal spoilers, open a
 * member's profile, open an outside address, and last hand the link to the state's link handling.
 * The spoiler case comes before the state is asked for, so it works without one. The other cases
 * hand their work to runInBackground() under a name that says where it came from.
 */
#include "ui/chat/markdown/markdown_activate.h"

#include "core/async/async.h"
#include "core/json/readers.h"
#include "core/models/user.h"
#include "core/rules/links.h"
#include "state/navigation/deep_links.h"
#include "state/plimor_state.h"
#include "state/servers/guilds_state.h"
#include "state/settings/settings_state.h"
#include "ui/kit/controls/action_runner.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/people/show_profile.h"

#include <QUrl>

namespace plimor {

using namespace Qt::StringLiterals;

void activateMarkdownLink(QWidget *view, PlimorContext &context, const QString &target, std::optional<QRectF> anchor,
                          const std::function<void()> &revealSpoilers)
{
    if (target.isEmpty())
        return;
    const QUrl url(target, QUrl::StrictMode);
    // A target that strict parsing refuses gets an empty scheme and host, so it matches neither
    // the spoiler nor the profile case.
    const QString scheme = url.isValid() ? url.scheme() : QString();
    const QString host = url.isValid() ? url.host() : QString();
    if (host == u"spoiler") {
        if (revealSpoilers)
            revealSpoilers();
        return;
    }
    PlimorState *state = context.app();
    if (!state)
        return;
    if (scheme == appScheme && host == u"profile") {
        const QStringList segments = url.path().split(u'/', Qt::SkipEmptyParts);
        if (segments.isEmpty())
            return;
        // The first path segment is the user id. The first member entry with that id is used, and
        // further segments are ignored.
        for (const Json &entry : state->guilds().members()) {
            const JsonMap member = object(entry);
            const User user(object(member[u"user"]));
            if (user.id() != segments.first())
                continue;
            ProfileOpening opening;
            opening.anchor = anchor;
            opening.member = member;
            runInBackground(showProfile(view, &context, user, opening), u"profile from a message"_s);
            return;
        }
        return;
    }
    // A web address that parses as a message link is kept for the link handling below.
    if (scheme != appScheme && !parseMessageLink(target)) {
        runInBackground(
            perform(view, &context,
                    [state, target]() -> QCoro::Task<> { co_await state->settings().openExternal(target); }),
            u"message link"_s);
        return;
    }
    runInBackground(
        perform(view, &context,
                [state, target]() -> QCoro::Task<> { co_await state->links().handleLink(target, LinkSource::text); }),
        u"message link"_s);
}

} // namespace plimor
