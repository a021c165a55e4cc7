#include "ui/chat/chat_conversation.h"

#include "core/models/channel.h"
#include "core/models/user.h"
#include "data/http/http_api.h"
#include "state/chat/chat_state.h"
#include "state/navigation/navigation_state.h"
#include "state/plimor_state.h"
#include "state/session/session_state.h"
#include "state/state_services.h"
#include "ui/chat/chat_history.h"
#include "ui/chat/composer.h"
#include "ui/chat/composer_attachments.h"
#include "ui/chat/conversation_selection.h"
#include "ui/design/plimor_context.h"
#include "ui/kit/action_runner.h"
#include "ui/kit/app_lifecycle.h"
#include "ui/menus/anchored_menus.h"
#include "ui/shell/mobile_panels.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QMimeData>
#include <QPainter>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace plimor {

namespace {

constexpr int conversationDropBorder = 2;

// The frame that shows where dropped files go; the rows and the composer
// fill the conversation, so the frame lies over them and lets every press
// through.
class ConversationDropFrame : public QWidget {
public:
    ConversationDropFrame(PlimorContext &context, QWidget *parent) : QWidget(parent), _context(context)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        hide();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setPen(QPen(_context.colors().secondary, conversationDropBorder));
        painter.setBrush(Qt::NoBrush);
        const qreal inset = conversationDropBorder / 2.0;
        painter.drawRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset));
    }

private:
    PlimorContext &_context;
};

} // namespace

RecordingOwner RecordingOwner::current(PlimorState &state)
{
    RecordingOwner owner;
    if (const std::optional<User> &user = state.session().user())
        owner.userId = user->id();
    if (const std::optional<Channel> &channel = state.navigation().channel())
        owner.channelId = channel->id();
    owner.accessToken = state.services().rest().accessToken().value_or(QString());
    return owner;
}

QString ChatConversation::keyOf(PlimorState *state)
{
    if (!state)
        return {};
    const std::optional<User> &user = state->session().user();
    const std::optional<Channel> &channel = state->navigation().channel();
    return (user ? user->id() : QString()) + u'\n' + QString::number(state->chat().textDrafts().generation()) + u'\n' +
           (channel ? channel->id() : QString());
}

ChatConversation::ChatConversation(PlimorContext &context, bool embedded, bool narrow, QWidget *parent)
    : QWidget(parent),
      _context(context),
      _key(keyOf(context.app())),
      _embedded(embedded),
      _narrow(narrow)
{
    setObjectName(u"chat-conversation"_s);
    setAcceptDrops(true);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    _history = new ChatHistory(context, embedded);
    _selection = new ConversationSelection(context, _history, this);
    // Horizontal drags over the messages move the phone layout's panels.
    column->addWidget(new MobilePanelSwipe(context, _history), 1);

    // The composer takes its draft keys now: they stay this conversation's.
    _composer = new Composer(context, ComposerPlacement{embedded, narrow});
    column->addWidget(_composer);
    _dropFrame = new ConversationDropFrame(context, this);

    QPointer<Composer> composer = _composer;
    _history->onReply = [composer](const Message &message) {
        if (composer)
            composer->setReplyTo(message);
    };
    connect(_composer, &Composer::messageSent, _history, &ChatHistory::showNewest);
    QPointer<ChatConversation> self(this);
    _composer->attachments().recordingBusy = [self] { return self && self->recording(); };

    context.watch(
        this,
        [this] {
            PlimorState *state = _context.app();
            return state && _recordingOwner ? RecordingOwner::current(*state) : RecordingOwner{};
        },
        [this] { checkRecordingOwner(); });
    connect(&AppLifecycle::application(), &AppLifecycle::stateChanged, this, [this](Qt::ApplicationState state) {
        // A recording never runs on behind a hidden or suspended window.
        if (!AppLifecycle::active(state))
            cancelRecording();
    });
}

ChatConversation::~ChatConversation()
{
    cancelRecording();
}

void ChatConversation::setNarrow(bool narrow)
{
    if (narrow == _narrow)
        return;
    _narrow = narrow;
    _composer->setPlacement(ComposerPlacement{_embedded, narrow});
}

void ChatConversation::beginRecording()
{
    if (PlimorState *state = _context.app())
        _recordingOwner = RecordingOwner::current(*state);
}

void ChatConversation::cancelRecording()
{
    ++_recordingWork;
    if (!_recordingOwner)
        return;
    _recordingOwner.reset();
    Q_EMIT recordingCancelled();
}

void ChatConversation::checkRecordingOwner()
{
    PlimorState *state = _context.app();
    if (_recordingOwner && (!state || RecordingOwner::current(*state) != *_recordingOwner))
        cancelRecording();
}

void ChatConversation::dragEnterEvent(QDragEnterEvent *event)
{
    if (!event->mimeData()->hasUrls())
        return;
    event->acceptProposedAction();
    setDropHover(true);
}

void ChatConversation::dragLeaveEvent(QDragLeaveEvent *event)
{
    QWidget::dragLeaveEvent(event);
    setDropHover(false);
}

void ChatConversation::dropEvent(QDropEvent *event)
{
    setDropHover(false);
    event->acceptProposedAction();
    // A dialog over the conversation owns what is dropped on it.
    if (QApplication::activeModalWidget())
        return;
    QList<AttachmentFile> files;
    for (const QUrl &url : event->mimeData()->urls())
        if (url.isLocalFile())
            files.append(AttachmentFile::fromPath(url.toLocalFile()));
    QPointer<Composer> composer = _composer;
    const ActionFactory receive = [composer, files]() -> QCoro::Task<> {
        if (!composer)
            co_return;
        const AttachmentSource dropped = [files]() -> QCoro::Task<QList<AttachmentFile>> { co_return files; };
        co_await composer->attachments().receiveAttachments(dropped);
    };
    runInBackground(perform(QPointer<QWidget>(this), &_context, receive), u"drop attachments"_s);
}

void ChatConversation::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    _dropFrame->setGeometry(rect());
    // Away from the desktop layout, selected text gets its toolbar.
    _selection->setNarrow(!desktopPopovers(this));
}

void ChatConversation::setDropHover(bool hover)
{
    if (hover == _dropHover)
        return;
    _dropHover = hover;
    _dropFrame->setGeometry(rect());
    _dropFrame->setVisible(hover);
    _dropFrame->raise();
}

} // namespace plimor

#include "moc_chat_conversation.cpp"
