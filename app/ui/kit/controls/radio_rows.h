#pragma once

#include "ui/kit/controls/p_control.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QWidget>

namespace plimor {

// One choice of a radio group: its mark and its translated label. The row
// takes the click and Space, and shows the group's selection.
class RadioRow : public PControl {
    Q_OBJECT

public:
    RadioRow(PlimorContext &context, QString label, Action onPressed, QWidget *parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void appearanceChanged() override;

private:
    QString _label;
};

// A column of radio rows over one value. It asks its owner for a new
// value and shows what the owner says: a refused change leaves the mark
// where it was.
class RadioRows : public QWidget {
    Q_OBJECT

public:
    // Value and translation key of each choice, in order.
    using Options = QList<QPair<QString, QString>>;
    using Changed = std::function<void(const QString &)>;

    RadioRows(PlimorContext &context, QString value, Options options, Changed onChanged, bool enabled = true,
              QWidget *parent = nullptr);

    QString value() const { return _value; }
    void setValue(const QString &value);
    // The row of `value`, none when the group does not offer it.
    RadioRow *row(const QString &value) const;

private:
    QString _value;
    QList<QPair<QString, RadioRow *>> _rows;
};

} // namespace plimor
