#pragma once

#include <QCoro/QCoroTask>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>

class QRadioButton;

namespace plimor {

class PlimorContext;

// The quick choice among the four presence statuses, with the way to the
// status editor: grouped rows in the phone layout, cards elsewhere. The
// marks follow the signed-in user's status while the picker is open.
class StatusPicker : public QWidget {
    Q_OBJECT

public:
    // `customStatus` runs after the picker closed for the editor.
    StatusPicker(PlimorContext &context, std::function<void()> customStatus, QWidget *parent = nullptr);

    bool phone() const { return _phone; }
    // The status the marks show.
    QString shownStatus() const;

    // Sets `status` until changed; the picker closes once the service took
    // it and stays open with a toast when it did not.
    void choose(const QString &status);
    void openEditor();
    // Closes the sheet holding the picker.
    void close();

private:
    static QCoro::Task<> runChoice(QPointer<StatusPicker> self, PlimorContext *plimor, QString status);
    void showStatus(const QString &status);

    PlimorContext &_context;
    bool _phone;
    std::function<void()> _customStatus;
    QList<std::pair<QString, QRadioButton *>> _marks;
};

} // namespace plimor
