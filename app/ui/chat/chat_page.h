#pragma once

#include <QList>
#include <QMetaType>
#include <QPointer>
#include <QWidget>

namespace plimor {

class ChatConversation;
class DesktopDmProfile;
class MemberList;
class PlimorContext;
class ThreadPane;

// What the chat page shows beside its conversation, for a given width.
struct ChatPageLayoutInputs {
    int width = 0;
    bool desktop = true;
    bool embedded = false;
    // An open thread of this channel, and whether a reply of it is focused.
    bool thread = false;
    bool threadFocused = false;
    QString channelType;
    bool guildOpen = false;
    bool membersOpen = true;
    bool dmProfileWanted = true;
    // The pane width the user last dragged to.
    int storedPaneWidth = 360;
};

struct ChatPageLayout {
    bool pane = false;
    // The pane fills the page and nothing else is shown.
    bool paneAlone = false;
    int paneWidth = 0;
    bool dmProfile = false;
    bool memberList = false;
    // The conversation is left less than 400 wide on the desktop.
    bool narrow = false;

    friend bool operator==(const ChatPageLayout &, const ChatPageLayout &) = default;
};

ChatPageLayout chatPageLayout(const ChatPageLayoutInputs &inputs);

// The conversation of the open channel, with its thread pane, member list
// or side profile where there is room for them.
class ChatPage : public QWidget {
    Q_OBJECT

public:
    static constexpr int dividerWidth = 6;
    static constexpr int minimumPaneWidth = 280;
    static constexpr int maximumDraggedPaneWidth = 520;

    ChatPage(PlimorContext &context, bool embedded, QWidget *parent = nullptr);

    bool embedded() const { return _embedded; }
    int storedPaneWidth() const { return _paneWidth; }
    const ChatPageLayout &layoutShown() const { return _shown; }
    // The stored width after dragging a pane shown `shown` wide by `dx` in a
    // page `width` wide: dragging left widens it, never past 520.
    static int draggedPaneWidth(int shown, int dx, int width);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void rebuild();
    ChatPageLayoutInputs inputs() const;
    QWidget *mainColumn(bool narrow);
    QWidget *missedCallBar();
    QWidget *divider();
    void dragPane(int dx);
    // Takes a conversation out of the window now and frees it after the
    // page's next frame.
    void retireAfterFrame(QWidget *widget);

    PlimorContext &_context;
    bool _embedded;
    int _paneWidth = 360;
    ChatPageLayout _shown;
    bool _built = false;
    QPointer<QWidget> _row;
    QPointer<ChatConversation> _conversation;
    QPointer<ThreadPane> _threadPane;
    QPointer<DesktopDmProfile> _dmProfile;
    // Follows the open server and channel itself: a rebuild keeps it.
    QPointer<MemberList> _memberList;
    // Conversations taken out of the window, freed once the page has drawn.
    QList<QPointer<QWidget>> _retired;
    // The focused reply the pane was opened at.
    QString _threadPaneFocus;
};

} // namespace plimor

Q_DECLARE_METATYPE(plimor::ChatPageLayoutInputs)
Q_DECLARE_METATYPE(plimor::ChatPageLayout)
