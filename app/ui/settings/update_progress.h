#pragma once

#include "ui/kit/controls/action_runner.h"

#include <QColor>
#include <QList>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QProgressBar;

namespace plimor {

class DesktopUpdater;
class PlimorContext;

// The self-updater's stage, its figures and what a person may do about it.
// It keeps nothing: its hosts (the update strip, the unsupported gate, the
// about card) make it anew whenever the state or the updater changes.
class UpdateProgressPanel : public QWidget {
    Q_OBJECT

public:
    struct Fields {
        std::shared_ptr<DesktopUpdater> updater;
        // The default action; its label says what it does.
        ActionFactory action;
        std::optional<QString> versionLabel;
        QString notes;
        bool inCall = false;
        std::function<void()> dismiss;
        QString actionLabel = QStringLiteral("clientUpdateAction");
        // The ink of its texts, read against its host's background.
        QColor ink;
    };

    UpdateProgressPanel(PlimorContext &context, Fields fields, QWidget *parent = nullptr);

    // The title key of each stage.
    static QString titleKey(int stage);
    // Brings the bar and the figures up to the updater's in place, so that
    // a download's progress replaces no control under the pointer. False
    // when the panel would show other lines or buttons now (another stage,
    // a retry, a failure): its host makes it anew then.
    bool refreshFigures();

private:
    void build();
    // What the panel shows besides its bar's value and its figures' texts.
    QString shape() const;

    PlimorContext &_context;
    Fields _fields;
    QString _builtShape;
    QPointer<QProgressBar> _bar;
    QList<QPointer<QLabel>> _figures;
};

// Refreshes the panel inside `host` in place; false when there is none or it
// has to be made anew.
bool refreshUpdatePanel(QWidget *host);

// Holds what `build` makes of the updater and makes it again whenever the
// updater changes, for a host that the state's notifications alone would not
// rebuild (the about card).
class UpdatePanelHost : public QWidget {
    Q_OBJECT

public:
    UpdatePanelHost(PlimorContext &context, std::function<QWidget *()> build, QWidget *parent = nullptr);
    ~UpdatePanelHost() override;

private:
    void rebuild();

    std::function<QWidget *()> _build;
    std::weak_ptr<DesktopUpdater> _updater;
    int _listener = 0;
};

// The update action as every host runs it: `perform` of the state's update
// run, so that a failure shows as a toast.
ActionFactory clientUpdateAction(QPointer<QWidget> host, PlimorContext *context);

// The in-call flag the panel reads: a voice room joined or a private call.
bool updateInCall(PlimorContext &context);

} // namespace plimor
