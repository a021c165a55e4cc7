#pragma once

#include "core/json/json.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QSet>
#include <QWidget>

#include <functional>

class QVBoxLayout;

namespace plimor {

class PlimorContext;

// Sends an appeal for one case of the account's standing: true when the
// appeal went out, false when the writer was closed without sending. The
// appeal writer is not part of this build, so for now it always fails with
// a message saying so: an appeal is never reported as sent when it was not.
QCoro::Task<bool> appealWithUvo(QPointer<QWidget> context, PlimorContext *plimor, JsonMap standingCase);

// One standing record: the level, the cases in force, then the account's
// record. An appeal sent from here replaces its button with a note for as
// long as the view lives; `onChanged` then lets the owner fetch again.
class StandingDetails : public QWidget {
    Q_OBJECT

public:
    StandingDetails(PlimorContext &context, JsonMap standing, std::function<void()> onChanged = {},
                    QWidget *parent = nullptr);

    const QSet<QString> &appealed() const { return _appealed; }

private:
    void rebuild();
    QWidget *casePanel(const JsonMap &standingCase);
    void appeal(const JsonMap &standingCase);

    PlimorContext &_context;
    JsonMap _standing;
    std::function<void()> _onChanged;
    QSet<QString> _appealed;
    QWidget *_body = nullptr;
};

// The standing section of the safety page: fetched when shown, fetched again
// after each appeal sent from it.
class AccountStanding : public QWidget {
    Q_OBJECT

public:
    explicit AccountStanding(PlimorContext &context, QWidget *parent = nullptr);

    int reload() const { return _reload; }

private:
    void load();

    PlimorContext &_context;
    QVBoxLayout *_layout;
    QWidget *_loader = nullptr;
    int _reload = 0;
};

// The standing record in a dialog, for a session that may see nothing else.
class StandingDialog : public QWidget {
    Q_OBJECT

public:
    static constexpr QSize contentSize{620, 410};

    explicit StandingDialog(PlimorContext &context, QWidget *parent = nullptr);

    static QCoro::Task<> open(QPointer<QWidget> context, PlimorContext *plimor);
};

// What the window shows instead of the application while the account is
// restricted: why, until when, where to appeal, and the way out.
class RestrictedAccountPage : public QWidget {
    Q_OBJECT

public:
    explicit RestrictedAccountPage(PlimorContext &context, QWidget *parent = nullptr);

    // Signs out here and at the service, so that the restricted session does
    // not stay valid there; a refused or failed request still signs out here.
    static QCoro::Task<> leave(PlimorContext *plimor);

private:
    void rebuild();

    PlimorContext &_context;
    QWidget *_frame = nullptr;
};

} // namespace plimor
