/*
 * Builds the form that creates or edits a forum post and sends it to the service. The stored post
 * decides the mode: without one there is a content field and a POST request, with one only title
 * and tags and a PATCH. Submitting a single-line field and pressing the button share one path,
 * save() into the static coroutine run(), which validates, locks the form, awaits the request,
 * then shows the failure or closes the panel. showBusy() puts _busy and _error on screen, so it
 * has to run after either changes.
 */
#include "ui/community/forum_post_editor.h"

#include "core/async/async.h"
#include "core/json/readers.h"
#include "data/http/api_path.h"
#include "data/http/http_api.h"
#include "state/error_texts.h"
#include "state/navigation/navigation_state.h"
#include "state/plimor_state.h"
#include "state/session/session_state.h"
#include "state/state_services.h"
#include "ui/community/forum_page.h"
#include "ui/kit/controls/p_button.h"
#include "ui/kit/controls/p_field.h"
#include "ui/kit/controls/plain_label.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/people/community_panel.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextCursor>
#include <QVBoxLayout>

namespace plimor {

using namespace Qt::StringLiterals;

namespace {

constexpr int contentLines = 4;
constexpr int tagsHintLines = 3;

} // namespace

QList<QString> parseForumTags(const QString &text)
{
    QList<QString> tags;
    for (const QString &piece : text.split(u',')) {
        const QString tag = piece.trimmed();
        // Compared case-sensitively after trimming: "a, b,, a, A" gives a, b and A.
        if (!tag.isEmpty() && !tags.contains(tag))
            tags.append(tag);
    }
    return tags;
}

ForumPostEditor::ForumPostEditor(PlimorContext &context, QString channelId, std::optional<Message> post,
                                 QWidget *parent)
    : QWidget(parent),
      _context(context),
      _channelId(std::move(channelId)),
      _post(std::move(post))
{
    setObjectName(u"ForumPostEditor"_s);
    const PlimorTheme &theme = context.theme();
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    const JsonMap forum = _post ? object(_post->record()[u"forum"]) : JsonMap();
    // The callback is copied into two fields and the button, so it holds a guarded pointer and
    // does nothing once the editor is gone.
    QPointer<ForumPostEditor> self(this);
    const auto submit = [self] {
        if (self)
            runInBackground(self->save(), u"forum post"_s);
    };

    PField::Options titleOptions;
    titleOptions.onSubmitted = submit;
    titleOptions.validator = [plimor = &context](const QString &text) -> std::optional<QString> {
        // Tested on the trimmed text because run() sends it trimmed; a title of spaces alone would
        // otherwise go out empty. The content field reuses this validator.
        if (text.trimmed().isEmpty())
            return plimor->t(u"forumRequired"_s);
        return std::nullopt;
    };
    _title = new PField(context, u"forumTitle"_s, string(forum[u"title"]), titleOptions);
    _title->setObjectName(u"forum-editor-title"_s);
    // The cast relies on a field without `lines` set having a QLineEdit inside. The content field
    // below sets it and is cast to QPlainTextEdit instead, so changing a field's line count means
    // changing its cast too.
    static_cast<QLineEdit *>(_title->editor())->setMaxLength(titleLimit);
    column->addWidget(_title);

    if (creating()) {
        PField::Options contentOptions;
        contentOptions.lines = contentLines;
        contentOptions.validator = titleOptions.validator;
        _content = new PField(context, u"forumContent"_s, QString(), contentOptions);
        _content->setObjectName(u"forum-editor-content"_s);
        // A multi-line editor has no length limit of its own.
        connect(static_cast<QPlainTextEdit *>(_content->editor()), &QPlainTextEdit::textChanged, this,
                &ForumPostEditor::keepContentWithinLimit);
        column->addWidget(_content);
    }

    PField::Options tagsOptions;
    tagsOptions.onSubmitted = submit;
    tagsOptions.validator = [plimor = &context](const QString &text) -> std::optional<QString> {
        const QList<QString> tags = parseForumTags(text);
        // Length is counted in UTF-16 units, so a character outside the basic plane, such as most
        // emoji, takes two of the 24.
        const bool tooLong =
            std::any_of(tags.cbegin(), tags.cend(), [](const QString &tag) { return tag.size() > tagLimit; });
        if (tags.size() > maxTags || tooLong)
            return plimor->t(u"forumTagsHint"_s);
        return std::nullopt;
    };
    // Joined with commas so that parseForumTags() gives the same list back when the user leaves
    // the field alone; this holds while no tag contains a comma itself.
    _tags = new PField(context, u"forumTags"_s, forumTags(_post ? _post->record()[u"forum"] : Json()).join(u", "_s),
                       tagsOptions);
    _tags->setObjectName(u"forum-editor-tags"_s);
    // Five tags of 24 characters joined by ", " take 5 * 24 + 4 * 2 = 128 characters, exactly this
    // limit, so a full valid list still fits.
    static_cast<QLineEdit *>(_tags->editor())->setMaxLength(tagsLimit);
    column->addWidget(_tags);
    auto *hint =
        plainLabel(context, context.t(u"forumTagsHint"_s), theme.text.bodySmall, context.colors().onSurfaceVariant);
    hint->setObjectName(u"forum-editor-tags-hint"_s);
    hint->setMaximumHeight(QFontMetrics(hint->font()).lineSpacing() * tagsHintLines);
    column->addWidget(hint);

    _errorLabel = plainLabel(context, QString(), theme.text.bodyMedium, context.colors().error);
    _errorLabel->setObjectName(u"forum-editor-error"_s);
    _errorLabel->hide();
    column->addSpacing(8);
    column->addWidget(_errorLabel);
    _submit = new PButton(context, creating() ? u"forumCreate"_s : u"save"_s, submit);
    _submit->setObjectName(u"forum-editor-submit"_s);
    column->addWidget(_submit);
    // A taller panel keeps the form at its top.
    column->addStretch(1);
}

int ForumPostEditor::contentLimitNow() const
{
    PlimorState *state = _context.app();
    // The conditional yields a temporary optional, which the const reference keeps alive to the
    // end of the function. Without a state or a user the lower limit applies.
    const std::optional<User> &user = state ? state->session().user() : std::nullopt;
    return user && user->orvane() ? paidContentLimit : contentLimit;
}

void ForumPostEditor::keepContentWithinLimit()
{
    auto *editor = static_cast<QPlainTextEdit *>(_content->editor());
    const int limit = contentLimitNow();
    // The document counts its closing paragraph separator as a character, hence the minus one.
    const int length = editor->document()->characterCount() - 1;
    if (length <= limit)
        return;
    QTextCursor cursor(editor->document());
    // Cuts from the end, wherever the typing happened: with a limit of 2000 and 2003 characters,
    // the last three go. The removal emits textChanged again, and that nested call returns at the
    // length check because 2000 is within the limit.
    cursor.setPosition(limit);
    cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
}

QList<QString> ForumPostEditor::parsedTags() const
{
    return parseForumTags(_tags->text());
}

QString ForumPostEditor::nonce()
{
    // Kept after a failed request too, so a second attempt carries the same value. A clock at
    // 1700000000000 ms gives "forum-1700000000000000".
    if (!_nonce) {
        PlimorState *state = _context.app();
        const Clock &clock = state ? *state->services().clock : Clock::instance();
        _nonce = u"forum-"_s + QString::number(clock.now().toMSecsSinceEpoch() * 1000);
    }
    return *_nonce;
}

QCoro::Task<> ForumPostEditor::save()
{
    // The work sits in a static coroutine with a guarded pointer because the widget can be
    // destroyed while the request is awaited, which would leave `this` dangling.
    return run(QPointer<ForumPostEditor>(this));
}

QCoro::Task<> ForumPostEditor::run(QPointer<ForumPostEditor> self)
{
    if (!self || self->_busy)
        co_return;
    // Every field shows its own message, not only the first that fails.
    bool valid = !self->_title->validate().has_value();
    // validate() stands to the left of && on purpose: with `valid` first, short-circuiting would
    // skip the call after an earlier field had failed. The content field is null while editing.
    if (self->_content)
        valid = !self->_content->validate().has_value() && valid;
    valid = !self->_tags->validate().has_value() && valid;
    if (!valid)
        co_return;
    PlimorState *state = self->_context.app();
    const std::optional<Channel> &open = state ? state->navigation().channel() : std::nullopt;
    // The forum was left while the form was open: nothing is sent there.
    if (!state || !state->services().api || !open || open->id() != self->_channelId)
        co_return;
    // Set before the coroutine first suspends, so another submit during the request returns at the
    // check at the top.
    self->_busy = true;
    self->_error.reset();
    self->showBusy();

    JsonMap body;
    body.insert(u"title"_s, self->_title->text().trimmed());
    JsonList tags;
    // The list is sent even when it is empty, so an edit that removes every tag still says so.
    for (const QString &tag : self->parsedTags())
        tags.append(tag);
    body.insert(u"tags"_s, tags);
    QString path;
    HttpMethod method = HttpMethod::Post;
    // Only a new post carries content and a nonce; an edit sends title and tags and names the post
    // in the path.
    if (self->creating()) {
        body.insert(u"content"_s, self->_content->text().trimmed());
        body.insert(u"nonce"_s, self->nonce());
        path = apiPathOf(u"channels"_s, self->_channelId, u"forum-posts"_s);
    } else {
        method = HttpMethod::Patch;
        const QString postId = self->_post->id();
        path = apiPathOf(u"channels"_s, self->_channelId, u"forum-posts"_s, postId);
    }
    // A local copy of the shared pointer keeps the API object alive until the request has
    // finished, even if the services drop theirs.
    const std::shared_ptr<HttpApi> api = state->services().api;
    std::exception_ptr failure;
    try {
        co_await api->request(method, path, body);
    } catch (...) {
        // Stored and not handled here, so success and failure both pass the check for a destroyed
        // editor before any member is touched.
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    self->_busy = false;
    if (failure) {
        // Read again because the state fetched before the wait may no longer be the current one.
        state = self->_context.app();
        self->_error = state ? state->errors().failureMessage(failure) : self->_context.t(u"error"_s);
        self->showBusy();
        co_return;
    }
    self->showBusy();
    Q_EMIT self->saved();
    closeCommunityPanel(self.data(), true);
}

void ForumPostEditor::showBusy()
{
    // _content is null while editing, which the test in the loop skips.
    for (PField *field : {_title, _content, _tags}) {
        if (field)
            field->setEnabled(!_busy);
    }
    _submit->setEnabled(!_busy);
    _errorLabel->setText(_error.value_or(QString()));
    _errorLabel->setVisible(_error.has_value());
}

} // namespace plimor

#include "moc_forum_post_editor.cpp"
