#pragma once

#include <QCoro/QCoroTask>
#include <QList>
#include <QPointer>
#include <QRadioButton>
#include <QRectF>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

namespace plimor {

class PlimorContext;

// The choice mark of the status picker's cards: a ring in the outline
// colour, or filled in the primary colour with a dot when chosen. The tile
// around it takes the tap; assistive technology reads it as a radio button.
class StatusRadioMark : public QRadioButton {
    Q_OBJECT

public:
    static constexpr int size = 24;

    StatusRadioMark(PlimorContext &context, bool chosen, QString label, QWidget *parent = nullptr);

    QSize sizeHint() const override { return {size, size}; }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    PlimorContext &_context;
};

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

// Opens the status choice: the status menu at `anchor` (none: at
// `context`) on a wide window, the picker in a sheet otherwise; completes
// when it closes.
QCoro::Task<> showStatusPicker(QPointer<QWidget> context, PlimorContext *plimor,
                               std::optional<QRectF> anchor = std::nullopt);

} // namespace plimor
