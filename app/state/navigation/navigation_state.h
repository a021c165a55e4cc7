#pragma once

#include "core/models/channel.h"
#include "core/models/guild.h"

#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace plimor {

class ChangeBatcher;
class SessionState;

// Where the user is: the main page, the open server and channel, and the
// back and forward history of places. Deep links come with their own
// operations.
class NavigationState {
public:
    // One place in the history, with the records as they were; restoring
    // looks the current ones up again by id.
    struct HistoryEntry {
        std::optional<Channel> channel;
        std::optional<Guild> guild;
        QString page;
    };

    // What the higher areas know: the servers and direct conversations the
    // user has now, what opening another server sets off, and the
    // invitations page's own way back.
    struct Hooks {
        std::function<std::optional<Guild>(const QString &guildId)> findGuild;
        std::function<std::optional<Channel>(const QString &channelId)> findDirectChannel;
        // The open server changed by a history move: its members reload.
        std::function<void(const std::optional<Guild> &guild)> guildChanged;
        // A home page closes the thread pane.
        std::function<void()> closeThread;
        // A history move closes the window around a message; the thread
        // pane stays with its channel.
        std::function<void()> clearMessageContext;
        // One invitation is open on the invitations page: back shows the
        // list.
        std::function<bool()> invitationOpened;
        std::function<void()> openSocialInvitations;
        // Pages and settings sections whose screens this build does not have
        // yet (the frame knows which): an entry to one is told so and leaves
        // the place as it was.
        std::function<bool(const QString &page)> pageUnbuilt;
        std::function<bool(const QString &section)> sectionUnbuilt;
        std::function<void()> toldUnbuilt;
    };

    // Back and forward together never hold more places than this.
    static constexpr int historyLimit = 50;

    NavigationState(SessionState &session, ChangeBatcher &batcher);

    Hooks hooks;

    const QString &page() const { return _page; }
    void setPage(QString page) { _page = std::move(page); }
    const QString &settingsSection() const { return _settingsSection; }
    // False, and the section kept, for a section whose screen is not built.
    bool setSettingsSection(QString section);
    // Settings at `section`, or nothing at all when either is refused.
    bool openSettings(const QString &section);
    // What the settings search holds for this visit of the settings: the
    // page shows it in whichever form the window's width gives it.
    const QString &settingsSearch() const { return _settingsSearch; }
    void setSettingsSearch(QString text) { _settingsSearch = std::move(text); }

    const std::optional<Guild> &guild() const { return _guild; }
    void setGuild(std::optional<Guild> guild) { _guild = std::move(guild); }
    const std::optional<Channel> &channel() const { return _channel; }
    void setChannel(std::optional<Channel> channel) { _channel = std::move(channel); }

    // Whether the members side panel of channels other than direct
    // conversations shows; the channel header toggles it.
    bool membersOpen() const { return _membersOpen; }
    void setMembersOpen(bool open) { _membersOpen = open; }

    qint64 navigationGeneration() const { return _navigationGeneration; }
    void bumpNavigationGeneration() { ++_navigationGeneration; }
    const QList<HistoryEntry> &backHistory() const { return _backHistory; }
    const QList<HistoryEntry> &forwardHistory() const { return _forwardHistory; }

    // Switches the main page, through the gates of a restricted session,
    // the guardian lock and the admin page.
    void open(const QString &page);
    bool canGoBack() const;
    bool canGoForward() const;
    void navigateBack();
    void navigateForward();
    bool _historyAllowed(const HistoryEntry &entry) const;
    void _restoreHistory(const HistoryEntry &entry);
    void _recordLocation();
    // Sign-out: no history, no open place.
    void clearSignedOut();

private:
    bool restricted() const;
    bool backToInvitationList() const;
    // Tells the frame and answers true for a key whose screen is not built.
    bool unbuilt(const QString &key, bool section) const;
    HistoryEntry here() const { return HistoryEntry{_channel, _guild, _page}; }

    SessionState &_session;
    ChangeBatcher &_batcher;
    QString _page = QStringLiteral("chat");
    QString _settingsSection = QStringLiteral("myAccount");
    QString _settingsSearch;
    std::optional<Guild> _guild;
    std::optional<Channel> _channel;
    bool _membersOpen = true;
    qint64 _navigationGeneration = 0;
    QList<HistoryEntry> _backHistory;
    QList<HistoryEntry> _forwardHistory;
};

} // namespace plimor
