/*
 * Lays out a form for composing a poll, turns its inputs into a JSON body and hands that to a
 * submit callback. Edits of the question or option texts, and added or removed options, go through
 * refresh(), which renumbers the captions and decides whether publishing is possible. submit()
 * locks the form and starts run(), which awaits the callback and then either closes the panel or
 * shows the failure and unlocks. Option rows are tracked by a key that stays the same when their
 * position changes. showMessagePollEditor() ties the chat variant to the channel open at that
 * moment, and createInChannel() compares again at submission.
 */
#include "ui/chat/polls/poll_editor.h"

#include "core/async/async.h"
#include "core/async/clock.h"
#include "core/async/nonce.h"
#include "state/chat/chat_attention_state.h"
#include "state/chat/community_live_state.h"
#include "state/error_texts.h"
#include "state/navigation/navigation_state.h"
#include "state/plimor_state.h"
#include "ui/kit/controls/choice_row.h"
#include "ui/kit/controls/glyph.h"
#include "ui/kit/controls/p_button.h"
#include "ui/kit/controls/p_field.h"
#include "ui/kit/controls/p_icon.h"
#include "ui/kit/controls/plain_label.h"
#include "ui/kit/controls/toggle_row.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/people/community_panel.h"
#include "ui/people/community_text.h"

#include <QAccessible>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include <stdexcept>

namespace plimor {

using namespace Qt::StringLiterals;

namespace {

constexpr int questionMaxLength = 300;
constexpr int chatOptionMaxLength = 55;
// QLineEdit counts UTF-16 units, not visible characters: a family emoji of three people takes 2 +
// 1 + 2 + 1 + 2 = 8 and just fits.
constexpr int emojiMaxLength = 8;
constexpr int emojiFieldWidth = 68;
constexpr char32_t pollAddGlyph = 59715;
constexpr char32_t pollEmojiGlyph = 59726;
constexpr char32_t pollRemoveGlyph = 59737;

// Applies only to fields whose editor is a QLineEdit; a field with another kind of editor is left
// without a limit.
void limitLength(PField *field, int length)
{
    if (auto *line = qobject_cast<QLineEdit *>(field->editor()))
        line->setMaxLength(length);
}

// The poll goes to the channel the editor was opened for, or nowhere.
QCoro::Task<> createInChannel(PlimorContext *plimor, QString channelId, JsonMap body)
{
    PlimorState *state = plimor->app();
    if (!state)
        throw std::runtime_error("no state");
    // createPoll() gets the body alone, with no channel id, so this comparison is what ties the
    // poll to the channel. A throw here surfaces in PollEditor::run(), which shows it in the form.
    const std::optional<Channel> &open = state->navigation().channel();
    if (!open || open->id() != channelId)
        throw std::runtime_error("channel changed");
    co_await state->communityLive().createPoll(std::move(body));
}

} // namespace

// A live poll has no attention data whatever the caller passes, so the anonymity switch and the
// fields that depend on it exist in chats only. The context is kept by reference and has to
// outlive the editor.
PollEditor::PollEditor(PlimorContext &context, PollSubmit onSubmit, bool live, bool decision, bool attentionAvailable,
                       QWidget *parent)
    : QWidget(parent),
      _context(context),
      _submit(std::move(onSubmit)),
      _live(live),
      _decision(decision),
      _attentionAvailable(!live && attentionAvailable)
{
    setObjectName(u"PollEditor"_s);
    const PlimorTheme &theme = context.theme();
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);

    PField::Options questionOptions;
    questionOptions.onChanged = [this](const QString &) { refresh(); };
    // Enter moves on to the next input instead of publishing a half-filled form.
    questionOptions.onSubmitted = [this] { focusNextChild(); };
    _question = new PField(context, u"pollQuestion"_s, {}, questionOptions);
    _question->setObjectName(u"poll-question-field"_s);
    limitLength(_question, questionMaxLength);
    column->addWidget(_question);

    _rows = new QVBoxLayout;
    _rows->setContentsMargins(0, 0, 0, 0);
    _rows->setSpacing(8);
    column->addLayout(_rows);
    // appendOption() rather than addOption(): the latter calls refresh(), which uses _add and
    // _publish, and neither has been assigned at this point.
    appendOption();
    appendOption();

    _add = new PButton(
        context, u"pollAddOption"_s, [this] { addOption(); }, PGlyph::line(pollAddGlyph), true);
    _add->setObjectName(u"poll-add-option"_s);
    column->addWidget(_add, 0, Qt::AlignLeading);

    if (!_live) {
        _multipleRow =
            new ToggleRow(context, u"pollMultiple"_s, false, true, [this](bool allow) { setAllowMultiple(allow); });
        _multipleRow->setObjectName(u"poll-multiple"_s);
        column->addWidget(_multipleRow);
    }
    if (_attentionAvailable) {
        // The switch's hint follows its value; the row has one fixed hint,
        // so a change puts a fresh row in its place.
        auto *holder = new QWidget;
        holder->setObjectName(u"poll-anonymous-holder"_s);
        auto *holderColumn = new QVBoxLayout(holder);
        holderColumn->setContentsMargins(0, 0, 0, 0);
        column->addWidget(holder);
        // Builds the first row. The holder must already be in the layout, which makes it a child
        // of the editor, because setAnonymous() looks it up by name.
        setAnonymous(true);
    }

    ChoiceRow::Options entries;
    for (const int duration : durations(_live))
        entries.append({QString::number(duration), durationLabel(duration)});
    // The choice values are the durations written as strings, so the initial value has to be one
    // of the entries: 60 for live, 24 for a chat. The callback turns the string back into a
    // number.
    _durationRow = new ChoiceRow(context, u"pollDuration"_s, QString::number(defaultDuration(_live)), entries,
                                 [this](const QString &value) { setDuration(value.toInt()); });
    _durationRow->setObjectName(u"poll-duration"_s);
    column->addWidget(_durationRow);

    _error = plainLabel(context, {}, theme.text.bodySmall, theme.colors.error);
    _error->setObjectName(u"poll-error"_s);
    _error->setWordWrap(true);
    _error->hide();
    column->addWidget(_error);

    _publish = new PButton(context, u"pollPublish"_s, [this] { submit(shownDuration()); });
    _publish->setObjectName(u"poll-publish"_s);
    column->addWidget(_publish);
    column->addStretch(1);
    // The first refresh has to wait until the add and publish buttons exist; it numbers the
    // captions, hides the remove icons while there are two options and disables publishing.
    refresh();
    // The numbered captions and the duration entries carry their numbers in
    // their texts, so a new language words them afresh.
    connect(&context, &PlimorContext::appearanceChanged, this, [this] {
        // The same list filled the row, in the same order, so index i still means the same
        // duration. Only the wording is replaced.
        const QList<int> offered = durations(_live);
        for (int i = 0; i < offered.size(); ++i)
            _durationRow->box()->setItemText(i, durationLabel(offered.at(i)));
        refresh();
    });
}

PollEditor::~PollEditor() = default;

// Asks the layout for its height at the width the panel really gives the form, since wrapped
// labels make the height depend on the width. The result never goes below the minimum height, and
// the width is capped at the panel's inner width.
QSize PollEditor::sizeHint() const
{
    // The panel's card pads its content by 16 on each side.
    const int width = CommunityPanelCard::maxWidth - 32;
    QSize hint = QWidget::sizeHint();
    if (layout() && layout()->hasHeightForWidth())
        hint.setHeight(std::max(layout()->totalHeightForWidth(width), minimumSizeHint().height()));
    return QSize(std::min(hint.width(), width), hint.height());
}

QList<int> PollEditor::durations(bool live)
{
    if (live)
        return {30, 60, 120, 180, 300, 600};
    return {1, 4, 8, 24, 72, 168};
}

// Chat durations are hours and live ones seconds. From 60 seconds up the label switches to minutes
// by integer division, so 180 reads as 3 minutes while 30 stays in seconds. A new live duration
// above 60 should be a multiple of 60, or its label drops the remainder.
QString PollEditor::durationLabel(int duration) const
{
    if (!_live) {
        if (duration == 1)
            return communityText(_context, u"communityOneHour"_s, {{u"n"_s, 1}});
        return communityText(_context, u"communityHours"_s, duration, {{u"n"_s, duration}});
    }
    if (duration >= 60)
        return communityText(_context, u"communityMinutes"_s, duration / 60, {{u"n"_s, duration / 60}});
    return communityText(_context, u"communitySeconds"_s, duration, {{u"n"_s, duration}});
}

QString PollEditor::nonce()
{
    if (_nonce.isEmpty())
        _nonce = u"poll-"_s + nextNonce(Clock::instance());
    return _nonce;
}

QList<PField *> PollEditor::optionFields() const
{
    QList<PField *> fields;
    for (const Option &option : _options)
        fields.append(option.text);
    return fields;
}

// Null for a position out of range as well as for an option whose emoji field has not been opened.
PField *PollEditor::emojiField(int position) const
{
    return position >= 0 && position < _options.size() ? _options[position].emoji : nullptr;
}

// Each row shown must have text, so a blank third option blocks publishing until it is filled or
// removed. Text of spaces only counts as blank, and a missing emoji does not matter.
bool PollEditor::canPublish() const
{
    if (_busy || _question->text().trimmed().isEmpty())
        return false;
    for (const Option &option : _options)
        if (option.text->text().trimmed().isEmpty())
            return false;
    return true;
}

// Adds a row at the end of both _rows and _options, which keeps the two in the same order. It
// neither checks the maximum nor refreshes; callers do that.
void PollEditor::appendOption()
{
    Option option;
    // Keys are not reused. After options 0 and 1, removing 1 and adding another gives key 2,
    // although its caption again says number 2.
    option.key = _nextKey++;
    const quint64 key = option.key;
    option.row = new QWidget;
    option.row->setObjectName(u"poll-option-"_s + QString::number(key));
    auto *line = new QHBoxLayout(option.row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(6);
    PField::Options textOptions;
    textOptions.onChanged = [this](const QString &) { refresh(); };
    textOptions.onSubmitted = [this] { focusNextChild(); };
    option.text = new PField(_context, u"pollOptionNumber"_s, {}, textOptions);
    option.text->setObjectName(u"poll-option-text"_s);
    if (!_live)
        limitLength(option.text, chatOptionMaxLength);
    line->addWidget(option.text, 1);
    if (!_live) {
        // Rows are found by key, not by place: a removal earlier in the list
        // must not hand this row's emoji to another.
        const auto position = [this, key] {
            // The position is looked up at the moment of the press. A key no longer in the list
            // gives -1, which openEmoji() ignores.
            for (int i = 0; i < _options.size(); ++i)
                if (_options[i].key == key)
                    return i;
            return -1;
        };
        option.emojiOpener = new PIcon(
            _context, PGlyph::line(pollEmojiGlyph), u"pollEmoji"_s, [this, position] { openEmoji(position()); }, false,
            std::nullopt, 19);
        option.emojiOpener->setObjectName(u"poll-emoji-open"_s);
    }
    option.remove = new PIcon(_context, PGlyph::line(pollRemoveGlyph), u"remove"_s, [this, key] {
        for (int i = 0; i < _options.size(); ++i)
            if (_options[i].key == key)
                return removeOption(i);
    });
    option.remove->setObjectName(u"poll-option-remove"_s);
    // The field keeps room for an error line under its box; the icons stand
    // beside the box itself, centred on it.
    auto *trailing = new QVBoxLayout;
    const int box = option.text->editor()->sizeHint().height();
    // The lower margin skips the error room and then half of the height left over: with a box of
    // 40 and an icon of 32 that adds 4. An icon taller than the box adds nothing instead of a
    // negative margin.
    trailing->setContentsMargins(0, 0, 0,
                                 PField::errorRoom + std::max(0, (box - option.remove->sizeHint().height()) / 2));
    trailing->addStretch(1);
    auto *icons = new QHBoxLayout;
    icons->setSpacing(6);
    if (option.emojiOpener)
        icons->addWidget(option.emojiOpener);
    icons->addWidget(option.remove);
    trailing->addLayout(icons);
    line->addLayout(trailing);
    _rows->addWidget(option.row);
    _options.append(option);
}

// Does nothing while a submission runs or once the maximum is reached, 10 options in a chat and 5
// live. The new row takes the focus so that typing can go on.
void PollEditor::addOption()
{
    if (_busy || _options.size() >= maxOptions(_live))
        return;
    appendOption();
    refresh();
    _options.last().text->editor()->setFocus();
}

// Keeps at least two options and ignores a position out of range.
void PollEditor::removeOption(int position)
{
    if (_busy || _options.size() <= 2 || position < 0 || position >= _options.size())
        return;
    const Option option = _options.takeAt(position);
    _rows->removeWidget(option.row);
    // The row is hidden and kept, not deleted, because this call can come from the remove icon
    // inside that very row, whose handler is still running.
    option.row->hide();
    _removed.append(option.row);
    refresh();
}

// Replaces the row's opener icon with an emoji field. It works once per option: a second call
// finds the field and returns, and live polls have none.
void PollEditor::openEmoji(int position)
{
    if (_live || position < 0 || position >= _options.size() || _options[position].emoji)
        return;
    Option &option = _options[position];
    const quint64 key = option.key;
    PField::Options emojiOptions;
    // The handler finds its option by key. A reference or an index kept from now could point
    // elsewhere after options are added or removed.
    emojiOptions.onChanged = [this, key](const QString &text) {
        for (Option &each : _options)
            if (each.key == key)
                each.emojiText = text;
    };
    option.emoji = new PField(_context, u"pollEmoji"_s, option.emojiText, emojiOptions);
    option.emoji->setObjectName(u"poll-emoji-field"_s);
    option.emoji->setFixedWidth(emojiFieldWidth);
    limitLength(option.emoji, emojiMaxLength);
    auto *line = static_cast<QHBoxLayout *>(option.row->layout());
    // Index 1 is the place between the text field at 0 and the trailing icons.
    line->insertWidget(1, option.emoji);
    option.emojiOpener->hide();
    option.emoji->setEnabled(!_busy);
    option.emoji->editor()->setFocus();
}

// Takes offered values only: 45 is in neither list and leaves the earlier choice standing, and so
// does the 0 that toInt() gives for text that is no number.
void PollEditor::setDuration(int duration)
{
    if (durations(_live).contains(duration))
        _duration = duration;
}

void PollEditor::setAllowMultiple(bool allow)
{
    _allowMultiple = allow;
    // The row's own callback arrives here too, so it is written back only when it shows something
    // else.
    if (_multipleRow && _multipleRow->value() != allow)
        _multipleRow->setValue(allow);
}

// Without attention data the value is stored but no row is built, and body() leaves it out.
void PollEditor::setAnonymous(bool anonymous)
{
    _anonymous = anonymous;
    if (!_attentionAvailable)
        return;
    auto *holder = findChild<QWidget *>(u"poll-anonymous-holder"_s);
    if (_anonymousRow && _anonymousRow->value() == anonymous)
        return;
    if (_anonymousRow) {
        _anonymousRow->hide();
        // Deleted later, since this may be running inside the callback of the row being replaced.
        _anonymousRow->deleteLater();
    }
    // A row built during a submission starts disabled, like the other inputs.
    _anonymousRow = new ToggleRow(
        _context, u"chatAnonymousPoll"_s, anonymous, !_busy, [this](bool value) { setAnonymous(value); },
        anonymous ? u"chatAnonymousHint"_s : u"chatPublicVotesHint"_s);
    _anonymousRow->setObjectName(u"poll-anonymous"_s);
    holder->layout()->addWidget(_anonymousRow);
}

// Brings everything that depends on the option count, the texts or _busy up to date, so it has to
// follow a change to any of them. Captions come from the position: when the second of three
// options goes, the third becomes number 2.
void PollEditor::refresh()
{
    for (int i = 0; i < _options.size(); ++i) {
        const Option &option = _options[i];
        option.text->setLabel(communityText(_context, u"pollOptionNumber"_s, {{u"n"_s, i + 1}}));
        option.remove->setVisible(_options.size() > 2);
    }
    _add->setVisible(_options.size() < maxOptions(_live));
    _publish->setEnabled(canPublish());
}

void PollEditor::setBusy(bool busy)
{
    _busy = busy;
    _question->setEnabled(!busy);
    for (const Option &option : _options) {
        option.text->setEnabled(!busy);
        if (option.emoji)
            option.emoji->setEnabled(!busy);
        if (option.emojiOpener)
            option.emojiOpener->setEnabled(!busy);
        option.remove->setEnabled(!busy);
    }
    _add->setEnabled(!busy);
    if (_multipleRow)
        _multipleRow->setEnabled(!busy);
    if (_anonymousRow)
        _anonymousRow->setEnabled(!busy);
    _durationRow->setEnabled(!busy);
    // canPublish() reads _busy, so the publish button follows from here and needs no line of its
    // own above.
    refresh();
}

// An empty text clears the error and hides its label.
void PollEditor::showError(const QString &text)
{
    _errorText = text;
    _error->setText(text);
    _error->setAccessibleName(text);
    _error->setVisible(!text.isEmpty());
    // A live region: a screen reader reads the failure as it appears.
    if (!text.isEmpty() && QAccessible::isActive()) {
        // The accessible name is set and the label shown before the event goes out, so that a
        // reader asking for the name gets the new text.
        QAccessibleEvent announce(_error, QAccessible::NameChanged);
        QAccessible::updateAccessibility(&announce);
    }
}

// Live polls send options as plain strings and the duration in seconds. Chat polls send a map per
// option, with an emoji only when one was entered, and the duration in hours: "Yes" without an
// emoji becomes {"text": "Yes"}.
JsonMap PollEditor::body(int duration)
{
    JsonMap result;
    result.insert(u"question"_s, _question->text().trimmed());
    if (_live) {
        JsonList texts;
        for (const Option &option : _options)
            texts.append(option.text->text().trimmed());
        result.insert(u"options"_s, texts);
        result.insert(u"duration_seconds"_s, qint64(duration));
        return result;
    }
    JsonList options;
    for (const Option &option : _options) {
        JsonMap entry{{u"text"_s, option.text->text().trimmed()}};
        const QString emoji = option.emojiText.trimmed();
        if (!emoji.isEmpty())
            entry.insert(u"emoji"_s, emoji);
        options.append(entry);
    }
    result.insert(u"options"_s, options);
    result.insert(u"duration_hours"_s, qint64(duration));
    result.insert(u"allow_multiple"_s, _allowMultiple);
    // Without the channel's attention data the service takes neither a
    // decision nor the anonymity choice, and a retry needs no nonce.
    if (_attentionAvailable) {
        result.insert(u"is_decision"_s, _decision);
        result.insert(u"anonymous"_s, _anonymous);
        result.insert(u"nonce"_s, nonce());
    }
    return result;
}

void PollEditor::submit(int duration)
{
    if (!canPublish())
        return;
    // Set before the background task starts: canPublish() is false from here on, so a second press
    // cannot send the poll twice.
    setBusy(true);
    showError({});
    runInBackground(run(QPointer<PollEditor>(this), _submit, body(duration)), u"poll editor"_s);
}

// Static, with its own copies of the callback and body, because the editor may be destroyed while
// the request is under way. Nothing may touch the editor after the await before `self` is checked.
QCoro::Task<> PollEditor::run(QPointer<PollEditor> self, PollSubmit submit, JsonMap body)
{
    std::exception_ptr failure;
    try {
        if (!submit)
            throw std::runtime_error("no submit");
        co_await submit(std::move(body));
    } catch (...) {
        failure = std::current_exception();
    }
    // With the form gone there is nobody to tell, so success and failure alike end here.
    if (!self)
        co_return;
    if (!failure) {
        // Busy stays set: the form is on its way out.
        closeCommunityPanel(self, true);
        co_return;
    }
    // Without an app state there is no translator for the exception, so a general error text
    // stands in.
    PlimorState *state = self->_context.app();
    self->showError(state ? state->errors().failureMessage(failure) : self->_context.t(u"error"_s));
    self->setBusy(false);
}

QCoro::Task<> showMessagePollEditor(QPointer<QWidget> context, PlimorContext *plimor, std::optional<QRectF> anchor,
                                    bool decision)
{
    PlimorState *state = plimor ? plimor->app() : nullptr;
    if (!context || !state)
        co_return;
    const std::optional<Channel> &open = state->navigation().channel();
    // Copied as a string, since the navigation's channel can change while the panel is open.
    // Attention availability is likewise read once, at opening.
    const QString channelId = open ? open->id() : QString();
    const bool attention = state->chatAttention().chatAttentionAvailable();
    const PollSubmit submit = [plimor, channelId](JsonMap body) {
        return createInChannel(plimor, channelId, std::move(body));
    };
    const CommunityPanelBuilder builder = [submit, decision, attention](PlimorContext &panelContext) -> QWidget * {
        return new PollEditor(panelContext, submit, false, decision, attention);
    };
    const QString title = plimor->t(decision ? u"chatDecision"_s : u"chatPoll"_s);
    co_await showCommunityPanel(context, plimor, builder, title, anchor);
}

} // namespace plimor

#include "moc_poll_editor.cpp"
