#pragma once

#include <QObject>
#include <QPointer>

#include <optional>

class QWidget;

namespace plimor {

// Narrow or wide: follows one window's width across the 900-pixel
// breakpoint and says when it crosses it, so a shell swaps layouts once per
// crossing rather than on every resize.
class LayoutContext : public QObject {
    Q_OBJECT

public:
    explicit LayoutContext(QWidget *window);

    bool wide() const { return _wide; }
    static bool isWide(int windowWidth);

Q_SIGNALS:
    void wideChanged(bool wide);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QPointer<QWidget> _window;
    bool _wide;
};

// The form of a view that is narrow or wide by its window: unknown until the
// view is shown in a window, then that window's, bound through its
// `LayoutContext`. A view is often made before it has its window (a page
// the shell makes and only then places), and there its window is itself,
// at a default width; so a view builds nothing that depends on its form
// before `formChanged` first says it, and work it defers asks again when it
// runs. Shown in another window later, it takes that one's form.
class ShownForm : public QObject {
    Q_OBJECT

public:
    explicit ShownForm(QWidget *view);
    ~ShownForm() override;

    bool known() const { return _wide.has_value(); }
    // Each false while the form is unknown.
    bool wide() const { return _wide == true; }
    bool narrow() const { return _wide == false; }

Q_SIGNALS:
    // Once when the view is first shown in its window, then once per
    // crossing of the breakpoint (after the crossing's own events, so that
    // a view its frame retires for the crossing is not built again first).
    void formChanged(bool wide);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void bind();
    void settle();

    QPointer<QWidget> _view;
    QPointer<QWidget> _window;
    QPointer<LayoutContext> _layout;
    std::optional<bool> _wide;
};

} // namespace plimor
