#pragma once

#include "core/models/message.h"

#include <QPointer>
#include <QWidget>

#include <functional>

namespace plimor {

class PlimorContext;

// The label key of a post status, and of no status ("forumAll").
QString forumStatusKey(const QString &status);

// What a post row may do; `edit` and `changeStatus` are set only for the
// post's author and those who moderate the forum.
struct ForumPostRowActions {
    std::function<void()> open;
    std::function<void(const QString &tag)> filterByTag;
    std::function<void(QPointer<QWidget> anchor)> edit;
    std::function<void(const QString &status)> changeStatus;
};

// One post of the forum list: a rounded, outlined card with the title over
// up to three lines of the opening text (pressing it opens the thread), then
// the author, the status, the replies, the tags and the author's controls.
class ForumPostRow : public QWidget {
    Q_OBJECT

public:
    static constexpr int gap = 8;

    ForumPostRow(PlimorContext &context, const Message &post, ForumPostRowActions actions, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    PlimorContext &_context;
};

} // namespace plimor
