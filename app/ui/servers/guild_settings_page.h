#pragma once

#include "core/json/json.h"
#include "core/models/guild.h"

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

class QVBoxLayout;

namespace plimor {

class GuildOnboardingSettings;
class GuildOverview;
class PlimorContext;
class PlimorState;

// The sections the settings of `guild` offer, in chip order. A member who
// may only dress the server (its "can_manage_appearance" without the
// settings bit) gets the overview alone.
QStringList guildSettingsSections(PlimorState &state, const Guild &guild);

// An audit entry's second line: the actor's name, then the moment in the
// interface language ("yMMMd" and "Hm" in local time), or the text as it
// came when it does not read as a moment.
QString auditSubtitle(const PlimorContext &context, const JsonMap &entry);

// The administration page of the open server: a row of section chips over
// the chosen section. The overview form lives as long as the page shows
// the same server, so typing survives a switch to "ageRating" and back.
class GuildSettingsPage : public QWidget {
    Q_OBJECT

public:
    explicit GuildSettingsPage(PlimorContext &context, QWidget *parent = nullptr);
    ~GuildSettingsPage() override;

    const QString &section() const { return _section; }
    void selectSection(const QString &key);
    const QStringList &shownSections() const { return _shown; }
    // Raising it loads the members, emojis and invites again and rebuilds.
    int reloadCounter() const { return _reload; }
    void reload();

private:
    struct Shown {
        QString guildId;
        QStringList sections;
        qint64 language = 0;
        friend bool operator==(const Shown &, const Shown &) = default;
    };
    Shown shown() const;
    void rebuild();
    QWidget *chips();
    QWidget *content(const Guild &guild);
    QWidget *members(const Guild &guild);
    QWidget *invites(const Guild &guild);
    QWidget *emojis(const Guild &guild);
    QWidget *audit(const Guild &guild);
    QWidget *pyrels(const Guild &guild);

    PlimorContext &_context;
    QString _section = QStringLiteral("overview");
    int _reload = 0;
    QStringList _shown;
    QVBoxLayout *_column;
    QPointer<QWidget> _frame;
    QPointer<GuildOverview> _overview;
    QPointer<GuildOnboardingSettings> _onboarding;
};

} // namespace plimor
