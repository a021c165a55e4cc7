/*
 * Builds the message composer of a chat: failure banner, error line, reply bar, suggestions,
 * attachments, input row and typing line, stacked in one column. Input from the field and the
 * buttons goes through runAction to send, which packs text, reply and attachments into a draft
 * record, clears the composer and hands the draft to submitDraft. A draft that fails either
 * returns to the field or stays in _failedDraft, which shows the banner and blocks further sends
 * until it is retried, edited or deleted. The refresh methods derive what is visible and enabled
 * from the app state and these members, so code that changes a member must call the matching one.
 * The account, channel and drafts generation are taken once at construction, and text is saved and
 * restored under those three.
 */
#include "ui/chat/composer.h"

#include "core/async/clock.h"
#include "core/async/nonce.h"
#include "core/json/readers.h"
#include "core/models/channel.h"
#include "core/models/permissions.h"
#include "core/models/user.h"
#include "data/http/api_error.h"
#include "state/chat/chat_state.h"
#include "state/chat/message_actions.h"
#include "state/navigation/navigation_state.h"
#include "state/plimor_state.h"
#include "state/realtime/typing_state.h"
#include "state/servers/guilds_state.h"
#include "state/session/session_state.h"
#include "state/state_services.h"
#include "state/state_texts.h"
#include "ui/chat/channel_welcome.h"
#include "ui/chat/composer_attachment_rows.h"
#include "ui/chat/composer_attachments.h"
#include "ui/chat/composer_field.h"
#include "ui/chat/dm_privacy_notice.h"
#include "ui/chat/voice_note_button.h"
#include "ui/kit/controls/action_runner.h"
#include "ui/kit/controls/p_button.h"
#include "ui/kit/controls/p_icon.h"
#include "ui/kit/controls/plain_label.h"
#include "ui/kit/layout/anchored_menus.h"
#include "ui/kit/layout/layouting.h"
#include "ui/kit/slots/shell_slot.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/typing_styles/chat_typing_indicator.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QVBoxLayout>

#include <algorithm>
#include <tuple>

namespace plimor {

using namespace Qt::StringLiterals;

namespace {

constexpr char32_t composerAddGlyph = 59715;
constexpr char32_t composerGifGlyph = 59703;
constexpr char32_t composerStickersGlyph = 59726;
constexpr char32_t composerGiftGlyph = 59677;
constexpr char32_t composerLibraryGlyph = 59743;
constexpr char32_t composerSendGlyph = 59720;
constexpr char32_t composerErrorGlyph = 59689;
constexpr char32_t composerCopyGlyph = 59668;
constexpr char32_t composerEditGlyph = 59709;
constexpr char32_t composerDeleteGlyph = 59729;
constexpr char32_t composerCancelGlyph = 59737;
constexpr int composerFreeLength = 2000;
// The limit for a user whose orvane() is true; refreshRow gives everyone else, and a state without
// a user, composerFreeLength.
constexpr int composerPaidLength = 4000;
constexpr int composerGap = 8;

// A draft refused with this code gets its own banner text and loses the retry and delete buttons,
// see refreshBanner.
const QString composerLinkForbidden = u"link_forbidden"_s;

// One completion: its label as the user or the server wrote it.
class ComposerSuggestionTile : public QWidget {
public:
    // The tile keeps just the tap callback; the label is shown unwrapped on one line and doubles
    // as the accessible name.
    ComposerSuggestionTile(PlimorContext &context, const ComposerSuggestion &suggestion, std::function<void()> onTap)
        : _onTap(std::move(onTap))
    {
        setObjectName(u"composer-suggestion"_s);
        setCursor(Qt::PointingHandCursor);
        QLabel *label =
            plainLabel(context, suggestion.label, context.theme().text.bodyMedium, context.colors().onSurface);
        label->setWordWrap(false);
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(12, 6, 12, 6);
        row->addWidget(label);
        setAccessibleName(suggestion.label);
    }

protected:
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        // A tap counts on release inside the tile, so sliding off before letting go cancels it.
        // The callback has to stay the last step: it changes the composer's text, which can
        // replace the whole list of tiles, this one included.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && _onTap)
            _onTap();
    }

private:
    std::function<void()> _onTap;
};

// Keeps a key that is absent from the draft apart from one holding an empty string: absent gives
// no value, so the send option stays unset.
std::optional<QString> composerOptionalText(const Json &value)
{
    if (value.isMissing())
        return std::nullopt;
    return string(value);
}

} // namespace

// These codes mean the recipient's privacy settings or a block refused the message. submitDraft
// then puts the text back without raising an error, because the privacy notice already explains
// it.
bool Composer::isDmPrivacyRefusal(const QString &code)
{
    return code == u"dm_friends_only" || code == u"dm_server_members_only" || code == u"dm_blocked" ||
           code == u"dm_teen_friends_only";
}

// The order matters. The attachments must exist before build, which hands them to their rows, and
// the watch and the first refresh need the widgets that build makes.
Composer::Composer(PlimorContext &context, ComposerPlacement placement, QWidget *parent)
    : QWidget(parent),
      _context(context),
      _placement(placement)
{
    setObjectName(u"composer-column"_s);
    _attachments = new ComposerAttachments(_context, *this);
    // What the composer writes drafts for is fixed here and does not follow navigation. Another
    // user, channel or drafts generation needs a new composer; the chat page replaces its
    // conversation in those cases.
    if (PlimorState *state = _context.app()) {
        _draftAccount = state->session().userId();
        if (const std::optional<Channel> &open = state->navigation().channel())
            _draftChannel = open->id();
        _draftGeneration = state->chat().textDrafts().generation();
    }
    build();
    // The stored draft is read before textChanged is connected, so filling the field neither saves
    // the draft again nor reports typing.
    if (PlimorState *state = _context.app())
        setText(state->chat().textDrafts().read(_draftAccount, _draftChannel));
    connect(_field, &QPlainTextEdit::textChanged, this, &Composer::textChanged);
    _context.watch(
        this,
        [this] {
            // The values that the refresh methods depend on; a change of one of them runs a full
            // refresh. A refresh method that starts to read something new from the state needs it
            // added here, or the composer keeps showing the old value. Both returns must build the
            // same tuple type.
            PlimorState *state = _context.app();
            if (!state)
                return std::tuple(qint64(0), QString(), std::optional<QString>(), std::optional<QString>(), false,
                                  false, QString());
            const std::optional<Channel> &open = state->navigation().channel();
            const std::optional<User> &user = state->session().user();
            return std::tuple(state->texts().languageRevision(), open ? open->id() : QString(),
                              open ? open->dmSendCode() : std::nullopt, state->errorText(), user && user->orvane(),
                              state->guilds().can(Permissions::send), open ? open->name() : QString());
        },
        [this] { refresh(); });
    connect(&context, &PlimorContext::appearanceChanged, this, &Composer::refresh);
    connect(_attachments, &ComposerAttachments::changed, this, &Composer::refreshRow);
    refresh();
}

Composer::~Composer() = default;

void Composer::setPlacement(ComposerPlacement placement)
{
    _placement = placement;
    refreshRow();
}

// Whether the composer takes its phone or desktop form is asked anew on each size change, since
// refreshRow picks margins and buttons by it.
void Composer::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    refreshRow();
}

void Composer::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // A composer that is a window of its own learns its form here.
    _field->setShowsFocusBorder(desktopPopovers(this));
}

QString Composer::text() const
{
    return _field->text();
}

// Creates the widgets once, in the order they stand from top to bottom, mostly without text or
// visibility; the refresh methods fill those in.
void Composer::build()
{
    _column = new QVBoxLayout(this);
    _column->setContentsMargins(0, 0, 0, 0);
    _column->setSpacing(0);
    const TextTheme &type = _context.theme().text;
    const ColorScheme &colors = _context.colors();
    // The callbacks hold this guarded pointer instead of the bare one, because an action may start
    // or resume after the composer is gone. Each checks it again inside the coroutine.
    QPointer<Composer> self(this);

    _banner = new QWidget(this);
    _banner->setObjectName(u"composer-failed"_s);
    // Without an action this icon is plain decoration, so it is kept out of the keyboard's focus
    // order.
    auto *errorIcon = new PIcon(_context, PGlyph::line(composerErrorGlyph), u"error"_s, {}, false, colors.error);
    errorIcon->setFocusPolicy(Qt::NoFocus);
    _bannerText = plainLabel(_context, QString(), type.bodySmall, colors.error);
    _bannerText->setObjectName(u"composer-failed-text"_s);
    _retry = new PButton(_context, u"retry"_s, [self] {
        if (self && self->_failedDraft) {
            // The retry works on a copy because submitDraft resets or replaces _failedDraft while
            // it runs. The copy still holds the first attempt's nonce, so both attempts go out
            // under the same one.
            const JsonMap draft = self->_failedDraft->copy();
            self->runAction([self, draft]() -> QCoro::Task<> {
                if (self)
                    co_await self->submitDraft(draft);
            });
        }
    });
    _copy = new PIcon(_context, PGlyph::line(composerCopyGlyph), u"copy"_s, [self] {
        if (self && self->_failedDraft)
            if (QClipboard *clipboard = QGuiApplication::clipboard())
                clipboard->setText(string((*self->_failedDraft)[u"content"]));
    });
    _edit = new PIcon(_context, PGlyph::line(composerEditGlyph), u"edit"_s, [self] {
        if (self)
            self->editFailedDraft();
    });
    _delete = new PIcon(_context, PGlyph::line(composerDeleteGlyph), u"delete"_s, [self] {
        if (self) {
            self->_failedDraft.reset();
            self->refresh();
        }
    });
    layout::Row{errorIcon, layout::Expanded{_bannerText}, _retry, _copy, _edit, _delete}
        .spacing(composerGap)
        .padding(QMargins(16, 8, 16, 0))
        .attachTo(_banner);
    _column->addWidget(_banner);

    // Why the channel last asked for did not open, and what to do about it.
    PlimorContext *plimor = &_context;
    _ageVerify = new PButton(
        _context, u"ageVerifyNow"_s, [plimor] { verifyAge(*plimor); }, {}, true);
    _ageVerify->setObjectName(u"composer-age-verify"_s);
    _ageVerifyRow = new QWidget(this);
    layout::Row{_ageVerify, layout::Stretch{}}.padding(QMargins(20, 6, 20, 0)).attachTo(_ageVerifyRow);
    _column->addWidget(_ageVerifyRow);
    _errorLine = plainLabel(_context, QString(), type.bodySmall.withSize(12), colors.error);
    _errorLine->setObjectName(u"composer-error"_s);
    _errorLine->setContentsMargins(20, 4, 20, 0);
    _column->addWidget(_errorLine);

    _replyBar = new QWidget(this);
    _replyBar->setObjectName(u"composer-reply"_s);
    _replyText = plainLabel(_context, QString(), type.bodySmall, colors.onSurfaceVariant);
    _cancelReply = new PIcon(_context, PGlyph::line(composerCancelGlyph), u"cancel"_s, [self] {
        if (self)
            self->setReplyTo(std::nullopt);
    });
    layout::Row{layout::Expanded{_replyText}, _cancelReply}
        .spacing(composerGap)
        .padding(QMargins(20, 6, 20, 0))
        .attachTo(_replyBar);
    _column->addWidget(_replyBar);

    _suggestionList = new QWidget(this);
    _suggestionList->setObjectName(u"composer-suggestions"_s);
    auto *suggestionColumn = new QVBoxLayout(_suggestionList);
    suggestionColumn->setContentsMargins(8, 4, 8, 0);
    suggestionColumn->setSpacing(0);
    _column->addWidget(_suggestionList);

    _attachmentRows = new ComposerAttachmentRows(_context, *this, *_attachments, this);
    _column->addWidget(_attachmentRows);

    _row = new QWidget(this);
    _row->setObjectName(u"composer-row"_s);
    // One factory serves the three library buttons; the tab name also picks the button the library
    // is anchored to. The button is looked up when the action runs, since _gif and _stickers get
    // their actions before _library exists.
    const auto libraryAction = [self](QString initial) {
        return [self, initial] {
            if (!self)
                return;
            self->runAction([self, initial]() -> QCoro::Task<> {
                if (!self)
                    co_return;
                QPointer<QWidget> button = initial == u"gifs"       ? static_cast<QWidget *>(self->_gif)
                                           : initial == u"stickers" ? static_cast<QWidget *>(self->_stickers)
                                                                    : static_cast<QWidget *>(self->_library);
                co_await self->_attachments->openLibrary(button, initial);
            });
        };
    };
    _attach = new PIcon(_context, PGlyph::line(composerAddGlyph), u"attach"_s, [self] {
        if (self)
            self->runAction([self]() -> QCoro::Task<> {
                if (!self)
                    co_return;
                QPointer<QWidget> anchor = self->_attach;
                co_await self->_attachments->attachmentMenu(anchor);
            });
    });
    _attach->setObjectName(u"composer-add"_s);
    _field = new ComposerField(_context, _row);
    // The field's send key does not pass through the send button, so disabling that button does
    // not stop it. The check at the top of send covers both ways.
    _field->onSend = [self] {
        if (self)
            self->runAction([self]() -> QCoro::Task<> {
                if (self)
                    co_await self->send();
            });
    };
    // The image half of a paste comes with the attachments; the text half is
    // the field's own paste.
    _field->onPasteKey = [self] {
        if (self)
            self->runAction([self]() -> QCoro::Task<> {
                if (self)
                    co_await self->_attachments->pasteImage();
            });
    };
    _gif = new PIcon(_context, PGlyph::line(composerGifGlyph), u"gif"_s, libraryAction(u"gifs"_s));
    _stickers = new PIcon(_context, PGlyph::line(composerStickersGlyph), u"stickers"_s, libraryAction(u"stickers"_s));
    _gift = new PIcon(_context, PGlyph::line(composerGiftGlyph), u"giftOrvane"_s, [self] {
        if (self && self->_context.app())
            self->_context.app()->navigation().open(u"gifts"_s);
    });
    _library = new PIcon(_context, PGlyph::line(composerLibraryGlyph), u"libraryTitle"_s, libraryAction(u"emojis"_s));
    // The conversation gives the button its actions.
    _voiceNote = new VoiceNoteButton(_context);
    _send = new PIcon(
        _context, PGlyph::line(composerSendGlyph), u"send"_s,
        [self] {
            if (self)
                self->runAction([self]() -> QCoro::Task<> {
                    if (self)
                        co_await self->send();
                });
        },
        true);
    _send->setObjectName(u"composer-send"_s);
    layout::Row{_attach, layout::Expanded{_field}, _gif, _stickers, _gift, _library, _voiceNote, _send}
        .spacing(composerGap)
        .attachTo(_row);
    _column->addWidget(_row);

    _typing = new ChatTypingIndicator(_context, !desktopPopovers(this));
    _column->addWidget(_typing);
}

void Composer::refresh()
{
    refreshBanner();
    refreshPrivacyNotice();
    refreshError();
    refreshReply();
    refreshSuggestions();
    refreshAttachments();
    refreshRow();
}

void Composer::refreshAttachments()
{
    _attachmentRows->refresh();
}

// Shows what can still be done with a failed draft. A forbidden link leaves copy and edit, as
// sending the same text again would meet the same refusal; a channel that refuses messages also
// hides retry. Library items have no edit button, because they cannot go back into the text field.
void Composer::refreshBanner()
{
    _banner->setVisible(_failedDraft.has_value());
    if (!_failedDraft)
        return;
    PlimorState *state = _context.app();
    const std::optional<Channel> open = state ? state->navigation().channel() : std::nullopt;
    const bool linkForbidden = string((*_failedDraft)[u"_error_code"]) == composerLinkForbidden;
    _bannerText->setText(_context.t(linkForbidden ? u"messageLinkForbidden"_s : u"messageNotSent"_s));
    _retry->setVisible(!linkForbidden && !(open && open->dmSendCode()));
    _retry->setEnabled(!_sending);
    _edit->setVisible((*_failedDraft)[u"library_id"].isMissing());
    _edit->setEnabled(!_sending);
    _delete->setVisible(!linkForbidden);
}

// The notice is built with the unsent text of that moment. When the text changes it is thrown away
// and built anew, so unsentText always matches the field after this call.
void Composer::refreshPrivacyNotice()
{
    PlimorState *state = _context.app();
    const std::optional<Channel> open = state ? state->navigation().channel() : std::nullopt;
    const bool refused = open && open->dmSendCode();
    if (!refused || (_privacyNotice && _privacyNotice->unsentText() != text())) {
        if (_privacyNotice)
            retireWidget(_privacyNotice);
        _privacyNotice = nullptr;
    }
    if (refused && !_privacyNotice) {
        _privacyNotice = new DmPrivacyNotice(_context, text(), this);
        // The place is counted from the banner, not given as a fixed number, so the notice stays
        // directly below it if rows are added above.
        _column->insertWidget(_column->indexOf(_banner) + 1, _privacyNotice);
    }
}

void Composer::refreshError()
{
    PlimorState *state = _context.app();
    const std::optional<QString> error = state ? state->errorText() : std::nullopt;
    const std::optional<User> user = state ? state->session().user() : std::nullopt;
    // The age check is recognised by comparing the error with its translated text. Whoever sets
    // that error must use the same text key, or the button does not appear. Teen accounts get the
    // error line without the button.
    _ageVerifyRow->setVisible(error && user && !user->teen() && *error == _context.t(u"ageVerificationRequired"_s));
    _errorLine->setVisible(error.has_value());
    _errorLine->setText(error.value_or(QString()));
}

void Composer::refreshReply()
{
    _replyBar->setVisible(_replyTo.has_value());
    if (_replyTo)
        _replyText->setText(_context.t(u"replyingTo"_s) + u" "_s + _replyTo->author().name());
}

void Composer::refreshSuggestions()
{
    PlimorState *state = _context.app();
    const std::optional<Channel> open = state ? state->navigation().channel() : std::nullopt;
    // A channel that refuses messages hides the input row, so it gets no suggestions either.
    const QList<ComposerSuggestion> shown =
        state && !(open && open->dmSendCode()) ? composerSuggestions(*state, text()) : QList<ComposerSuggestion>();
    // The tiles are rebuilt when the suggestions differ, not at each keystroke. The layout itself
    // counts as one child of the list, so a size of 1 means there are no tiles yet.
    if (shown != _shownSuggestions || _suggestionList->children().size() <= 1) {
        _shownSuggestions = shown;
        retireChildren(_suggestionList);
        QPointer<Composer> self(this);
        for (const ComposerSuggestion &suggestion : shown) {
            // The tile outlives this loop, so its callback takes its own copy of the value.
            const QString value = suggestion.value;
            _suggestionList->layout()->addWidget(new ComposerSuggestionTile(_context, suggestion, [self, value] {
                if (self)
                    self->useSuggestion(value);
            }));
        }
    }
    _suggestionList->setVisible(!shown.isEmpty());
}

// Sets the form and the enabled state of the input row. It runs on resize, on placement and
// attachment changes and around a send, so it must stay cheap and must not start work of its own.
void Composer::refreshRow()
{
    PlimorState *state = _context.app();
    const std::optional<Channel> open = state ? state->navigation().channel() : std::nullopt;
    const bool refused = open && open->dmSendCode();
    const bool phone = !desktopPopovers(this);
    _row->setVisible(!refused);
    _typing->setVisible(!refused);
    _typing->setCompact(phone);
    if (phone)
        _row->layout()->setContentsMargins(16, 8, 16, 16);
    else if (_placement.inVoicePanel || _placement.narrow)
        _row->layout()->setContentsMargins(8, 8, 8, 5);
    else
        _row->layout()->setContentsMargins(20, 8, 20, 5);
    // The phone shows the gift button and drops GIFs and stickers; the desktop does the reverse,
    // and a narrow conversation drops them too. In the voice panel all three are hidden.
    _gif->setVisible(!_placement.inVoicePanel && !phone && !_placement.narrow);
    _stickers->setVisible(!_placement.inVoicePanel && !phone && !_placement.narrow);
    _gift->setVisible(!_placement.inVoicePanel && phone);

    const std::optional<User> user = state ? state->session().user() : std::nullopt;
    _field->setMaximumLength(user && user->orvane() ? composerPaidLength : composerFreeLength);
    _field->setEnabled(state && state->guilds().can(Permissions::send));
    // A photo message leaves with the text it was edited with.
    _field->setReadOnly(_attachments->pendingPhotoMessage().has_value());
    _attach->setEnabled(!_attachments->uploading());
    // Until it stands in a window the composer's form is not known (it is its
    // own narrow window): the field's sheet waits for the window that shows
    // it rather than being set for the phone and at once again.
    if (parentWidget() || isVisible())
        _field->setShowsFocusBorder(!phone);
    // Mirrors the conditions at the top of send; a condition added to one belongs in the other as
    // well.
    _send->setEnabled(!_sending && !_failedDraft && !_attachments->uploading() && !_attachments->pendingPhotoMessage());
    refreshVoiceNote();
}

// The look comes from the voiceNoteLook callback. Until one is set, the button counts as not
// recording and stays disabled. A voice note needs the permission to attach, where the field needs
// the permission to send.
void Composer::refreshVoiceNote()
{
    PlimorState *state = _context.app();
    const VoiceNoteLook look = voiceNoteLook ? voiceNoteLook() : VoiceNoteLook();
    _voiceNote->setRecording(look.recording);
    // A running recording can always be stopped; a new one waits for
    // whatever the composer is busy with.
    _voiceNote->setEnabled(look.recording ||
                           (voiceNoteLook && !look.busy && !_sending && !_failedDraft && !_attachments->uploading() &&
                            !_attachments->pendingPhotoMessage() && state && state->guilds().can(Permissions::attach)));
    // The field's hint; while recording, the time recorded ("m:ss").
    const std::optional<Channel> open = state ? state->navigation().channel() : std::nullopt;
    QString hint = _context.t(u"composer"_s);
    QString time;
    int lines = 1;
    if (look.recording) {
        // Whole seconds, rounded down: 75300 ms gives 75, shown as 1:15, and 5000 ms gives 0:05.
        // Minutes are not split into hours, so an hour reads 60:00.
        const qint64 seconds = look.elapsedMs / 1000;
        hint = _context.t(u"recording"_s);
        time = u" "_s + QString::number(seconds / 60) + u":"_s + QString::number(seconds % 60).rightJustified(2, u'0');
    } else if (!desktopPopovers(this)) {
        // A conversation is written to its people, without a channel's "#".
        const bool conversation = open && isConversation(*open);
        hint = _context.t(conversation ? u"conversationComposer"_s : u"channelComposer"_s)
                   .replace(u"{channel}"_s, open ? open->name() : QString());
        // A long channel name may take a second line on the phone.
        lines = 2;
    }
    // Refreshes come often, so the hint is set only when its text or its line count differs from
    // what the field already has.
    if (_field->hint() != hint + time || _field->hintLines() != lines)
        _field->setHint(hint, time, lines);
}

// Runs for typed text and for text set by the code. Both are saved as the draft, an empty text
// included, which is how clearing the field in send also clears the stored draft.
void Composer::textChanged()
{
    PlimorState *state = _context.app();
    if (!state)
        return;
    // A composer opened for another account never writes that account's drafts.
    if (state->session().userId() == _draftAccount)
        state->chat().textDrafts().save(_draftAccount, _draftChannel, text(), _draftGeneration);
    // Text put in by setText is not the user typing, so others are not told about it.
    if (!_settingText)
        state->typing().typing();
    refreshSuggestions();
    refreshPrivacyNotice();
}

// Use this instead of writing to the field directly: the flag marks the change as made by the code
// while textChanged runs inside the call.
void Composer::setText(const QString &text)
{
    _settingText = true;
    _field->setTextAtEnd(text);
    _settingText = false;
}

// Banner and row are brought up to date before the signal, so listeners find the buttons already
// in their new state.
void Composer::setSending(bool sending)
{
    _sending = sending;
    refreshBanner();
    refreshRow();
    Q_EMIT sendingChanged();
}

// Unlike the list on screen, this does not look at whether the channel refuses messages.
QList<ComposerSuggestion> Composer::suggestions() const
{
    PlimorState *state = _context.app();
    return state ? composerSuggestions(*state, text()) : QList<ComposerSuggestion>();
}

void Composer::useSuggestion(const QString &value)
{
    setText(withSuggestion(text(), value));
    refresh();
    _field->setFocus();
}

// Adds the value behind a space and leaves the existing text as it is, where useSuggestion goes
// through withSuggestion: "hi" and ":wave:" become "hi :wave:".
void Composer::useSuggestionOrAppend(const QString &value)
{
    setText(text() + u" "_s + value);
    refresh();
    _field->setFocus();
}

void Composer::setReplyTo(std::optional<Message> message)
{
    _replyTo = std::move(message);
    refreshReply();
    if (_replyTo)
        _field->setFocus();
}

DmPrivacyNotice *Composer::privacyNotice() const
{
    return _privacyNotice;
}

void Composer::addPendingAttachments(const JsonList &records)
{
    for (const Json &record : records)
        _pendingAttachments.append(record);
    refreshAttachments();
}

void Composer::removePendingAttachment(const Json &record)
{
    // A pending photo message already has its attachments, so the list is locked until that
    // message is done.
    if (_attachments->pendingPhotoMessage())
        return;
    for (qsizetype index = 0; index < _pendingAttachments.size(); ++index) {
        // Removes the first record equal to the given one; a second identical record stays.
        if (_pendingAttachments.at(index) == record) {
            _pendingAttachments.removeAt(index);
            break;
        }
    }
    refreshAttachments();
}

bool Composer::acceptsEditorPhotos() const
{
    PlimorState *state = _context.app();
    return state && isPublicPhotoChannel(*state);
}

// Packs all that a send, a retry or a return to the field needs. Keys with a leading underscore
// are for the composer's own use: submitDraft does not pass them on as send options. The nonce is
// made here, once per draft, so it stays the same through retries.
JsonMap Composer::draftRecord(const QString &content, bool fromPhotoEditor) const
{
    PlimorState *state = _context.app();
    JsonMap draft;
    draft.insert(u"content"_s, content);
    draft.insert(u"_attachments"_s, _pendingAttachments.copy());
    draft.insert(u"_reply"_s, _replyTo ? Json(_replyTo->record().copy()) : Json(nullptr));
    draft.insert(u"reply_to"_s, _replyTo ? Json(_replyTo->id()) : Json(nullptr));
    // The presence of this key is what later marks the draft as coming from the photo editor.
    if (fromPhotoEditor)
        draft.insert(u"expected_user_id"_s, _draftAccount);
    JsonList ids;
    for (const Json &record : _pendingAttachments)
        ids.append(string(object(record)[u"id"]));
    draft.insert(u"attachment_ids"_s, ids);
    const QString userId = state ? state->session().userId() : QString();
    draft.insert(u"nonce"_s, userId + u"-"_s + nextNonce(state ? *state->services().clock : Clock::instance()));
    return draft;
}

// Silently does nothing while another send, upload or photo message runs, while a failed draft
// waits in the banner, or when there is neither text nor attachment. Text of spaces alone counts
// as empty, but other text is sent untrimmed.
QCoro::Task<> Composer::send(std::optional<QString> photoCaption)
{
    if (_sending || _failedDraft || _attachments->uploading() || _attachments->pendingPhotoMessage())
        co_return;
    if (photoCaption && !acceptsEditorPhotos())
        throw ApiErrorDisplay(_context.t(u"photoEditorPrivate"_s));
    const QString content = photoCaption.value_or(text());
    if (content.trimmed().isEmpty() && _pendingAttachments.isEmpty())
        co_return;
    // The draft must be taken before the next lines empty the field, the reply and the
    // attachments. Clearing comes before the wait, so the user can write the next message while
    // this one is on its way.
    const JsonMap draft = draftRecord(content, photoCaption.has_value());
    setText(QString());
    _replyTo.reset();
    _pendingAttachments = JsonList();
    refresh();
    co_await submitDraft(draft);
}

// Sends a new or a failed draft. The draft is taken by value because the coroutine needs it after
// the caller's copy may be gone. False means that nothing was attempted; true means the attempt
// ended without an error to report, which includes a privacy refusal.
QCoro::Task<bool> Composer::submitDraft(JsonMap draft)
{
    if (_sending)
        co_return false;
    PlimorState *state = _context.app();
    if (!state)
        co_return false;
    // The scope as it was before the wait; sameComposer compares it afterwards to see whether the
    // user has moved on.
    const MessageActions::ComposerScope taken = state->messageActions().chatComposerScope();
    const bool fromPhotoEditor = !draft[u"expected_user_id"].isMissing();
    QPointer<Composer> self(this);
    // A photo-editor send belongs to the composer that started it.
    const auto sameComposer = [self, state, taken] {
        if (!self)
            return false;
        const std::optional<Channel> &open = state->navigation().channel();
        return state->session().userId() == self->_draftAccount &&
               (open ? open->id() : QString()) == self->_draftChannel &&
               state->chat().textDrafts().generation() == self->_draftGeneration &&
               state->messageActions().chatComposerScope() == taken;
    };
    if (fromPhotoEditor && !sameComposer())
        co_return false;
    setSending(true);

    std::exception_ptr failure;
    std::optional<QString> code;
    try {
        // Checked here as well as in send, because a retry from the banner comes straight to this
        // method.
        if (fromPhotoEditor && !acceptsEditorPhotos())
            throw ApiErrorDisplay(_context.t(u"photoEditorPrivate"_s));
        MessageActions::SendOptions options;
        options.attachments = _ids(draft[u"attachment_ids"]);
        options.nonce = string(draft[u"nonce"]);
        options.expectedUserId = composerOptionalText(draft[u"expected_user_id"]);
        options.libraryId = composerOptionalText(draft[u"library_id"]);
        options.libraryKind = composerOptionalText(draft[u"type"]);
        const QString content = string(draft[u"content"]);
        const std::optional<QString> replyTo = composerOptionalText(draft[u"reply_to"]);
        co_await state->messageActions().sendMessage(content, replyTo, options);
    } catch (const ApiError &error) {
        code = error.code;
        failure = std::current_exception();
    } catch (...) {
        failure = std::current_exception();
    }

    // Success also clears _failedDraft, which is what closes the banner after a retry.
    if (!failure) {
        if (self && (!fromPhotoEditor || sameComposer())) {
            _failedDraft.reset();
            _field->setFocus();
            Q_EMIT messageSent();
        }
    } else if (fromPhotoEditor && !sameComposer()) {
        failure = nullptr;
    } else if (code && isDmPrivacyRefusal(*code)) {
        // The conversation now shows its privacy notice; the text waits in
        // the composer and in the drafts, with no toast.
        failure = nullptr;
        if (draft[u"library_id"].isMissing() && self)
            restoreRefusedDraft(draft);
        else if (draft[u"library_id"].isMissing()) {
            const QString content = string(draft[u"content"]);
            if (!content.isEmpty())
                state->chat().textDrafts().save(_draftAccount, _draftChannel, content, _draftGeneration);
        }
    } else if (code && MessageActions::unsent(*code) && self && draft[u"library_id"].isMissing() &&
               !draft[u"_voice_note"].isTrue()) {
        // Nothing went out: the text and the reply target come back to the
        // field, and the failure says why.
        restoreRefusedDraft(draft);
    } else if (self) {
        // The draft stays whole, with the error code added for refreshBanner to choose its text
        // and buttons by. No code means the failure was not an ApiError.
        JsonMap failed = draft.copy();
        failed.insert(u"_error_code"_s, code ? Json(*code) : Json(nullptr));
        _failedDraft = failed;
    }
    // Must come before the rethrow, or the composer would stay in its sending state and refuse
    // further sends.
    if (self) {
        setSending(false);
        refresh();
    }
    if (failure)
        std::rethrow_exception(failure);
    co_return true;
}

// Puts an unsent draft back as if it had not been sent. The text is stored first, under this
// composer's own account, channel and generation; the field is left alone when the drafts have
// moved to another generation.
void Composer::restoreRefusedDraft(const JsonMap &draft)
{
    PlimorState *state = _context.app();
    if (!state)
        return;
    const QString content = string(draft[u"content"]);
    if (!content.isEmpty())
        state->chat().textDrafts().save(_draftAccount, _draftChannel, content, _draftGeneration);
    if (state->chat().textDrafts().generation() != _draftGeneration)
        return;
    if (!content.isEmpty()) {
        const QString typed = text();
        // What was typed during the send is kept below the returned text: "hello" coming back to a
        // field with "wait" gives "hello", a line break, then "wait".
        setText(typed.isEmpty() ? content : content + u"\n"_s + typed);
    }
    // Attachments are appended, so those added during the send stay. The reply target is replaced
    // by the draft's own, even when the draft had none.
    addPendingAttachments(draft[u"_attachments"].toList());
    if (draft.contains(u"_reply")) {
        const Json &reply = draft[u"_reply"];
        _replyTo = reply.isMap() ? std::optional<Message>(Message(reply.toMap())) : std::nullopt;
    }
    _failedDraft.reset();
}

void Composer::editFailedDraft()
{
    if (!_failedDraft || _sending)
        return;
    // Taken out before anything else changes, since _failedDraft is reset below while the text,
    // attachments and reply are still being moved back.
    const JsonMap draft = *_failedDraft;
    setText(string(draft[u"content"]));
    addPendingAttachments(draft[u"_attachments"].toList());
    const Json &reply = draft[u"_reply"];
    _replyTo = reply.isMap() ? std::optional<Message>(Message(reply.toMap())) : std::nullopt;
    // Resetting it opens the way for send again; the refresh that follows hides the banner and
    // enables the send button.
    _failedDraft.reset();
    refresh();
    _field->setFocus();
}

// Starts an action without waiting for it. The composer goes along as a guarded pointer, since it
// may be destroyed while the action runs.
void Composer::runAction(std::function<QCoro::Task<>()> action)
{
    runInBackground(perform(QPointer<QWidget>(this), &_context, std::move(action)), u"composer action"_s);
}

} // namespace plimor

#include "moc_composer.cpp"
