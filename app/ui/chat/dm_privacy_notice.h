#pragma once

#include <QString>
#include <QWidget>

#include <optional>

namespace plimor {

class PButton;
class PIcon;
class PlimorContext;

// What the notice under a closed direct conversation shows, read from the
// state as it is now.
struct DmPrivacySituation {
    // Why the user may not write here; none hides the notice.
    std::optional<QString> code;
    std::optional<QString> recipientId;
    // The relationship with the recipient: "friend", "incoming",
    // "outgoing", "blocked", or empty for none.
    QString relationship;
    bool restricted = false;
    bool canRequestFriend = false;

    bool offersFriendRequest() const;
    bool showsRequestSent() const;

    friend bool operator==(const DmPrivacySituation &, const DmPrivacySituation &) = default;
};

// Stands under a direct conversation that takes no messages from the user:
// why, the unsent text kept within reach, a friend request where that would
// open it, and a way to check again.
class DmPrivacyNotice : public QWidget {
    Q_OBJECT

public:
    DmPrivacyNotice(PlimorContext &context, QString unsentText, QWidget *parent = nullptr);

    const QString &unsentText() const { return _unsentText; }
    const DmPrivacySituation &situation() const { return _situation; }
    // The card while the notice shows, else null.
    QWidget *card() const { return _card; }
    PIcon *copyButton() const { return _copy; }
    PButton *friendRequestButton() const { return _friendRequest; }
    PButton *checkAgainButton() const { return _checkAgain; }

private:
    DmPrivacySituation read() const;
    void rebuild();
    void copyDraft();
    void requestFriend();
    void checkAgain();

    PlimorContext &_context;
    QString _unsentText;
    DmPrivacySituation _situation;
    QWidget *_card = nullptr;
    PIcon *_copy = nullptr;
    PButton *_friendRequest = nullptr;
    PButton *_checkAgain = nullptr;
};

} // namespace plimor
