#pragma once

#include "core/json/json.h"
#include "core/models/channel.h"
#include "core/models/user.h"
#include "ui/kit/controls/p_icon.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <optional>

namespace plimor {

class PlimorContext;

// The largest group photo taken, in bytes.
inline constexpr qint64 chatGroupPhotoLimit = 8'388'608;

// The settings menu's actions for a group record, in menu order: an admin
// gets every action (removing the photo only while there is one), everyone
// else only leaving.
QStringList chatGroupActions(const JsonMap &group);
// Friends who are not in the group yet, in the relationship list's order.
QList<User> chatGroupAddCandidates(const JsonList &relationships, const JsonMap &group);
// Participants who may become admins: not admins yet, and not the user.
QList<User> chatGroupAdminCandidates(const JsonMap &group, const QString &selfId);
// The link that opens the group invite `code` in the product.
QString chatGroupInviteUrl(const QString &code);

// A picked group photo, read and cleaned off the event loop.
struct ChatGroupPhoto {
    QByteArray bytes;
    QString fileName;
    // Set, as the translation key of the refusal, when nothing may be sent.
    QString refusal;
};
// Reads at most one byte more than the limit, so that a file that grew
// after its size was checked is still refused, and removes the place,
// camera and comments from it. Runs on a worker thread.
QCoro::Task<ChatGroupPhoto> readChatGroupPhoto(QString path);

// The header's settings button of a group conversation: its menu adds
// people, makes admins, renames, sets or removes the photo, makes an invite
// link or leaves. A flow that outlives the user, the sign-in or the open
// group stops at its next step.
class ChatGroupSettings : public PIcon {
    Q_OBJECT

public:
    static constexpr char32_t glyph = 59721;

    ChatGroupSettings(PlimorContext &context, Channel group, QWidget *parent = nullptr);

    const Channel &group() const { return _group; }

private:
    static QCoro::Task<> _show(QPointer<ChatGroupSettings> button, PlimorContext *plimor);

    Channel _group;
};

} // namespace plimor
