#pragma once

#include "core/json/json.h"
#include "core/models/guild.h"
#include "core/models/guild_onboarding.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QWidget>

#include <optional>

class QVBoxLayout;

namespace plimor {

class PButton;
class PlimorContext;

// The onboarding section of the server settings: onboarding on or off, up to
// five questions of up to ten options, each option granting up to five
// roles, a preview and one save of the whole record. It edits a working copy
// of its own, so the cached record stays as the service sent it until the
// save has reloaded it, and the copy outlives every failed save.
class GuildOnboardingSettings : public QWidget {
    Q_OBJECT

public:
    static constexpr int maxQuestions = 5;
    static constexpr int maxOptions = 10;
    static constexpr int maxRoles = 5;

    GuildOnboardingSettings(PlimorContext &context, Guild guild, GuildOnboarding onboarding, QWidget *parent = nullptr);

    QString guildId() const { return _guild.id(); }

    // Sends the whole record and reloads the cached one.
    QCoro::Task<> save();
    // The questions as sent: trimmed texts, booleans only where true, empty
    // optional texts left out.
    JsonList payload();
    // A fresh id text, never one the editor has seen or handed out.
    QString id();
    JsonMap newOption();
    QSet<QString> &usedIds();
    JsonList &questions();
    bool &enabled();
    // A text field bound to `key` of `map`: every change is stored raw.
    QWidget *field(JsonMap map, const QString &key, const QString &labelKey, int maxLength);

    bool valid();
    bool busy() const { return _busy; }
    std::optional<QString> error() const { return _error; }
    std::optional<QString> rejectedRoleId() const { return _rejectedRoleId; }
    // The roles an answer may hand out, in the server's order.
    JsonList offeredRoles() const;

private:
    void rebuild();
    void refreshButtons();
    QWidget *questionPanel(JsonMap question);
    QWidget *optionBlock(JsonMap question, JsonMap option);
    void addQuestion();
    void preview(QWidget *anchor);

    PlimorContext &_context;
    Guild _guild;
    GuildOnboarding _onboarding;
    std::optional<bool> _enabled;
    std::optional<JsonList> _questions;
    std::optional<QSet<QString>> _usedIds;
    bool _busy = false;
    std::optional<QString> _error;
    std::optional<QString> _rejectedRoleId;
    qint64 _idCounter;
    QVBoxLayout *_column;
    QPointer<QWidget> _body;
    QPointer<PButton> _previewButton;
    QPointer<PButton> _saveButton;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

} // namespace plimor
