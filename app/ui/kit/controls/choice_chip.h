#pragma once

#include "ui/kit/controls/p_control.h"

#include <QString>

namespace plimor {

// A pill that picks one of a few choices, labelled by a translation key and
// tinted while chosen. The view that holds the chips decides which is chosen,
// so a press only runs the action.
class ChoiceChip : public PControl {
    Q_OBJECT

public:
    ChoiceChip(PlimorContext &context, QString key, bool chosen, Action onPressed, QWidget *parent = nullptr);

    bool chosen() const { return _chosen; }
    void setChosen(bool chosen);

    QSize sizeHint() const override;

protected:
    void nextCheckState() override {}
    void appearanceChanged() override;
    void paintEvent(QPaintEvent *event) override;

private:
    QString _key;
    bool _chosen;
};

} // namespace plimor
