#pragma once

#include "ui/learning/mission_tasks.h"

#include <QPointer>
#include <QWidget>

class QScrollArea;

namespace plimor {

class PlimorContext;
class ShownForm;

// A thin bar filled in the primary colour to `value` (0 to 1).
class MissionProgress : public QWidget {
    Q_OBJECT

public:
    MissionProgress(PlimorContext &context, qreal value, int thickness = 6, QWidget *parent = nullptr);

    qreal value() const { return _value; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    PlimorContext &_context;
    qreal _value;
    int _thickness;
};

// The desktop missions: a section page with the filter tabs, the hero, the
// list heading with its filter menu and a two-column grid of cards.
class DesktopMissions : public QWidget {
    Q_OBJECT

public:
    DesktopMissions(PlimorContext &context, QList<MissionTask> tasks, QWidget *parent = nullptr);

    // "all", "available" or "completed".
    const QString &filter() const { return _filter; }
    void setFilter(const QString &filter);
    // New done marks: the cards are made again under the filter chosen,
    // with the focus and the scroll where they were.
    void setTasks(QList<MissionTask> tasks);
    // Sets "available" and brings the list heading into view.
    void showAvailable();
    QScrollArea *scrollArea() const { return _scroll; }
    QWidget *heading() const { return _heading; }

private:
    void rebuild();
    void openFilters();

    PlimorContext &_context;
    QList<MissionTask> _tasks;
    QString _filter = QStringLiteral("all");
    QWidget *_page = nullptr;
    QScrollArea *_scroll = nullptr;
    QPointer<QWidget> _heading;
};

// The page of the page key "missions": the desktop missions in a wide
// window, a narrow list in a narrow one and the phone cards on the phone.
class MissionsPage : public QWidget {
    Q_OBJECT

public:
    explicit MissionsPage(PlimorContext &context, QWidget *parent = nullptr);

    enum class Layout { phone, narrow, desktop };
    Layout shownLayout() const { return _layout; }
    bool showDone() const { return _showDone; }
    void setShowDone(bool showDone);
    const QList<MissionTask> &tasks() const { return _tasks; }
    QWidget *content() const { return _content; }

    // The phone cards' order: missions not done first, then the done ones,
    // each group in list order; with `showDone` only the done ones. Gives
    // the positions in `tasks`.
    static QList<int> phoneOrder(const QList<MissionTask> &tasks, bool showDone);

private:
    Layout currentLayout() const;
    void rebuild();
    QWidget *buildPhone();
    QWidget *buildNarrow();

    PlimorContext &_context;
    QList<MissionTask> _tasks;
    bool _showDone = false;
    Layout _layout = Layout::narrow;
    QWidget *_content = nullptr;
    // Nothing is built before the page is shown in its window.
    ShownForm *_form = nullptr;
};

} // namespace plimor
