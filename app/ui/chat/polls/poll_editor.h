#pragma once

#include "core/json/json.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QPointer>
#include <QRectF>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QVBoxLayout;

namespace plimor {

class ChoiceRow;
class PButton;
class PField;
class PlimorContext;
class ToggleRow;

// Hands a finished poll body to whoever asked for the poll; it fails when
// the poll was not made.
using PollSubmit = std::function<QCoro::Task<>(JsonMap body)>;

// The form that composes a poll: the question, 2 to 10 options (5 live),
// an emoji each in a chat, and how long it runs. It builds the body only;
// the caller's submit makes the poll, and the form closes its panel when
// that succeeds. A failure stays in the form with every input kept.
class PollEditor : public QWidget {
    Q_OBJECT

public:
    PollEditor(PlimorContext &context, PollSubmit submit, bool live, bool decision, bool attentionAvailable,
               QWidget *parent = nullptr);
    ~PollEditor() override;

    // Hours in a chat, seconds on a live stream, in list order.
    static QList<int> durations(bool live);
    static int defaultDuration(bool live) { return live ? 60 : 24; }
    static int maxOptions(bool live) { return live ? 5 : 10; }

    // Built once, at first use, and sent again by every retry.
    QString nonce();
    bool busy() const { return _busy; }
    const QString &errorText() const { return _errorText; }
    bool canPublish() const;
    int shownDuration() const { return _duration.value_or(defaultDuration(_live)); }

    PField *questionField() const { return _question; }
    // The option text fields in display order.
    QList<PField *> optionFields() const;
    // The emoji field of the option at `position`, once opened.
    PField *emojiField(int position) const;
    void addOption();
    void removeOption(int position);
    void openEmoji(int position);
    void setDuration(int duration);
    void setAllowMultiple(bool allow);
    void setAnonymous(bool anonymous);

    // Sends the body for `duration` through the submit callback.
    void submit(int duration);

    // As tall as the form stands at the community panel's width, so that
    // the panel does not scroll a form that fits.
    QSize sizeHint() const override;

private:
    struct Option {
        quint64 key = 0;
        QWidget *row = nullptr;
        PField *text = nullptr;
        QWidget *emojiOpener = nullptr;
        PField *emoji = nullptr;
        QWidget *remove = nullptr;
        QString emojiText;
    };

    JsonMap body(int duration);
    void appendOption();
    void refresh();
    void setBusy(bool busy);
    void showError(const QString &text);
    QString durationLabel(int duration) const;
    static QCoro::Task<> run(QPointer<PollEditor> self, PollSubmit submit, JsonMap body);

    PlimorContext &_context;
    PollSubmit _submit;
    bool _live;
    bool _decision;
    bool _attentionAvailable;
    PField *_question;
    QVBoxLayout *_rows;
    QList<Option> _options;
    // Taken out of the form, kept until the editor goes.
    QList<QWidget *> _removed;
    quint64 _nextKey = 0;
    PButton *_add;
    ToggleRow *_multipleRow = nullptr;
    ToggleRow *_anonymousRow = nullptr;
    ChoiceRow *_durationRow;
    QLabel *_error;
    PButton *_publish;
    std::optional<int> _duration;
    bool _allowMultiple = false;
    bool _anonymous = true;
    bool _busy = false;
    QString _errorText;
    QString _nonce;
};

// Opens the chat-mode editor for the open channel in a community panel at
// `anchor`. The poll goes to the channel that was open when the editor
// opened, or nowhere: a channel changed meanwhile fails the submission.
QCoro::Task<> showMessagePollEditor(QPointer<QWidget> context, PlimorContext *plimor,
                                    std::optional<QRectF> anchor = std::nullopt, bool decision = false);

} // namespace plimor
