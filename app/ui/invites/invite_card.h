#pragma once

// One server invite: the server's banner, icon, name and counts with a join
// button, or why the invite cannot be used. A record that lacks the preview
// fields, or is only a code from a link, is fetched by the card itself.

#include "core/async/clock.h"
#include "core/json/json.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

namespace plimor {

class HttpApi;
class PButton;
class PlimorContext;
class PlimorState;

// Who a request was made for: the signed-in user's record (compared as the
// very record, so a replaced record of the same account counts as new), its
// id, the session family and the REST client.
struct InviteViewer {
    std::optional<JsonMap> user;
    QString userId;
    std::optional<QString> family;
    std::weak_ptr<HttpApi> api;

    static InviteViewer of(PlimorState *state);
    // The same id and session family.
    bool sameKey(const InviteViewer &other) const;
    bool sameClient(const InviteViewer &other) const;
    bool sameUser(const InviteViewer &other) const;
    bool sameAs(const InviteViewer &other) const { return sameKey(other) && sameClient(other) && sameUser(other); }
};

// The translation key of an invite's failure code; "invalidInvite" for any
// code it does not name, the empty one included.
QString inviteFailureKey(const QString &code);

// Joins through the state's invite acceptance, which asks `stillWanted`
// before it opens the server.
QCoro::Task<> joinInvite(PlimorContext *context, QString code, std::function<bool()> stillWanted);

class InviteCard : public QWidget {
    Q_OBJECT

public:
    InviteCard(PlimorContext &context, JsonMap invite, QWidget *parent = nullptr);
    ~InviteCard() override;

    // A new record: the card starts over unless nothing it shows changed.
    void setInvite(JsonMap invite);
    const JsonMap &invite() const { return _invite; }
    // The fetched preview, while it belongs to the present viewer.
    std::optional<JsonMap> shownPreview() const;
    bool joining() const { return _joining; }
    // The failure text shown instead of the server, empty when it shows one.
    QString failureText() const { return _failureText; }

    // The card stays at most `width` wide at the start of a wider place,
    // as tall as it is at the width it takes.
    void setWidthCap(int width);

    // Fetches the preview after the next frame when the record lacks it.
    void schedulePreview();
    // Whether a fetch made for `generation` and `viewer` may still apply.
    bool currentViewer(qint64 generation, const InviteViewer &viewer) const;

private:
    static QCoro::Task<> fetch(QPointer<InviteCard> card, qint64 generation, InviteViewer viewer, QString code);
    static QCoro::Task<> fetchPreview(QPointer<InviteCard> card, qint64 generation, InviteViewer viewer, QString code);
    static QCoro::Task<> runJoin(QPointer<InviteCard> card, qint64 generation, InviteViewer viewer, QString code);
    bool viewerMatches() const;
    JsonMap shownRecord() const;
    void rebuild();
    void join();

    PlimorContext &_context;
    JsonMap _invite;
    bool _notFound = false;
    bool _joining = false;
    // A fetch is scheduled or on its way: a record without its server says
    // "loading" meanwhile rather than that it cannot be used.
    bool _fetching = false;
    std::optional<QString> _failureCode;
    std::optional<JsonMap> _preview;
    InviteViewer _viewer;
    qint64 _generation = 0;
    QString _failureText;
    TimerHandle _scheduled;
    QWidget *_surface = nullptr;
    PButton *_join = nullptr;
    int _widthCap = QWIDGETSIZE_MAX;
};

} // namespace plimor
