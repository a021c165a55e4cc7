/*
 * Shows a channel's pending decisions and current announcement, and provides the form that
 * publishes an announcement and the receipt that marks one as read. The strip draws from an
 * attention record held in the app state: a watch rebuilds it when that record is replaced, and
 * the rebuild also sets the timer for the next reload, whose result comes back through the same
 * watch. The form passes its content to a submit function and closes its panel on success. Work
 * that waits holds its widget through a QPointer and tests it afterwards, because the widget can
 * be deleted in the meantime.
 */
#include "ui/chat/attention_strip.h"

#include "core/async/async.h"
#include "core/async/clock.h"
#include "core/async/nonce.h"
#include "core/json/readers.h"
#include "core/models/channel.h"
#include "state/chat/chat_attention_state.h"
#include "state/error_texts.h"
#include "state/navigation/navigation_state.h"
#include "state/navigation/notifications_state.h"
#include "state/plimor_state.h"
#include "state/settings/settings_state.h"
#include "state/state_texts.h"
#include "ui/kit/controls/action_runner.h"
#include "ui/kit/controls/control_paint.h"
#include "ui/kit/controls/glyph_view.h"
#include "ui/kit/controls/p_button.h"
#include "ui/kit/controls/p_field.h"
#include "ui/kit/controls/p_text_button.h"
#include "ui/kit/controls/plain_label.h"
#include "ui/kit/controls/plimor_tile.h"
#include "ui/kit/controls/toggle_row.h"
#include "ui/kit/layout/anchored_menus.h"
#include "ui/kit/layout/wrap_layout.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/kit/theme/plimor_surfaces.h"
#include "ui/kit/tips/plain_tool_tip.h"
#include "ui/people/community_panel.h"
#include "ui/people/community_text.h"
#include "ui/people/pending_decision_banner.h"
#include "ui/people/profile_card_parts.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <stdexcept>

using namespace Qt::StringLiterals;

namespace plimor {

namespace {

constexpr char32_t announcementGlyph = 59712;
constexpr int stripListLines = 2;
constexpr int panelListLines = 3;
// The narrowest the form is laid out in: the panel's width less its padding.
constexpr int editorPanelWidth = 300;

QVariant attentionNumber(qint64 value)
{
    return QVariant::fromValue(qlonglong(value));
}

// The strip's row for the current announcement, on the card colour.
class AnnouncementRow : public QWidget {
public:
    AnnouncementRow(PlimorContext &context, QWidget *parent = nullptr) : QWidget(parent), _context(context) {}

protected:
    void paintEvent(QPaintEvent *) override { QPainter(this).fillRect(rect(), _context.surfaces().card); }

private:
    PlimorContext &_context;
};

// One pressable announcement line: the whole row is the target.
class AnnouncementEntry : public PControl {
public:
    AnnouncementEntry(PlimorContext &context, Action onTap) : PControl(context, std::move(onTap), nullptr)
    {
        // A button keeps its natural width by default; this line wraps.
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        // At rest nothing is drawn and the background shows through. Hovering tints the row by 6
        // percent, pressing by 12.
        if (!underMouse() && !isDown())
            return;
        QPainter painter(this);
        painter.fillRect(rect(), withOpacity(context().colors().onSurface, isDown() ? 0.12 : 0.06));
    }
};

void openAnnouncement(QWidget *from, PlimorContext *context, const Message &message)
{
    // Copied, because the action may run on after this call has returned, when the caller's
    // message need not exist any more.
    const JsonMap record = message.record();
    ActionFactory open = [context, record]() -> QCoro::Task<> {
        if (PlimorState *state = context->app())
            co_await state->notifications().openMessageContext(record);
    };
    runInBackground(perform(from, context, std::move(open)), u"open announcement"_s);
}

// One line of announcement text in the strip or its list.
QWidget *announcementEntry(PlimorContext &context, const Message &message, int lines, const QString &subtitle,
                           std::function<void()> onTap)
{
    auto *entry = new AnnouncementEntry(context, std::move(onTap));
    entry->setCursor(Qt::PointingHandCursor);
    entry->setAccessibleName(announcementPreview(context, message));
    auto *row = new QHBoxLayout(entry);
    row->setContentsMargins(12, 8, 12, 8);
    row->setSpacing(12);
    auto *icon = new GlyphView(PGlyph::line(announcementGlyph), 20, context.colors().onSurfaceVariant);
    // The icon, and the labels below, let mouse events through, so that a press on them reaches
    // the entry itself.
    icon->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(icon, 0, Qt::AlignTop);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto *title = new CardText(context, announcementPreview(context, message), context.theme().text.bodyMedium,
                               context.colors().onSurface, lines);
    title->setObjectName(u"announcement-preview"_s);
    title->setAttribute(Qt::WA_TransparentForMouseEvents);
    texts->addWidget(title);
    if (!subtitle.isEmpty()) {
        QLabel *caption =
            plainLabel(context, subtitle, context.theme().text.bodySmall, context.colors().onSurfaceVariant);
        caption->setAttribute(Qt::WA_TransparentForMouseEvents);
        texts->addWidget(caption);
    }
    row->addLayout(texts, 1);
    return entry;
}

} // namespace

// Removes a mention of everyone from the very start and puts an ellipsis in place of each closed
// spoiler, also one that runs over several lines. "@everyone Meet at ||nine||" becomes "Meet at
// …". The match is the shortest possible, so two spoilers leave two ellipses and the text between
// them stays. A lone pair of bars is left as it is.
QString announcementPreviewText(const QString &content)
{
    static const QRegularExpression everyone(u"^@everyone\\s*"_s);
    static const QRegularExpression spoiler(u"\\|\\|[\\s\\S]*?\\|\\|"_s);
    QString text = content;
    text.remove(everyone);
    text.replace(spoiler, QString(QChar(0x2026)));
    return text;
}

// True only with the streamer setting on and a channel without a guild id open. The test goes by
// the channel open in navigation, not by the message, and with no channel open the content is
// shown.
bool announcementContentHidden(PlimorState *state)
{
    if (!state || !state->settings().streamer())
        return false;
    const std::optional<Channel> &open = state->navigation().channel();
    return open && open->guildId().isEmpty();
}

QString announcementPreview(const PlimorContext &context, const Message &message)
{
    if (announcementContentHidden(context.app()))
        return context.t(u"chatAnnouncement"_s);
    return announcementPreviewText(message.content());
}

// A missing hint falls back to the retry interval. A hint of zero or below becomes one second, so
// that an expired one cannot reload in a tight loop, and a very long one is cut to the longest
// wait.
qint64 attentionRefreshSeconds(const ChatAttention &attention)
{
    return std::clamp<qint64>(attention.refreshInSeconds.value_or(ChatAttentionStrip::retrySeconds), 1,
                              ChatAttentionStrip::longestWaitSeconds);
}

// Accepts null. Both the count and the next message are required, and rebuild relies on this test
// before it dereferences `next` for the banner.
bool attentionNeedsRefresh(const ChatAttention *attention)
{
    return attention && attention->pendingCount > 0 && attention->next.has_value();
}

// ---- the strip

ChatAttentionStrip::ChatAttentionStrip(PlimorContext &context, QString channelId, QWidget *parent)
    : QWidget(parent),
      _context(context),
      _channelId(std::move(channelId))
{
    setObjectName(u"ChatAttentionStrip"_s);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    rebuild();
    // Only its own channel's record and the streamer test rebuild the strip:
    // message traffic goes past it.
    context.watch(
        this,
        [this] {
            // The record is compared by address, so a freshly loaded one counts as new even with
            // the same contents. The language revision is part of the tuple because the built
            // texts are already translated.
            PlimorState *state = _context.app();
            const ChatAttention *record = state ? state->chatAttention().attention(_channelId) : nullptr;
            return std::tuple(record, announcementContentHidden(state),
                              state ? state->texts().languageRevision() : qint64(0));
        },
        [this] { rebuild(); });
    QPointer<ChatAttentionStrip> self(this);
    // A zero timer fires once control is back in the event loop, so the load starts after
    // construction has finished. The strip and the app state are both looked up again at that
    // point.
    QTimer::singleShot(0, this, [self] {
        if (!self)
            return;
        if (PlimorState *state = self->_context.app())
            runInBackground(state->chatAttention().loadChatAttention(self->_channelId), u"attention"_s);
    });
}

// Throws the whole body away and builds it anew from the current record. Without a record the
// strip hides itself and takes up no content.
void ChatAttentionStrip::rebuild()
{
    PlimorState *state = _context.app();
    const std::shared_ptr<const ChatAttention> record =
        state ? state->chatAttention().attentionRecord(_channelId) : nullptr;
    // Comes before the early return, so that a record that has gone away also cancels the timer
    // set for it.
    refreshAtExpiry(record);
    delete _body;
    // The return below leaves no body behind. A stale pointer here would be deleted a second time
    // by the next rebuild.
    _body = nullptr;
    if (!record) {
        setVisible(false);
        updateGeometry();
        return;
    }
    PlimorContext *context = &_context;
    _body = new QWidget(this);
    auto *column = new QVBoxLayout(_body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    if (attentionNeedsRefresh(record.get())) {
        const QString text = record->pendingCount == 1
                                 ? _context.t(u"chatPendingDecision"_s)
                                 : communityText(_context, u"chatPendingDecisions"_s, record->pendingCount,
                                                 {{u"n"_s, attentionNumber(record->pendingCount)}});
        // The press handler keeps its own copy, so it opens the message this banner was built for,
        // even if the record has been replaced since.
        const Message next = *record->next;
        QPointer<ChatAttentionStrip> self(this);
        auto *banner = new PendingDecisionBanner(_context, text, [self, context, next] {
            if (self)
                openAnnouncement(self, context, next);
        });
        banner->setObjectName(u"chat-pending-decisions"_s);
        column->addWidget(banner);
    }
    if (!record->announcements.isEmpty()) {
        auto *row = new AnnouncementRow(_context);
        row->setObjectName(u"chat-current-announcement"_s);
        auto *line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 8, 0);
        line->setSpacing(4);
        const Message current = record->announcements.first();
        QPointer<ChatAttentionStrip> self(this);
        QWidget *entry = announcementEntry(_context, current, stripListLines, {}, [self, context, current] {
            if (self)
                openAnnouncement(self, context, current);
        });
        entry->setObjectName(u"chat-announcement-entry"_s);
        line->addWidget(entry, 1);
        // A single announcement is already shown in full by the row. From two on, a button with
        // their number, such as "3", leads to the whole list.
        if (record->announcements.size() >= 2) {
            auto *count = new PTextButton(_context, QString::number(record->announcements.size()));
            count->setObjectName(u"chat-pinned-announcements"_s);
            plainToolTip(count, _context.t(u"chatAnnouncements"_s));
            QPointer<PTextButton> button(count);
            count->setOnPressed([self, button] {
                if (self && button)
                    self->showAnnouncements(button);
            });
            line->addWidget(count, 0, Qt::AlignVCenter);
        }
        column->addWidget(row);
    }
    layout()->addWidget(_body);
    setVisible(true);
    updateGeometry();
}

// Lists the announcements in a panel and opens the one picked. An entry closes the panel with its
// index as the result, and the waiting task turns that index back into a message.
void ChatAttentionStrip::showAnnouncements(QWidget *button)
{
    PlimorState *state = _context.app();
    const std::shared_ptr<const ChatAttention> record =
        state ? state->chatAttention().attentionRecord(_channelId) : nullptr;
    if (!record)
        return;
    // This copy serves both the entries and the later lookup. An index picked in the panel
    // therefore still means the same message when the record changes while the panel is open.
    const QList<Message> announcements = record->announcements;
    PlimorContext *context = &_context;
    const CommunityPanelBuilder builder = [announcements](PlimorContext &panelContext) -> QWidget * {
        auto *list = new QWidget;
        list->setObjectName(u"chat-announcement-list"_s);
        auto *column = new QVBoxLayout(list);
        column->setContentsMargins(0, 0, 0, 8);
        column->setSpacing(0);
        for (qsizetype index = 0; index < announcements.size(); ++index) {
            const QPointer<QWidget> holder(list);
            const qsizetype chosen = index;
            QWidget *entry = announcementEntry(panelContext, announcements.at(index), panelListLines,
                                               panelContext.t(u"chatOpenAnnouncement"_s), [holder, chosen] {
                                                   if (holder)
                                                       closeCommunityPanel(holder, QVariant::fromValue(chosen));
                                               });
            entry->setObjectName(u"announcement-"_s + announcements.at(index).id());
            column->addWidget(entry);
        }
        return list;
    };
    // The lambda captures nothing and takes everything as parameters. Captures live in the lambda
    // object, which is gone when this function returns, while parameters are kept in the
    // coroutine's own frame until it ends.
    auto task = [](QPointer<ChatAttentionStrip> strip, QPointer<QWidget> anchor, PlimorContext *plimor,
                   CommunityPanelBuilder build, QList<Message> shown) -> QCoro::Task<> {
        // The button goes away with a rebuild, so its position is read only if it still exists.
        const std::optional<QRectF> at = anchor ? std::optional<QRectF>(anchorRectOf(anchor)) : std::nullopt;
        const QString title = plimor->t(u"chatAnnouncements"_s);
        const std::optional<qsizetype> chosen =
            co_await showCommunityPanelFor<qsizetype>(anchor, plimor, std::move(build), title, at);
        // Closing the panel without a choice opens nothing. The index is checked against the list
        // that was shown, not against the current record.
        if (!strip || !chosen || *chosen < 0 || *chosen >= shown.size())
            co_return;
        openAnnouncement(strip, plimor, shown.at(*chosen));
    };
    runInBackground(task(this, button, context, builder, announcements), u"announcements"_s);
}

// Sets the reload timer when the record changes. A rebuild for another reason, such as a new
// language, brings the same record and leaves the running countdown alone.
void ChatAttentionStrip::refreshAtExpiry(const std::shared_ptr<const ChatAttention> &record)
{
    if (record == _seen)
        return;
    // Storing the new record also retires a reload already under way for the old one:
    // reloadWhenDue compares its record with this field and stops when they differ.
    _seen = record;
    _timer.cancel();
    _delay.reset();
    // Announcements alone never bring the service back.
    if (!attentionNeedsRefresh(record.get()))
        return;
    arm(attentionRefreshSeconds(*record), record);
}

void ChatAttentionStrip::arm(qint64 seconds, const std::shared_ptr<const ChatAttention> &record)
{
    _delay = seconds;
    QPointer<ChatAttentionStrip> self(this);
    PlimorState *state = _context.app();
    // The callback shares ownership of the record. While it waits, the record's address cannot be
    // reused for a newer one, which keeps the later comparison by pointer reliable.
    _timer = Clock::instance().schedule(Milliseconds(seconds * 1000), [self, state, record] {
        if (self && state)
            runInBackground(reloadWhenDue(self, state, record), u"attention refresh"_s);
    });
}

// Reloads the attention for the record whose timer ran out. If the load leaves that record in
// place, the next attempt follows after the retry interval, and so on until a new record arrives
// or the strip is gone.
QCoro::Task<> ChatAttentionStrip::reloadWhenDue(QPointer<ChatAttentionStrip> strip, PlimorState *state,
                                                std::shared_ptr<const ChatAttention> record)
{
    if (!strip || strip->_seen != record)
        co_return;
    // Copied before the wait, since the strip may be deleted while the load runs.
    const QString channelId = strip->_channelId;
    co_await state->chatAttention().loadChatAttention(channelId);
    // Tested again after the wait. If a rebuild has already taken up a new record, it has set its
    // own timer, and arming here as well would start a second chain of reloads.
    if (!strip || strip->_seen != record)
        co_return;
    // Nothing new arrived (a failure, a stale or refused reply): ask again
    // in a while. A new record re-arms from its own hint when it rebuilds.
    if (state->chatAttention().attentionRecord(channelId) == record)
        strip->arm(retrySeconds, record);
}

// ---- the editor

AnnouncementEditor::AnnouncementEditor(PlimorContext &context, AnnouncementSubmit submit, bool mayMentionEveryone,
                                       QWidget *parent)
    : QWidget(parent),
      _context(context),
      _submit(std::move(submit)),
      _mayMentionEveryone(mayMentionEveryone)
{
    setObjectName(u"AnnouncementEditor"_s);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(16, 4, 16, 16);
    column->setSpacing(8);
    PFieldOptions options;
    options.lines = 3;
    options.onChanged = [this](const QString &) { refresh(); };
    _field = new PField(context, u"chatAnnouncement"_s, {}, options);
    _field->setObjectName(u"announcement-text"_s);
    column->addWidget(_field);
    _counter = plainLabel(context, {}, context.theme().text.bodySmall, context.colors().onSurfaceVariant);
    _counter->setObjectName(u"announcement-length"_s);
    _counter->setAlignment(Qt::AlignRight);
    column->addWidget(_counter);
    // Without the right to mention everyone, the switch is disabled and its handler returns early,
    // so the pin keeps its starting value.
    _pinSwitch = new ToggleRow(context, u"chatPinAnnouncement"_s, _pinned, _mayMentionEveryone, [this](bool value) {
        if (_busy || !_mayMentionEveryone)
            return;
        _pinned = value;
        refresh();
    });
    _pinSwitch->setObjectName(u"announcement-pinned"_s);
    column->addWidget(_pinSwitch);
    // Without the right there is no mention switch at all, which is why refresh tests the pointer
    // before using it.
    if (_mayMentionEveryone) {
        _mentionSwitch = new ToggleRow(context, u"chatMentionEveryone"_s, _mentionEveryone, true, [this](bool value) {
            if (_busy)
                return;
            _mentionEveryone = value;
            refresh();
        });
        _mentionSwitch->setObjectName(u"announcement-everyone"_s);
        column->addWidget(_mentionSwitch);
    }
    _error = plainLabel(context, {}, context.theme().text.bodySmall, context.colors().error);
    _error->setObjectName(u"announcement-error"_s);
    _error->setWordWrap(true);
    _error->hide();
    column->addWidget(_error);
    _publish = new PButton(context, u"pollPublish"_s, [this] { this->submit(); });
    _publish->setObjectName(u"announcement-publish"_s);
    column->addWidget(_publish);
    // A sheet taller than the form leaves the room below it.
    column->addStretch(1);
    // Left to the end because refresh touches the counter, the switches and the publish button,
    // which must all exist by then.
    refresh();
}

QSize AnnouncementEditor::sizeHint() const
{
    const QSize natural = QWidget::sizeHint();
    const int width = std::max(natural.width(), editorPanelWidth);
    // The height of wrapped text depends on the width, so it is measured at the narrowest layout.
    // A form with a natural width of 220 reports 300 and at least the height it needs there.
    return {width, std::max(natural.height(), layout()->totalHeightForWidth(editorPanelWidth))};
}

QString AnnouncementEditor::text() const
{
    return _field->text();
}

void AnnouncementEditor::setText(const QString &text)
{
    _field->setText(text);
    refresh();
}

QString AnnouncementEditor::errorText() const
{
    // Asks whether the label itself was hidden. A test for visibility would also fail while the
    // panel around it is not on screen, and the message would be lost.
    return _error->isHidden() ? QString() : _error->text();
}

// An announcement must be pinned, mention everyone or do both, and text made of spaces alone
// counts as empty. The same test enables the button and guards submit.
bool AnnouncementEditor::canPublish() const
{
    return !_busy && (_pinned || _mentionEveryone) && !text().trimmed().isEmpty();
}

// Brings all controls in line with the fields. Whoever changes `_busy`, `_pinned` or
// `_mentionEveryone` has to call it afterwards, or the controls show the old state.
void AnnouncementEditor::refresh()
{
    // The field's editor keeps no limit of its own: a paste past it is cut.
    const QString current = _field->text();
    // The size counts UTF-16 units, as does the counter below, so an emoji outside the basic plane
    // takes two.
    if (current.size() > maxLength) {
        _field->setText(current.left(maxLength));
        // Replacing the text moves the cursor to the start, so it is put back at the end, where
        // typing goes on.
        if (auto *editor = qobject_cast<QPlainTextEdit *>(_field->editor()))
            editor->moveCursor(QTextCursor::End);
        return;
    }
    _counter->setText(u"%1/%2"_s.arg(current.size()).arg(maxLength));
    _field->setEnabled(!_busy);
    _pinSwitch->setValue(_pinned);
    _pinSwitch->setEnabled(!_busy && _mayMentionEveryone);
    if (_mentionSwitch) {
        _mentionSwitch->setValue(_mentionEveryone);
        _mentionSwitch->setEnabled(!_busy);
    }
    _publish->setEnabled(canPublish());
}

void AnnouncementEditor::submit()
{
    if (!canPublish())
        return;
    // Made on the first attempt and kept after a failure, so a retry from this form carries the
    // same nonce.
    if (_nonce.isEmpty())
        _nonce = u"announcement-"_s + nextNonce(Clock::instance());
    // Set before refresh and before the work starts: refresh then locks the controls, and a second
    // press fails the test in canPublish.
    _busy = true;
    _error->clear();
    _error->hide();
    refresh();
    const JsonMap body{{u"content"_s, text().trimmed()},
                       {u"pinned"_s, _pinned},
                       {u"mention_everyone"_s, _mentionEveryone},
                       {u"nonce"_s, _nonce}};
    // The submit function and the body are handed over by value, so the sending can finish even if
    // the editor is deleted meanwhile.
    runInBackground(publish(this, &_context, _submit, body), u"announcement"_s);
}

QCoro::Task<> AnnouncementEditor::publish(QPointer<AnnouncementEditor> editor, PlimorContext *context,
                                          AnnouncementSubmit submit, JsonMap body)
{
    // The failure is kept for later, so that success and failure both pass the check that the
    // editor still exists before they touch it.
    std::exception_ptr failure;
    try {
        co_await submit(std::move(body));
    } catch (...) {
        failure = std::current_exception();
    }
    if (!editor)
        co_return;
    if (!failure) {
        // Busy until the panel is gone, so that nothing is sent twice.
        closeCommunityPanel(editor, true);
        co_return;
    }
    PlimorState *state = context->app();
    const QString message = state ? state->errors().failureMessage(failure) : context->t(u"error"_s);
    // Cleared before refresh, which reads it to unlock the controls for another attempt. The text
    // and the switches keep what the user entered.
    editor->_busy = false;
    editor->_error->setText(message);
    editor->_error->show();
    editor->refresh();
}

namespace {

// createAnnouncement takes no channel, so the channel open now is first compared with the one the
// form was opened for. If the form was opened in channel 12 and the user has moved to 15, this
// throws, and publish shows the failure in the form. An empty id is refused as well.
QCoro::Task<> submitAnnouncement(PlimorContext *plimor, QString channelId, JsonMap body)
{
    PlimorState *state = plimor->app();
    const QString openId = state && state->navigation().channel() ? state->navigation().channel()->id() : QString();
    if (channelId.isEmpty() || openId != channelId)
        throw std::runtime_error("channel changed");
    co_await state->chatAttention().createAnnouncement(std::move(body));
}

} // namespace

QCoro::Task<> showAnnouncementEditor(QPointer<QWidget> context, PlimorContext *plimor, std::optional<QRectF> anchor)
{
    PlimorState *state = plimor ? plimor->app() : nullptr;
    if (!state || !context)
        co_return;
    const std::optional<Channel> &open = state->navigation().channel();
    // The channel id and the right to mention everyone are read once, when the form opens, and
    // stay fixed for as long as it is shown.
    const QString channelId = open ? open->id() : QString();
    const bool mayMentionEveryone = state->chatAttention().canMentionEveryone();
    // Not a coroutine itself: it returns the task of submitAnnouncement, whose parameters hold
    // their own copies. The task therefore does not depend on this lambda staying alive.
    const AnnouncementSubmit submit = [plimor, channelId](JsonMap body) {
        return submitAnnouncement(plimor, channelId, std::move(body));
    };
    const CommunityPanelBuilder builder = [submit, mayMentionEveryone](PlimorContext &panelContext) -> QWidget * {
        return new AnnouncementEditor(panelContext, submit, mayMentionEveryone);
    };
    const QString title = plimor->t(u"chatAnnouncement"_s);
    co_await showCommunityPanel(context, plimor, builder, title, anchor);
}

// ---- the receipt

AnnouncementReceipt::AnnouncementReceipt(PlimorContext &context, Message message, QWidget *parent)
    : QWidget(parent),
      _context(context),
      _message(std::move(message))
{
    setObjectName(u"AnnouncementReceipt"_s);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 4, 0, 0);
    rebuild();
    // The record is shared with the cache, so a merged read shows here.
    context.watch(
        this,
        [this] {
            // Only the read count, the user's own mark and the language are watched. Other changes
            // to the record leave the row as it is.
            const JsonMap announcement = object(_message.record()[u"announcement"]);
            PlimorState *state = _context.app();
            return std::tuple(announcement[u"read_count"].toInteger(), announcement[u"me"].isTrue(),
                              state ? state->texts().languageRevision() : qint64(0));
        },
        [this] { rebuild(); });
}

QString AnnouncementReceipt::countText() const
{
    return _count ? _count->text() : QString();
}

void AnnouncementReceipt::rebuild()
{
    // The button and the count label go with the old body, so `_count` and `_button` are set again
    // below.
    delete _body;
    _body = new QWidget(this);
    auto *wrap = new WrapLayout(8, 8, WrapLayout::Lines::packed, _body);
    wrap->setContentsMargins(0, 0, 0, 0);
    const JsonMap announcement = object(_message.record()[u"announcement"]);
    const ColorScheme &colours = _context.colors();
    QLabel *word = plainLabel(_context, _context.t(u"chatAnnouncement"_s), _context.theme().text.bodySmall,
                              colours.onSurfaceVariant);
    word->setObjectName(u"announcement-receipt-word"_s);
    wrap->addWidget(word);
    // A missing count is shown as 0.
    const QString count = QString::number(announcement[u"read_count"].toInteger(0));
    _count = plainLabel(_context, fillPlaceholders(_context.t(u"chatReadCount"_s), {{u"n"_s, count}}),
                        _context.theme().text.bodySmall, colours.onSurfaceVariant);
    _count->setObjectName(u"announcement-read-count"_s);
    wrap->addWidget(_count);
    // Anything but a true value, a missing one included, counts as unread and leaves the button
    // enabled.
    const bool read = announcement[u"me"].isTrue();
    PlimorContext *context = &_context;
    const Message message = _message;
    QPointer<AnnouncementReceipt> self(this);
    _button = new PButton(
        _context, read ? u"chatRead"_s : u"chatMarkRead"_s,
        [self, context, message] {
            if (!self)
                return;
            // The press changes nothing in this row directly. Once the read is merged into the
            // shared record, the watch rebuilds the row with the new count and a disabled button.
            ActionFactory mark = [context, message]() -> QCoro::Task<> {
                if (PlimorState *state = context->app())
                    co_await state->chatAttention().readAnnouncement(message);
            };
            runInBackground(perform(self.data(), context, std::move(mark)), u"announcement read"_s);
        },
        std::nullopt, true);
    _button->setObjectName(u"announcement-mark-read"_s);
    _button->setEnabled(!read);
    wrap->addWidget(_button);
    layout()->addWidget(_body);
    updateGeometry();
}

} // namespace plimor

#include "moc_attention_strip.cpp"
