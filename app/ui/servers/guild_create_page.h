#pragma once

// Making a new server or joining one by invite code: a centred card over the
// page on the desktop, a page of its own when narrow. The join variant shows
// the invite card of the typed code as its preview.

#include "core/async/clock.h"
#include "core/json/json.h"
#include "ui/invites/invite_card.h"

#include <QColor>
#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;

namespace plimor {

class Avatar;
class PButton;
class PField;
class PlimorContext;
class PlimorState;
class ShownForm;

class GuildCreatePage : public QWidget {
    Q_OBJECT

public:
    struct Template {
        QString id;
        QString labelKey;
        char32_t glyph;
        // None: the theme's primary (first) or secondary (second) colour.
        std::optional<QColor> accent;
    };
    // In the order shown; the id goes to the service as it is.
    static const QList<Template> &templates();

    // `close` leaves the desktop card; none on the narrow page.
    GuildCreatePage(PlimorContext &context, bool join, std::function<void()> close = {}, QWidget *parent = nullptr);
    ~GuildCreatePage() override;

    bool join() const { return _join; }
    QString templateId() const { return _templateId; }
    bool customising() const { return _customising; }
    bool creating() const { return _creating; }
    QString pickedIcon() const { return _iconPath; }
    qint64 previewGeneration() const { return _previewGeneration; }
    // The preview, while it was asked for the present viewer.
    std::optional<JsonMap> currentPreview() const;
    bool previewBusy() const;

    // Creates the server from the name, template and picked icon, and opens
    // it. Failures reach the caller.
    QCoro::Task<> create();
    QCoro::Task<> pickIcon();
    QCoro::Task<> loadPreview(bool fromLink = false);
    // Reloads a shown preview once the signed-in user's record was replaced.
    void refreshPreviewForViewer();
    // Takes the state's pending invite code into the invite field.
    void takePendingInvite();
    // The invite text changed: any preview and its request are dropped.
    void inviteChanged();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void rebuild();
    QWidget *buildDesktop();
    QWidget *buildNarrow();
    QWidget *buildJoinArea();
    QWidget *buildTemplateRows();
    QWidget *buildCustomising();
    // A fresh holder for the icon preview and the button that picks it.
    QWidget *iconPicker();
    QWidget *buildFooter();
    void showPreview();
    void nameChanged();
    void choose(const QString &templateId, bool customise);
    void runAction(std::function<QCoro::Task<>()> action, const QString &what);
    void setCreating(bool creating);
    bool desktop() const;
    bool previewOwned(qint64 generation, const InviteViewer &viewer, const QString &code) const;

    PlimorContext &_context;
    PlimorState *_state;
    bool _join;
    std::function<void()> _close;
    PField *_nameField;
    PField *_inviteField;
    QString _templateId = QStringLiteral("gaming");
    bool _customising = false;
    bool _creating = false;
    QString _iconPath;
    std::optional<JsonMap> _preview;
    // Who the preview was asked for; no user before the first request.
    InviteViewer _previewViewer;
    bool _fromLink = false;
    qint64 _previewGeneration = 0;
    bool _loading = false;
    bool _refreshScheduled = false;
    QString _lastInviteText;
    TimerHandle _refreshTimer;
    TimerHandle _pendingTimer;
    TimerHandle _focusTimer;
    ShownForm *_form = nullptr;
    bool _builtDesktop = false;
    QWidget *_body = nullptr;
    QWidget *_previewHolder = nullptr;
    QPointer<InviteCard> _card;
    QPointer<Avatar> _avatar;
    QPointer<QWidget> _avatarHolder;
    QPointer<PButton> _createButton;
    QPointer<QWidget> _backButton;
    QPointer<PButton> _previewButton;
};

} // namespace plimor
