#pragma once

#include "core/async/clock.h"
#include "ui/kit/layout/anchored_menus.h"

#include <QList>
#include <QPointer>
#include <QWidget>

#include <functional>

class QKeyEvent;

namespace plimor {

class PMenuItem;

namespace detail {

// The frame of one open level: it holds the level's content, sits where the
// placement puts it and tells the level's rows which level they are in.
class LevelScope : public QWidget {
    Q_OBJECT

public:
    LevelScope(PMenuLevelRef level, QWidget *parent);

    const PMenuLevelRef &level() const { return _level; }
    QWidget *content() const { return _content; }
    void setContent(QWidget *content);

protected:
    // A press inside the level is the menu's, whatever button it is.
    void mousePressEvent(QMouseEvent *event) override;

private:
    PMenuLevelRef _level;
    QPointer<QWidget> _content;
};

} // namespace detail

// Runs one menu: the root level and its open submenus stacked over the whole
// window, hover timing and keyboard navigation. It fills its parent (the
// anchored route, or any full-window layer a caller builds) and lets presses
// outside every level through to that parent.
class PMenuHost : public QWidget {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds closeDelay{60};
    static constexpr std::chrono::milliseconds openDelay{90};

    PMenuHost(PMenuLevel root, std::function<void()> onDismiss, QWidget *parent);
    ~PMenuHost() override;

    // The host holding `widget`, or null.
    static PMenuHost *of(const QWidget *widget);

    void dismiss();
    // Inside the content of any open level (left and top edges inclusive).
    bool contains(QPointF globalPosition) const;
    bool isOpen(int level, const PMenuItem *item) const;
    int levelCount() const { return int(_levels.size()); }
    PMenuPlacement rootPlacement() const { return _rootPlacement; }
    // The open level's content widget, for tests and placement checks.
    QWidget *levelContent(int level) const;
    // The level that holds `widget`, or -1.
    int levelOf(const QWidget *widget) const;

    void hovered(int level, PMenuItem *item);
    void openSubmenu(int level, PMenuItem *item, bool focus = false);

    // The menu's key handling; false for keys it leaves to others. Rows and
    // other menu controls pass the keys they do not use here.
    bool key(QKeyEvent *event);

    // Places every open level again (the window or a level's content changed).
    void relayout();

Q_SIGNALS:
    void levelsChanged();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    bool focusNextPrevChild(bool next) override;

private:
    void pushLevel(PMenuLevelRef level);
    void truncate(int level);
    QList<PMenuItem *> ordered(int level) const;
    void focusAt(int level, qsizetype index);
    std::pair<int, qsizetype> focused() const;

    std::function<void()> _onDismiss;
    PMenuPlacement _rootPlacement;
    QList<QPointer<detail::LevelScope>> _levels;
    TimerHandle _hoverTimer;
};

} // namespace plimor
