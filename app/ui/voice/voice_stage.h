#pragma once

#include "core/json/json.h"
#include "core/models/channel.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <memory>
#include <optional>

class QLabel;
class QScrollArea;

namespace plimor {

class PlimorContext;
class PlimorState;
class PlimorTile;
class WrapLayout;

// An invitation onto the stage stays open this long.
inline constexpr qint64 stageInvitationSeconds = 300;

// Whether an invitation sent at `invitedAt` (ISO-8601 text) is still open at
// `now`: less than five minutes old, or ahead of this machine's clock (the
// server's clock may run ahead). Anything that does not parse is closed.
bool stageInvitationOpen(const Json &invitedAt, const QDateTime &now);

// The members of a stage split by role: speakers in list order, then the
// audience with the earliest request to speak first and those who never
// asked last.
struct StageRoster {
    QList<JsonMap> speakers;
    QList<JsonMap> audience;
};
StageRoster stageRoster(const JsonList &states);

// The card a stage channel shows: the speaker and audience counts, a hint
// for the user's own role, the actions open to the user now and, for
// moderators, the list that manages everybody's role. It keeps no stage data
// of its own: every action goes to the state, and the card redraws from the
// channel's voice states.
class VoiceStageControls : public QWidget {
    Q_OBJECT

public:
    VoiceStageControls(PlimorContext &context, Channel channel, QWidget *parent = nullptr);
    ~VoiceStageControls() override;

    const Channel &channel() const { return _channel; }
    // An action is under way; every action button is disabled meanwhile.
    bool busy() const { return _busy; }
    QLabel *hint() const { return _hint; }
    bool manageOpen() const { return _manageOpen; }
    void setManageOpen(bool open);

    // Runs one stage action; ignored while another one runs. `invitedAt`
    // goes with "accept" only, `userId` names another member.
    void act(QString action, std::optional<QString> invitedAt = std::nullopt,
             std::optional<QString> userId = std::nullopt);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    struct Shown;
    Shown derive() const;
    void refresh();
    void setBusy(bool busy);
    static QCoro::Task<> runStageAction(QPointer<VoiceStageControls> card, PlimorContext *plimor, PlimorState *hub,
                                        QString action, std::optional<QString> invitedAt,
                                        std::optional<QString> userId);

    PlimorContext &_context;
    Channel _channel;
    bool _busy = false;
    bool _manageOpen = false;
    QLabel *_counts;
    QLabel *_hint;
    QWidget *_actions;
    WrapLayout *_actionsLayout;
    QWidget *_manage;
    PlimorTile *_manageToggle;
    QWidget *_collapsedChevron;
    QWidget *_expandedChevron;
    QScrollArea *_manageScroll;
    QWidget *_manageRows;
    std::unique_ptr<Shown> _shown;
};

} // namespace plimor
