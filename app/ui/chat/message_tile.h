#pragma once

#include "core/models/message.h"
#include "ui/kit/menus/context_region.h"

#include <QPointer>
#include <QRect>
#include <QWidget>

#include <functional>
#include <optional>

class QVBoxLayout;
class QVariantAnimation;

namespace plimor {

class PIcon;
class PlimorContext;
class PlimorMarkdown;

// Where a row stands and what it may offer (every flag off by default).
struct MessageTileOptions {
    // Continues the previous message's group: no avatar, no header, no
    // top gap.
    bool grouped = false;
    // Narrow placement beside a voice room: the smaller avatar column.
    bool compact = false;
    // Shown outside its conversation: direct messages hide their contents
    // in streamer mode.
    bool searchResult = false;
    // Fades in the first time the row is shown.
    bool animateEntrance = false;
    // May offer the thread action.
    bool threadControls = false;
    // The reply action; none offers no reply.
    std::function<void()> onReply;
};

// One message row, wherever messages are listed: the conversation, a thread,
// the pinned messages, the channel information page and search results. It
// shows the message as the service sent it and hands every change to the
// state; the list gives it a new record with setMessage, and the row keeps
// its hover and entrance state across that.
//
// A long list holds thousands of these, so a row answers heightForWidth
// before it is shown and makes its hover toolbar, menus and motions only the
// first time they are needed.
class MotionVeil;
class MessageTile : public QWidget {
    Q_OBJECT

public:
    using Options = MessageTileOptions;

    enum class Form {
        // A group membership or naming event: one centred line.
        systemLine,
        // A notice from the service, drawn as its card.
        notice,
        message,
    };

    static constexpr int topGap = 13;
    static constexpr int avatarColumn = 47;
    static constexpr int compactAvatarColumn = 38;

    MessageTile(PlimorContext &context, Message message, Options options = {}, QWidget *parent = nullptr);
    ~MessageTile() override;

    const Message &message() const { return _message; }
    const Options &options() const { return _options; }
    // A new record of the same message: the parts are built again, the
    // row's hover and entrance state stay.
    void setMessage(Message message);

    Form form() const { return _form; }
    // The contents are out of sight (streamer mode, a direct message in
    // search results).
    bool previewHidden() const { return _hidden; }
    bool mentioned() const { return _mentioned; }
    bool hovered() const { return _hovered; }
    int avatarColumnWidth() const;

    // The actions of this row in their plain order.
    QList<MenuAction> actions();
    // Opens the actions as a menu (desktop) or sheet, anchored at `anchor`
    // when given.
    void openActions(std::optional<QRect> anchor = std::nullopt);
    bool canOpenThread();
    QString threadAction() const;

    // The framed row (null for a system line and a notice card) and its
    // avatar column and body.
    QWidget *frame() const { return _frame; }
    QWidget *avatarColumnView() const { return _avatarColumn; }
    QWidget *body() const { return _body; }
    // Whether a row of `message` shows its text as Markdown (a message with
    // text that is neither a system line, a notice nor hidden).
    static bool showsText(const PlimorContext &context, const Message &message, bool searchResult = false);
    // The message's text: null for a message without text or a hidden one.
    PlimorMarkdown *markdown() const;
    // The hover toolbar: null until the pointer first comes over the row.
    QWidget *toolbar() const { return _toolbar; }
    // The row's motion: null until it first plays.
    // The cover that fades the row in and pulses a mention; only while one
    // of them runs.
    MotionVeil *motionVeil() const;
    bool pulseRunning() const;
    bool entranceRunning() const;
    bool entrancePlayed() const { return _entrancePlayed; }

    // The opacity of the mention pulse at `t` of its run (0 to 1).
    static qreal pulseOpacityAt(qreal t);

protected:
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void build();
    QWidget *buildSystemLine(const QString &text);
    QWidget *buildNotice(const QString &text, const JsonMap &notice);
    QWidget *buildMessage();
    QWidget *buildAvatarColumn(const User &author);
    QWidget *buildHeader(const User &author);
    QWidget *buildReplyPreview(const JsonMap &reply);
    QWidget *buildReactions();
    void addBlocks(QVBoxLayout *column);
    std::optional<JsonMap> memberOf(const QString &userId) const;
    void openProfile(QWidget *anchor);
    void react(QString emoji, bool remove);

    void setHovered(bool hovered);
    void ensureToolbar();
    void placeToolbar();
    void startMotion();
    void applyMotion();

    PlimorContext &_context;
    Message _message;
    Options _options;
    Form _form = Form::message;
    bool _hidden = false;
    bool _mentioned = false;
    bool _hovered = false;
    // Read from the input once, when the row is first built.
    const bool _animateEntrance;
    bool _entrancePlayed = false;
    bool _pulsed = false;

    QVBoxLayout *_outer;
    QPointer<QWidget> _content;
    QWidget *_frame = nullptr;
    QWidget *_avatarColumn = nullptr;
    QWidget *_body = nullptr;
    QPointer<PlimorMarkdown> _markdown;
    // The avatar and the name: a click on either opens the profile.
    QList<QWidget *> _profileOpeners;
    QWidget *_pressedOpener = nullptr;
    QPointer<QWidget> _toolbar;
    QPointer<MotionVeil> _veil;
    QVariantAnimation *_pulse = nullptr;
    QVariantAnimation *_entrance = nullptr;
};

} // namespace plimor
