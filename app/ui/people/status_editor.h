#pragma once

#include <QCoro/QCoroTask>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

class QHBoxLayout;
class QLabel;

namespace plimor {

class ChoiceBox;
class PField;
class PlimorContext;
class PlimorTile;
class PMenuItem;

// The presence statuses in the order they are offered.
const QStringList &presenceStatuses();
// The signed-in user's presence status: "online" when none is set.
QString ownPresence(const PlimorContext &context);

// How long a status set in the editor lasts; 0 seconds: until changed.
struct StatusEditorDuration {
    qint64 seconds;
    QString key;
};
const QList<StatusEditorDuration> &statusEditorDurations();

// The note's limit counts what a reader sees as one character, so that an
// emoji made of several code points costs one.
inline constexpr int statusNoteLimit = 128;
int statusNoteLength(const QString &note);
// The note cut to the limit.
QString statusNoteCut(const QString &note);

// The signed-in user's presence, status note and how long the presence
// lasts, chosen together and sent only by `save`. A wide window shows menu
// rows and a selection button; the dialog and the phone sheet show list
// tiles and a drop-down.
class StatusEditor : public QWidget {
    Q_OBJECT

public:
    enum class Form { menu, list };

    static constexpr int editorWidth = 380;

    StatusEditor(PlimorContext &context, Form form, QWidget *parent = nullptr);

    Form form() const { return _form; }
    const QString &status() const { return _status; }
    qint64 seconds() const { return _seconds; }
    QString note() const;
    PField *noteField() const { return _note; }
    QLabel *noteCount() const { return _count; }
    bool saving() const { return _saving; }

    // Choices change only what the editor shows; nothing is sent.
    void choose(const QString &status);
    void chooseSeconds(qint64 seconds);

    // Sends the note, then the status, then reloads the signed-in user, and
    // closes the editor's frame once all three went through. A press while
    // that runs is ignored, so an older note can never land after a newer
    // one. A failure keeps the editor open with its choices (a note already
    // sent stays saved); a sign-out or another account meanwhile ends the
    // sequence before it touches that account.
    void save();
    // Closes the popover, sheet or dialog holding the editor.
    void close();

    QSize sizeHint() const override;

Q_SIGNALS:
    void savingChanged(bool saving);

private:
    static QCoro::Task<> runSave(QPointer<StatusEditor> self, PlimorContext *plimor, QString note, QString status,
                                 qint64 seconds);
    void setSaving(bool saving);
    void showDuration();
    void showCount(const QString &note);

    PlimorContext &_context;
    Form _form;
    QString _status;
    qint64 _seconds = 0;
    bool _saving = false;
    QList<std::pair<QString, PMenuItem *>> _rows;
    QList<std::pair<QString, PlimorTile *>> _tiles;
    PField *_note = nullptr;
    QLabel *_count = nullptr;
    QHBoxLayout *_durationSlot = nullptr;
    QPointer<QWidget> _durationButton;
    ChoiceBox *_durationBox = nullptr;
};

} // namespace plimor
