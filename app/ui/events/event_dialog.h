#pragma once

#include "core/json/json.h"
#include "core/rules/event_recurrence.h"
#include "data/http/api_error.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QPointer>
#include <QSet>
#include <QWidget>

#include <memory>
#include <optional>

class QVBoxLayout;

namespace plimor {

class HttpApi;
class PField;
class PlimorContext;

// The form that creates or changes a server event: texts, kind, times, the
// repeat rule with its skipped dates, a voice channel and the adults-only
// flag. It closes after a save or on cancel; a "forbidden" refusal closes it
// with that error in `outcome`, any other refusal stays inside it.
class EventDialog : public QWidget {
    Q_OBJECT

public:
    using Outcome = std::shared_ptr<std::optional<ApiError>>;

    EventDialog(PlimorContext &context, std::optional<JsonMap> event, Outcome outcome, QWidget *parent = nullptr);

    // The rule to send, none without a frequency; throws FormatError for a
    // combination the rule parser refuses.
    std::optional<QString> rule() const;
    QList<EventOccurrence> preview() const;
    void pruneExceptions();
    QCoro::Task<> pick(QString field);
    QCoro::Task<> save();
    // The body a save sends.
    JsonMap body() const;

    // The editor's inputs, public to its tests and gallery.
    QDateTime start;
    QDateTime end;
    QDateTime until;
    QString kind;
    QString frequency = QStringLiteral("none");
    QString ending = QStringLiteral("never");
    std::optional<QString> channelId;
    QList<QString> weekdays;
    QList<QDateTime> exceptions;
    bool ageRestricted = false;
    bool saving = false;
    std::optional<QString> error;

    // In a scroll area, the editor is as tall as its width needs: its rows
    // measure their minimum at their narrowest width, and a scroll area
    // given only that minimum would spread the rows apart.
    QSize minimumSizeHint() const override;

    PField *nameField() const { return _name; }
    PField *descriptionField() const { return _description; }
    PField *locationField() const { return _location; }
    PField *intervalField() const { return _interval; }
    PField *countField() const { return _count; }
    PField *monthDayField() const { return _monthDay; }
    void rebuild();

private:
    QWidget *select(const QString &labelKey, const QString &value, const QList<QString> &values,
                    std::function<void(const QString &)> onChange, const QString &itemKeyPrefix);
    QWidget *dateField(const QString &labelKey, const QDateTime &value, const QString &field);
    void finish();
    static QCoro::Task<> sendEvent(QPointer<EventDialog> self, std::shared_ptr<HttpApi> api, QString path, bool editing,
                                   JsonMap payload);

    PlimorContext &_context;
    std::optional<JsonMap> _event;
    Outcome _outcome;
    std::optional<QString> _pruneKey;
    PField *_name;
    PField *_description;
    PField *_location;
    PField *_interval;
    PField *_count;
    PField *_monthDay;
    QVBoxLayout *_column;
    QWidget *_body = nullptr;
};

// Opens the editor (a sheet on phones, the standard dialog otherwise) for
// `event`, or for a new event of the open server; fails with the service's
// "forbidden" refusal.
QCoro::Task<> openEventEditor(QPointer<QWidget> context, PlimorContext *plimor, std::optional<JsonMap> event);

// The editor for a new event of the open server, failures shown as a toast.
QCoro::Task<> createEventDialog(QPointer<QWidget> anchor, PlimorContext *context);

} // namespace plimor
