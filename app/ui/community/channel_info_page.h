#pragma once

#include "core/json/json.h"
#include "core/models/message.h"

#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>

class QVBoxLayout;

namespace plimor {

class GuildMemberDirectory;
class PlimorContext;

// The tabs of the information page in the order they show; each key is also
// the translation key of its label.
const QStringList &channelInfoTabs();

// A member's presence as the page groups it: "online", "idle" or "dnd" from
// the user's latest presence record, anything else (none, "invisible")
// "offline".
QString channelMemberStatus(const JsonMap &presences, const QString &userId);

struct ChannelMemberGroup {
    QString status;
    JsonList members;
};
// The member records by presence in the order online, idle, do not disturb,
// offline, each in member-list order; empty groups are left out.
QList<ChannelMemberGroup> channelMemberGroups(const JsonList &members, const JsonMap &presences);

// Every http and https link written in the messages, in order, each text once.
QStringList channelLinks(const QList<Message> &messages);
// A picture or a video by its type or, whatever the type says, by a picture
// file name.
bool isMediaAttachment(const JsonMap &attachment);
// The attachments of the messages in order, the media or the other files.
QList<JsonMap> channelAttachments(const QList<Message> &messages, bool media);

// The text of a tab with nothing in it.
class InfoEmpty : public QWidget {
    Q_OBJECT

public:
    InfoEmpty(PlimorContext &context, QString key, QWidget *parent = nullptr);

    const QString &key() const { return _key; }

private:
    QString _key;
};

// The open server's member directory; without a server, the state's members
// by presence, regrouped on every member or presence change without a
// request.
class ChannelMembers : public QWidget {
    Q_OBJECT

public:
    explicit ChannelMembers(PlimorContext &context, QWidget *parent = nullptr);

    // The group statuses as last shown, in order (none with a server open).
    QStringList groups() const { return _groups; }
    // The directory shown while a server is open.
    GuildMemberDirectory *directory() const;

private:
    void rebuild();

    PlimorContext &_context;
    QVBoxLayout *_column;
    QPointer<QWidget> _body;
    QPointer<GuildMemberDirectory> _directory;
    QString _directoryGuildId;
    QStringList _groups;
};

// The media grid, the file list or the link list of what the open channel
// has loaded; it asks the service for nothing.
class ChannelAttachments : public QWidget {
    Q_OBJECT

public:
    ChannelAttachments(PlimorContext &context, QString tab, QWidget *parent = nullptr);

    const QString &tab() const { return _tab; }
    // The links or the attachments as last shown.
    const QStringList &links() const { return _links; }
    const QList<JsonMap> &attachments() const { return _attachments; }

private:
    void rebuild();
    QWidget *buildLinks();
    QWidget *buildGrid();
    QWidget *buildFiles();

    PlimorContext &_context;
    QString _tab;
    QVBoxLayout *_column;
    QPointer<QWidget> _body;
    QStringList _links;
    QList<JsonMap> _attachments;
};

// What the open channel holds besides its conversation: members, media,
// pins, topics, links and files, under a header with the channel's actions.
// The selected tab stays while the open channel changes.
class ChannelInfoPage : public QWidget {
    Q_OBJECT

public:
    using Back = std::function<void()>;

    explicit ChannelInfoPage(PlimorContext &context, std::optional<Back> back = std::nullopt,
                             QWidget *parent = nullptr);

    const QString &tab() const { return _tab; }
    void selectTab(const QString &tab);
    // Raised by every load and every change of what the page shows, so that
    // a reply for an earlier channel or tab is dropped.
    quint64 generation() const { return _generation; }

private:
    struct Shown {
        QString channelId;
        qint64 guilds = 0;
        qint64 members = 0;
        qint64 messages = 0;
        qint64 language = 0;
        bool operator==(const Shown &) const = default;
    };
    Shown shown() const;
    void rebuild();
    void rebuildBody();
    QWidget *buildChrome();
    QWidget *buildTabs();
    QWidget *buildPins(const QString &channelId);
    void goBack();

    PlimorContext &_context;
    std::optional<Back> _back;
    QString _tab;
    quint64 _generation = 0;
    QString _bodyChannel;
    QString _bodyTab;
    qint64 _bodyLanguage = -1;
    QVBoxLayout *_column;
    QPointer<QWidget> _chrome;
    QPointer<QWidget> _body;
};

} // namespace plimor
