#pragma once

#include <QWidget>

namespace plimor {

class PlimorContext;

// A count on a red pill over the corner of a button, "99+" above 99. It
// takes no pointer input, so a tap reaches the button under it.
class MentionBadge : public QWidget {
    Q_OBJECT

public:
    MentionBadge(PlimorContext &context, int count, QWidget *parent = nullptr);

    static QString countText(int count);
    int count() const { return _count; }
    QString text() const { return countText(_count); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    PlimorContext &_context;
    int _count;
};

} // namespace plimor
