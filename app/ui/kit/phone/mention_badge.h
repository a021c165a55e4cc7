#pragma once

#include <QWidget>

namespace plimor {

class MobileBadge;
class PlimorContext;

// A count on a pill in the error colours beside a navigation entry, "99+"
// above 99; in the phone theme the phone kit's badge. It takes no pointer
// input, so a tap reaches the button under it.
class MentionBadge : public QWidget {
    Q_OBJECT

public:
    MentionBadge(PlimorContext &context, int count, QWidget *parent = nullptr);

    static QString countText(int count);
    int count() const { return _count; }
    QString text() const { return countText(_count); }
    QColor fill() const;
    QColor ink() const;
    // The phone kit's badge shown in the phone theme, else null.
    MobileBadge *phoneBadge() const { return _phoneBadge; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    PlimorContext &_context;
    int _count;
    MobileBadge *_phoneBadge = nullptr;
};

} // namespace plimor
