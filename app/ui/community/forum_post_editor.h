#pragma once

#include "core/models/message.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>

#include <optional>

class QLabel;

namespace plimor {

class PButton;
class PField;
class PlimorContext;

// The tags typed as one text: split at every comma, trimmed, empty pieces
// dropped, and a piece repeated exactly counts once, first place kept.
QList<QString> parseForumTags(const QString &text);

// The form that creates a post in a forum channel, or edits the title and
// tags of one. Fields are checked only when the button is pressed; a failed
// request leaves the form open with every input and the failure inside it,
// and a retry of a new post sends the nonce of the first attempt.
class ForumPostEditor : public QWidget {
    Q_OBJECT

public:
    static constexpr int titleLimit = 100;
    static constexpr int contentLimit = 2000;
    static constexpr int paidContentLimit = 4000;
    static constexpr int tagsLimit = 128;
    static constexpr int tagLimit = 24;
    static constexpr int maxTags = 5;

    ForumPostEditor(PlimorContext &context, QString channelId, std::optional<Message> post = std::nullopt,
                    QWidget *parent = nullptr);

    bool creating() const { return !_post.has_value(); }
    bool busy() const { return _busy; }
    const std::optional<QString> &errorText() const { return _error; }
    PField *titleField() const { return _title; }
    // None while editing: the opening text is written only at creation.
    PField *contentField() const { return _content; }
    PField *tagsField() const { return _tags; }
    // 4000 for the paid plan, else 2000.
    int contentLimitNow() const;

    QList<QString> parsedTags() const;
    // "forum-" and the time in microseconds, made on first use and kept for
    // the editor's life.
    QString nonce();
    // Checks every field and sends; ignored while a request runs.
    QCoro::Task<> save();

Q_SIGNALS:
    // The service took the post; the panel holding the form closes with true.
    void saved();

private:
    static QCoro::Task<> run(QPointer<ForumPostEditor> self);
    void showBusy();
    void keepContentWithinLimit();

    PlimorContext &_context;
    QString _channelId;
    std::optional<Message> _post;
    std::optional<QString> _nonce;
    std::optional<QString> _error;
    bool _busy = false;
    PField *_title = nullptr;
    PField *_content = nullptr;
    PField *_tags = nullptr;
    QLabel *_errorLabel = nullptr;
    PButton *_submit = nullptr;
};

} // namespace plimor
