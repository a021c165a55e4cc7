#pragma once

// The double's in-memory data: everything its routes read and change. One
// struct, so a test can seed a scenario and inspect the outcome in one place.
//
// Records are `JsonMap`s shaped as the service sends them, held by handle:
// a test that keeps the map a helper gave it sees every later change, and a
// change it makes is what the next request reads. Lists keep their order of
// creation; lookups are linear, which is plenty for a test's few records.

#include "core/async/clock.h"
#include "core/json/json.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

namespace plimor::test {

// An account that can sign in with an e-mail and a password.
struct FakeAccount {
    QString userId;
    QString password;
    // Sign-in asks for a second factor (`FakeRecords::mfaCode`).
    bool mfa = false;
    // False while the e-mail is still to be confirmed; such an account
    // cannot log in.
    bool verified = true;
    // Suspended until then: a login is refused with "account_suspended".
    QDateTime suspendedUntil;
    // Wrong second-factor codes in a row, and the end of the lock they cause
    // (milliseconds on the service's clock, 0 for none).
    int failedMfaCodes = 0;
    qint64 mfaLockedUntilMs = 0;
    // A password reset was asked for and not used yet.
    bool resetRequested = false;
};

// An access token the service issued and still honours.
struct FakeAccessToken {
    QString userId;
    // The sign-in it belongs to; empty for a token issued on its own.
    QString family;
    // Its "exp", in seconds since the epoch on the service's clock.
    qint64 expiresAt = 0;
};

// What `FakeRecords::seedAccount` made, by role, so a test can address it.
struct FakeSeededAccount {
    QString userId;
    // A friend who shares both guilds and a direct conversation.
    QString friendId;
    // A member of the first guild only, neither friend nor in a DM.
    QString memberId;
    // Someone who sent a friend request that is still open.
    QString requesterId;
    // The user's own guild and the friend's.
    QStringList guildIds;
    // Per guild: its "general" text channel first, then the others.
    QHash<QString, QStringList> channelIds;
    // The text channel with unread messages and a mention, and one read to
    // its end.
    QString unreadChannelId;
    QString readChannelId;
    // The direct conversation with the friend (unread).
    QString dmId;
};

// A desktop's QR sign-in request, waiting for a signed-in device.
struct FakeQrRequest {
    QString secret;
    QString key;
    QString code;
    qint64 expiresAtMs = 0;
    // The approving device must send the user's second factor.
    bool mfaRequired = false;
    // The user whose device approved it; empty while it waits.
    QString approvedBy;
};

struct FakeRecords {
    // Account records by user id, as the service sends them.
    QHash<QString, JsonMap> users;
    // Refresh token to the user it renews; a renewal replaces the token.
    QHash<QString, QString> refreshTokens;
    // Access tokens still accepted.
    QHash<QString, FakeAccessToken> accessTokens;
    // Refresh token to its session family, which survives renewals.
    QHash<QString, QString> sessionFamilies;
    // Sessions limited to their standing and appeals, by session family.
    QSet<QString> standingOnlyFamilies;
    // Each user's moderation record, as GET "/users/@me/standing" gives it;
    // a user without one is in good standing.
    QHash<QString, JsonMap> standings;
    // The public files of the product's web site, served as they are stored;
    // a file left absent answers 404.
    Json appInformation; // "/app/info.json"
    Json storeMetadata;  // "/app/lojas.json"
    // By platform: "/download/<platform>/manifest.json".
    QHash<QString, Json> downloadManifests;
    // The linked-account providers GET "/connections/providers" lists
    // ({"id", "status"}); absent gives the service's usual list.
    Json connectionProviders;
    // QR sign-in requests by id.
    QHash<QString, FakeQrRequest> qrRequests;
    // The maker's remote content on the web host: the what's-new feed
    // ("/novidades.json"), its pictures ("/assets/novidades/<name>") and the
    // brands feed ("/marcas.json"); an absent feed answers 404.
    Json newsFeed;
    QHash<QString, QByteArray> newsPictures;
    Json brandsFeed;
    // Makes every issued token unique.
    int tokenSerial = 0;

    // Sign-in accounts by e-mail, trimmed and in lower case.
    QHash<QString, FakeAccount> accounts;
    // New accounts must confirm their e-mail before a session is given.
    bool verifyNewAccounts = false;
    // New accounts sign in with a second factor.
    bool mfaForNewAccounts = false;
    // Tickets handed out with a pending verification or a two-factor
    // challenge, to the e-mail of their account.
    QHash<QString, QString> verificationTickets;
    QHash<QString, QString> mfaTickets;
    // The codes the service "sends" by e-mail or expects from the
    // authenticator app.
    QString emailCode = QStringLiteral("482915");
    QString mfaCode = QStringLiteral("731604");
    QString resetCode = QStringLiteral("264093");
    // Wrong two-factor codes allowed before the lock, and its length.
    int mfaAttemptLimit = 5;
    qint64 mfaLockSeconds = 900;
    // Makes every new user id unique.
    int userSerial = 0;

    // ---- the account's world

    // Guild records without their channels: routes add the channels the
    // viewer may see on the way out.
    QList<JsonMap> guilds;
    // Guild channels (with "guild_id") and conversations ("type" "dm" or
    // "group_dm", with "recipients" holding every participant's record).
    QList<JsonMap> channels;
    // Per channel id, in id order, which is the order of their times;
    // thread replies carry "thread_root_id".
    QHash<QString, QList<JsonMap>> messages;
    // "message id/emoji" to the users who reacted with it.
    QHash<QString, QSet<QString>> reactions;
    // Per user: favourite message ids, and reminders as they were asked for.
    QHash<QString, QSet<QString>> favorites;
    QHash<QString, QList<JsonMap>> reminders;
    // Typing-style reports and resets as {"path", "body"}.
    QList<JsonMap> typingStyleRequests;
    // Per guild id: {"guild_id", "user", "nick", "roles", "joined_at"}.
    QHash<QString, QList<JsonMap>> members;
    // Per user id: {"id", "type", "user"} with "type" one of "friend",
    // "incoming", "outgoing", "blocked".
    QHash<QString, QList<JsonMap>> relationships;
    // Reports as they were filed: {"reporter", "body"}.
    QList<JsonMap> reports;
    // Per user id: the ids of the people that user follows, oldest first.
    QHash<QString, QStringList> follows;
    // Per user id, per channel id: {"channel_id", "last_read_id",
    // "mention_count"}.
    QHash<QString, QHash<QString, JsonMap>> readStates;
    // Per user id: the server-side settings record.
    QHash<QString, JsonMap> settings;
    // Per user id: the last presence as the gateway sends it ({"user_id",
    // "status", ...}); READY hands every one but the viewer's own.
    QHash<QString, JsonMap> presences;
    // Per teen's user id: the family state ({"as_teen": {"status", ...}}),
    // the guardian's controls ({"live_allowed", "notifications_allowed"}),
    // and the family requests ({"id", "kind", "status"}) waiting for them.
    QHash<QString, JsonMap> families;
    QHash<QString, JsonMap> guardianControls;
    QHash<QString, QList<JsonMap>> familyRequests;
    // Per user id: the server rail {"revision", "items"}.
    QHash<QString, JsonMap> guildRails;
    // Per voice channel id: who is in it.
    QHash<QString, QList<JsonMap>> voiceStates;
    // Broadcasts on air: {"user_id", "live", "live_id", ...}.
    QList<JsonMap> lives;
    // Per user id: the social invitations addressed to them.
    QHash<QString, QList<JsonMap>> socialInvitations;
    // Per guild id: its scheduled events.
    QHash<QString, QList<JsonMap>> guildEvents;
    // Per guild id: its onboarding questionnaire ({"enabled", "questions"});
    // per guild and user id: the answers given (question id to option ids).
    QHash<QString, JsonMap> onboarding;
    QHash<QString, QHash<QString, JsonMap>> onboardingAnswers;
    // Per poll message id and user id: the option indexes voted for.
    QHash<QString, QHash<QString, QList<qint64>>> pollVotes;
    // Per announcement message id: who has read it.
    QHash<QString, QSet<QString>> announcementReads;
    // Per language: the help centre's articles.
    QHash<QString, QList<JsonMap>> helpArticles;
    // Per library kind ("gifs", "stickers", ...): its items ({"id", "title", ...}).
    QHash<QString, QList<JsonMap>> libraryItems;
    // Per user id: the library items marked as favourites.
    QHash<QString, QSet<QString>> libraryFavorites;
    // Per guild id: its soundboard sounds ({"id", "name", "emoji", "status"}).
    QHash<QString, QList<JsonMap>> sounds;
    // The catalogue's popular section; empty: the first server's sounds.
    JsonList popularSounds;
    // Per user id: when (the clock's elapsed ms) they last played a sound.
    QHash<QString, qint64> lastSoundPlay;
    // How long a user waits between two sounds; a journey on a slow build
    // gives its clicks the build's time.
    qint64 soundCooldownMs = 3000;
    // Per guild id: its custom emojis {"id", "name"}.
    QHash<QString, QList<JsonMap>> emojis;
    // Per user id and inbox tab: the entries the inbox lists.
    QHash<QString, QHash<QString, JsonList>> inboxTabs;
    // Per user id: the messages a search finds, in the order it gives them;
    // a user in `searchWithoutTotal` gets pages without "total". A user in
    // `searchStored` is answered from the stored messages instead: those of
    // the channels they may read, in the asked server, channel and author,
    // holding the query's q, newest first.
    QHash<QString, QList<JsonMap>> searchMessages;
    QSet<QString> searchWithoutTotal;
    QSet<QString> searchStored;
    // Per teen id: the week's activity; per link code: the teen it links
    // (codes in `familyCodesToVerify` ask the guardian to verify first);
    // every controls record PUT, whole, in arrival order.
    QHash<QString, JsonMap> familyActivity;
    QHash<QString, QString> familyLinkCodes;
    QSet<QString> familyCodesToVerify;
    QList<JsonMap> familyControlsPuts;
    // Per user id: the support tickets; per ticket id: its messages.
    QHash<QString, QList<JsonMap>> helpTickets;
    QHash<QString, QList<JsonMap>> ticketMessages;
    // Invite code to the guild it joins; group-invite token to the
    // conversation it adds the user to.
    QHash<QString, QString> invites;
    QHash<QString, QString> groupInvites;
    // Invite code to what the server lists of it ({"code", "guild_id",
    // "inviter_id", "uses", "max_uses", "expires_at", "revoked", "label"});
    // a code in `invites` without one is an unlimited invite.
    QHash<QString, JsonMap> inviteDetails;
    // Invite code to the user ids it was sent to straight, in order.
    QHash<QString, JsonList> sentInvites;
    // Per guild id: its audit entries, oldest first ({"id", "action",
    // "user_id", "target_id", "changes", "created_at"}).
    QHash<QString, QList<JsonMap>> auditLog;
    // Uploaded pictures held for review instead of approved, by the file
    // name they were sent under, without its extension.
    QSet<QString> heldUploads;
    // User id to server or channel id to the notification settings they
    // saved; a "mute_for" is kept as the service would, as "muted_until" and
    // "muted_forever".
    QHash<QString, QHash<QString, JsonMap>> notificationSettings;
    JsonMap &applyNotificationSettings(const QString &userId, const QString &scopeId, const JsonMap &body);
    // Per guild id: its auto-moderation settings as last saved, and its bans
    // by user id ({"reason", "delete_days"}).
    QHash<QString, JsonMap> automod;
    QHash<QString, QHash<QString, JsonMap>> bans;
    // Guilds anyone may join from discovery.
    QSet<QString> discoverable;
    // The home's feed and pulse as a test sets them; without one the double
    // makes them from the user's servers, friends and discovery.
    std::optional<JsonMap> homeFeed;
    std::optional<JsonMap> homePulse;
    // What the client sent: the feed's locales, its events and its reports.
    QStringList homeFeedLocales;
    QList<JsonMap> homeFeedEvents;
    QList<JsonMap> homeFeedReports;
    // Makes every record id unique and rising, as the service's ids are;
    // a message's rises with its time instead (`messageIdAt`).
    qint64 idSerial = 0;
    QSet<qint64> messageIdsTaken;
    // Times given to new records; the service's clock.
    Clock *clock = nullptr;

    // A new id above every earlier one, with as many digits as the
    // service's, so that text order and numeric order agree.
    QString nextId();
    // A message's id: it rises with the message's time, as the service's
    // do, so that a message seeded in the past sorts before later ones.
    QString messageIdAt(const QDateTime &time);
    QDateTime now() const;
    static QString timestamp(const QDateTime &time);

    // ---- lookups (null handles, `isEmpty()`, when unknown)
    JsonMap user(const QString &id) const { return users.value(id); }
    // The user as other people are sent them: the record without what only
    // the account itself sees (the e-mail address, the phone number).
    JsonMap publicUser(const QString &id) const;
    JsonMap guild(const QString &id) const;
    JsonMap channel(const QString &id) const;
    JsonMap message(const QString &channelId, const QString &id) const;
    JsonMap member(const QString &guildId, const QString &userId) const;
    bool isMember(const QString &guildId, const QString &userId) const { return !member(guildId, userId).isEmpty(); }
    // Whether a member holds every one of `bits` in the server: its owner
    // and an administrator always do.
    bool memberCan(const QString &guildId, const QString &userId, qint64 bits) const;
    // Why an invite can no longer be used ("invite_revoked",
    // "invite_expired", "invite_maxed"), or none.
    std::optional<QString> inviteRefusal(const QString &code) const;
    bool isConversation(const JsonMap &channel) const;
    // The users who see a channel: the guild's members, or the
    // conversation's participants.
    QStringList viewersOf(const QString &channelId) const;
    bool canSee(const QString &userId, const QString &channelId) const;
    // The guilds a user belongs to, in creation order.
    QList<JsonMap> guildsOf(const QString &userId) const;
    // The channels of a guild, in creation order.
    QList<JsonMap> channelsOf(const QString &guildId) const;
    // A user's conversations, newest message first.
    QList<JsonMap> conversationsOf(const QString &userId) const;

    // ---- what a viewer is sent: copies with the viewer's read state
    JsonMap channelFor(const QString &userId, const JsonMap &channel) const;
    // A message with its poll as the viewer sees it: counts from the votes
    // and their own choice in "me" (none for an empty `userId`).
    JsonMap messageFor(const JsonMap &message, const QString &userId) const;
    // The poll as everyone sees it, without anyone's own choice.
    JsonMap sharedPoll(const JsonMap &message) const;
    JsonMap pollFor(const JsonMap &message, const QString &userId) const;
    // The guild with its "channels".
    JsonMap guildFor(const QString &userId, const JsonMap &guild) const;
    // READY's "read_states" and the unread summary of a user.
    JsonList readStatesOf(const QString &userId) const;
    JsonMap unreadSummaryOf(const QString &userId) const;

    // ---- building a world
    // A user record ("id", "username", "display_name", "age_group" adult);
    // an existing one is returned as it is.
    JsonMap addUser(const QString &id, const QString &username = {});
    // A guild owned by `ownerId`, who becomes its first member.
    JsonMap addGuild(const QString &name, const QString &ownerId);
    void addMember(const QString &guildId, const QString &userId);
    // An entry of the guild's audit log, made now.
    JsonMap addAudit(const QString &guildId, const QString &userId, const QString &action, const QString &targetId = {},
                     const JsonMap &changes = {});
    JsonMap addChannel(const QString &guildId, const QString &name, const QString &type = QStringLiteral("text"));
    // A direct conversation between the users ("group_dm" for more than
    // two).
    JsonMap addConversation(const QStringList &userIds);
    // A message by `authorId`, created now or at `at`, placed among the
    // channel's by its time; "<@id>" in the content mentions that user.
    // Moves the channel's "last_message_id" when it is the newest.
    JsonMap addMessage(const QString &channelId, const QString &authorId, const QString &content,
                       std::optional<QDateTime> at = std::nullopt, const QString &threadRootId = {});
    // Both directions of a friendship, or an open request from `fromId`.
    void addFriendship(const QString &a, const QString &b);
    void addFriendRequest(const QString &fromId, const QString &toId);
    // Where `userId` has read a channel up to; the mentions still unseen.
    JsonMap setReadState(const QString &userId, const QString &channelId, const QString &lastReadId,
                         qint64 mentionCount = 0);
    // The settings record, created with the service's defaults on first
    // use.
    JsonMap settingsOf(const QString &userId);

    // A realistic account in one call: two guilds with text and voice
    // channels and a conversation of messages each, a friend with a direct
    // conversation, another member, an open friend request, read states
    // that leave one channel and the conversation unread, and a settings
    // record.
    FakeSeededAccount seedAccount(const QString &userId = QStringLiteral("1001"));
};

} // namespace plimor::test
