#pragma once

// The guided learning tour's controls: the profile chooser, the current
// step's card, the tour banner, the simple-mode switch for advanced settings
// and the ring around the control a step points at. Each follows the state
// and saves through it; none keeps state of its own.

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>

namespace plimor {

class LearningProgress;
class PlimorContext;
class PlimorState;

// Saves `progress` as the tour's new state through `perform`, so a refused
// save shows its toast (the state rolls the progress back and flags it).
void saveLearningFrom(QWidget *from, PlimorContext &context, const LearningProgress &progress);
// Whether the tour banner may show at all: a full session that is set up,
// the tour active, no call or voice channel, and neither the Learn page nor
// the settings at their "learn" section.
bool learningBannerAllowed(PlimorState &state);
// True unless a dialog or a phone sheet stands over the widget's window
// (and the widget is not inside it): the tour's marks are for the route in
// front of the person.
bool learningRouteCurrent(const QWidget *widget);

namespace detail {

// Calls `changed` (on the loop's next turn, when the route is in place)
// whenever a dialog or sheet joins or leaves the owner's window, which it
// does as the window's direct child.
class RouteFollower : public QObject {
public:
    RouteFollower(QWidget *owner, std::function<void()> changed);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void follow();

    QWidget *_owner;
    QPointer<QWidget> _window;
    std::function<void()> _changed;
};

} // namespace detail

namespace detail {

// A view that builds its content again whenever `signature` changes.
class LearningView : public QWidget {
    Q_OBJECT

public:
    LearningView(PlimorContext &context, QWidget *parent = nullptr);

Q_SIGNALS:
    // The content was built again (its size may have changed).
    void built();

protected:
    // Called from the constructor of the subclass once it is ready.
    void follow();
    virtual QString signature() const;
    virtual void build() = 0;
    void rebuild();

    PlimorContext &_context;
};

} // namespace detail

// The profile chooser and, once one is chosen, the simple-mode switch.
class LearningPreferences : public detail::LearningView {
    Q_OBJECT

public:
    explicit LearningPreferences(PlimorContext &context, QWidget *parent = nullptr);

protected:
    void build() override;
};

// The current step: where it is, what to do, and the buttons that move on.
class LearningMissionCard : public detail::LearningView {
    Q_OBJECT

public:
    explicit LearningMissionCard(PlimorContext &context, QWidget *parent = nullptr);

protected:
    void build() override;
};

// The tour's banner over a page: its title, a close button and the card.
class LearningBanner : public detail::LearningView {
    Q_OBJECT

public:
    explicit LearningBanner(PlimorContext &context, QWidget *parent = nullptr);

    bool shown() const { return _shown; }
    // As tall as its width needs: the scroll area over the page sizes the
    // banner by its minimum, and its texts measure theirs at their
    // narrowest width, which would push the step's buttons out of view.
    QSize minimumSizeHint() const override;

protected:
    QString signature() const override;
    void build() override;

private:
    bool _shown = false;
};

// In simple mode, the switch that shows or hides the advanced settings
// sections; nothing otherwise. The settings page places it beside its index.
class LearningAdvancedToggle : public detail::LearningView {
    Q_OBJECT

public:
    explicit LearningAdvancedToggle(PlimorContext &context, QWidget *parent = nullptr);

protected:
    void build() override;
};

// Rings `child` while the tour's open step points at `target` (a page key,
// "settings" or "settings:" + a section key). The ring is drawn over the
// child and takes no clicks.
class LearningTarget : public QWidget {
    Q_OBJECT

public:
    LearningTarget(PlimorContext &context, QString target, QWidget *child, QWidget *parent = nullptr);

    const QString &target() const { return _target; }
    bool ringed() const { return _ringed; }
    QWidget *child() const { return _child; }
    // The rule, for a progress and a target.
    static bool ringedFor(const LearningProgress &progress, const QString &target);

private:
    void refresh();

    PlimorContext &_context;
    QString _target;
    QWidget *_child;
    QWidget *_ring;
    bool _ringed = false;
};

} // namespace plimor
