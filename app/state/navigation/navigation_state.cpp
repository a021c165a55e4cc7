#include "state/navigation/navigation_state.h"

#include "core/models/permissions.h"
#include "state/change_batcher.h"
#include "state/session/session_state.h"

using namespace Qt::StringLiterals;

namespace plimor {

namespace {

bool homePage(const QString &page)
{
    return page == u"home" || page == u"friends" || page == u"liveStudio" || page == u"liveDiscover";
}

bool allowedWhileGuardianLocked(const QString &page)
{
    return page == u"family" || page == u"help" || page == u"safety" || page == u"settings";
}

} // namespace

NavigationState::NavigationState(SessionState &session, ChangeBatcher &batcher) : _session(session), _batcher(batcher)
{}

bool NavigationState::restricted() const
{
    // Any one of the three closes both history directions, whatever the lists hold.
    return _session.standingOnly() || _session.sanction() || _session.guardianLocked();
}

void NavigationState::_recordLocation()
{
    _backHistory.append(here());
    // Trimming here is enough to bound both lists together: the forward list is emptied below, and
    // a later back or forward move takes one entry for each it adds.
    while (_backHistory.size() > historyLimit)
        _backHistory.removeFirst();
    _forwardHistory.clear();
}

bool NavigationState::unbuilt(const QString &key, bool section) const
{
    // An unset hook counts as built, so without hooks nothing is refused.
    const auto &refuses = section ? hooks.sectionUnbuilt : hooks.pageUnbuilt;
    if (!refuses || !refuses(key))
        return false;
    if (hooks.toldUnbuilt)
        hooks.toldUnbuilt();
    return true;
}

bool NavigationState::setSettingsSection(QString section)
{
    if (!section.isEmpty() && unbuilt(section, true))
        return false;
    _settingsSection = std::move(section);
    return true;
}

bool NavigationState::openSettings(const QString &section)
{
    if (!section.isEmpty() && unbuilt(section, true))
        return false;
    // The section is set after open(), because entering the settings from another page clears it.
    // open() returns nothing, so the page is read back to learn whether a gate refused.
    open(QStringLiteral("settings"));
    if (_page != u"settings")
        return false;
    _settingsSection = section;
    return true;
}

void NavigationState::open(const QString &page)
{
    // Before anything moves: the person stays where they were.
    if (page != _page && unbuilt(page, false))
        return;
    ++_navigationGeneration;
    // Recorded before the gates: a refused page still leaves a place to
    // come back to.
    if (page != _page)
        _recordLocation();
    if (_session.standingOnly() || _session.sanction())
        return;
    // These pages belong to no guild or channel, so the open ones are let go.
    if (homePage(page)) {
        if (hooks.closeThread)
            hooks.closeThread();
        _guild.reset();
        _channel.reset();
    }
    if (_session.guardianLocked() && !allowedWhileGuardianLocked(page))
        return;
    if (page == u"admin" && !(_session.user() && _session.user()->admin()))
        return;
    // Opening the settings while already there keeps the section and the search text; coming from
    // another page starts with both empty.
    if (page == u"settings" && _page != u"settings") {
        _settingsSection.clear();
        _settingsSearch.clear();
    }
    _page = page;
    _batcher.notifyListeners();
}

bool NavigationState::backToInvitationList() const
{
    return _page == u"invitations" && hooks.invitationOpened && hooks.invitationOpened();
}

bool NavigationState::canGoBack() const
{
    return !restricted() && (!_backHistory.isEmpty() || backToInvitationList());
}

bool NavigationState::canGoForward() const
{
    return !restricted() && !_forwardHistory.isEmpty();
}

void NavigationState::navigateBack()
{
    ++_navigationGeneration;
    if (!canGoBack())
        return;
    // An opened invitation counts as one step of its own: back returns to the list and leaves both
    // histories as they are.
    if (backToInvitationList()) {
        if (hooks.openSocialInvitations)
            hooks.openSocialInvitations();
        return;
    }
    while (!_backHistory.isEmpty()) {
        const HistoryEntry entry = _backHistory.takeLast();
        // A refused entry is dropped for good. With A, B and C in the list and C gone, back lands
        // on B and A remains.
        if (!_historyAllowed(entry))
            continue;
        _forwardHistory.append(here());
        _restoreHistory(entry);
        return;
    }
    // Reached when no entry passed. The list is now empty, so what canGoBack() answers may have
    // changed.
    _batcher.notifyListeners();
}

void NavigationState::navigateForward()
{
    ++_navigationGeneration;
    if (!canGoForward())
        return;
    while (!_forwardHistory.isEmpty()) {
        const HistoryEntry entry = _forwardHistory.takeLast();
        if (!_historyAllowed(entry))
            continue;
        _backHistory.append(here());
        _restoreHistory(entry);
        return;
    }
    _batcher.notifyListeners();
}

bool NavigationState::_historyAllowed(const HistoryEntry &entry) const
{
    const std::optional<User> &user = _session.user();
    if (!user || restricted())
        return false;
    if (entry.page == u"admin" && !user->staff())
        return false;
    std::optional<Guild> guild;
    if (entry.guild) {
        guild = hooks.findGuild ? hooks.findGuild(entry.guild->id()) : std::nullopt;
        if (!guild)
            return false;
    }
    if (!entry.channel)
        return true;
    std::optional<Channel> channel;
    if (guild) {
        for (const Channel &candidate : guild->channels()) {
            if (candidate.id() == entry.channel->id()) {
                channel = candidate;
                break;
            }
        }
    } else if (hooks.findDirectChannel) {
        // Without a guild in the entry the channel can be a direct one; if no lookup finds it, the
        // entry is refused.
        channel = hooks.findDirectChannel(entry.channel->id());
    }
    return channel && Permissions::accessible(*user, *channel);
}

void NavigationState::_restoreHistory(const HistoryEntry &entry)
{
    if (hooks.clearMessageContext)
        hooks.clearMessageContext();
    // An absent guild compares as an empty id, so going from a guild to a direct conversation also
    // fires guildChanged, with an empty optional.
    const QString previousGuildId = _guild ? _guild->id() : QString();
    _guild = entry.guild && hooks.findGuild ? hooks.findGuild(entry.guild->id()) : std::nullopt;
    _channel.reset();
    if (entry.channel) {
        if (_guild) {
            for (const Channel &candidate : _guild->channels()) {
                if (candidate.id() == entry.channel->id())
                    _channel = candidate;
            }
        } else if (!entry.guild && hooks.findDirectChannel) {
            _channel = hooks.findDirectChannel(entry.channel->id());
        }
    }
    // Set directly, since open() would record this move as a new step and clear the forward list.
    _page = entry.page;
    if ((_guild ? _guild->id() : QString()) != previousGuildId && hooks.guildChanged)
        hooks.guildChanged(_guild);
    _batcher.notifyListeners();
}

void NavigationState::clearSignedOut()
{
    ++_navigationGeneration;
    // The next account starts at home, not on the page (Settings, say) and
    // section the last one left open.
    _page = u"home"_s;
    _settingsSection = u"myAccount"_s;
    _guild.reset();
    _channel.reset();
    _backHistory.clear();
    _forwardHistory.clear();
}

} // namespace plimor
