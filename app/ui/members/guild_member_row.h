#pragma once

#include "core/json/json.h"
#include "core/models/user.h"

#include <QColor>
#include <QStringList>
#include <QWidget>

#include <optional>

namespace plimor {

class ElidedLine;
class PersonRegion;
class PlimorContext;
class PlimorState;

// The open server's roles the member holds, "@everyone" left out, highest
// "position" first (a missing position counts as 0).
QList<JsonMap> memberRoles(const JsonMap &guild, const JsonMap &member);

// A role's "color": an integer, or hexadecimal digits after an optional
// "#". None for 0, for anything unreadable and for a missing colour.
std::optional<QColor> roleColour(const Json &colour);

// The nick when it holds more than spaces, else the user's name.
QString memberShownName(const JsonMap &member);

// The status the viewer chose ("online" unless set): the service sends
// nobody their own presence, so this stands for the viewer in member lists.
QString viewerStatus(PlimorState &state);

// The state's presence record of the user (empty when there is none); the
// viewer's carries their chosen status.
JsonMap memberPresence(PlimorState &state, const QString &userId);

// The activity's name, else the presence's status line (when it has one),
// else the user's own; trimmed, empty when there is none.
QString memberSecondLine(const JsonMap &member, const JsonMap &presence);

// The mark after the name, as the translation key it is announced by:
// "tagBot", "tagApp", "owner", "gameMaster", "staffBadge" or none.
QString memberMarkKey(const User &user, const QString &guildOwnerId, bool gameMaster);

// The row's tooltip lines: the name and handle, the person's distinctions
// and the role names, each once.
QStringList memberTooltipLines(PlimorContext &context, const JsonMap &member, const JsonMap &guild, bool gameMaster);

// One member of the open server: avatar with presence, the name in the
// colour of the highest role, marks and badges, and the activity or status
// line. A tap opens the profile; a right click or long press the actions.
class GuildMemberRow : public QWidget {
    Q_OBJECT

public:
    static constexpr int height = 44;
    static constexpr qreal avatarSize = 32;

    GuildMemberRow(PlimorContext &context, JsonMap member, QWidget *parent = nullptr);

    const JsonMap &member() const { return _member; }
    const User &user() const { return _user; }
    ElidedLine *nameLine() const { return _name; }
    // Null when the line is left out.
    ElidedLine *secondLine() const { return _second; }
    // The translation key of the mark shown, empty for none.
    const QString &markKey() const { return _markKey; }
    PersonRegion *region() const { return _region; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    void openProfile();

private:
    void rebuild();

    PlimorContext &_context;
    JsonMap _member;
    User _user;
    QWidget *_body = nullptr;
    PersonRegion *_region = nullptr;
    ElidedLine *_name = nullptr;
    ElidedLine *_second = nullptr;
    QString _markKey;
};

} // namespace plimor
