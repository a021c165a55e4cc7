#pragma once

#include "core/json/json.h"
#include "core/models/guild.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

class QVBoxLayout;

namespace plimor {

class PField;
class PlimorContext;

// The tags typed as "a, b, a": each trimmed, blanks and repeats left out,
// in the order first written.
QStringList guildTags(const QString &text);

// The overview form of one server: its pictures, name, description and
// tags, and with the settings bit its age rating, listing and category.
// It reads the record once; a change made elsewhere shows when the form is
// made again.
class GuildOverview : public QWidget {
    Q_OBJECT

public:
    GuildOverview(PlimorContext &context, Guild guild, QWidget *parent = nullptr);

    QString guildId() const { return _guild.id(); }
    bool uploading() const { return _uploading; }
    // What save sends.
    JsonMap saveBody() const;
    // Picks a picture of `kind` ("icon" or "banner") and uploads it.
    void changeImage(const QString &kind);
    void removeImage(const QString &kind);
    void save();

private:
    void rebuild();
    void setUploading(bool uploading);
    static QCoro::Task<> upload(QPointer<GuildOverview> self, PlimorContext *plimor, QString kind);

    PlimorContext &_context;
    Guild _guild;
    QVBoxLayout *_column;
    QPointer<QWidget> _body;
    QPointer<PField> _name;
    QPointer<PField> _description;
    QPointer<PField> _tags;
    QString _nameText;
    QString _descriptionText;
    QString _tagsText;
    bool _uploading = false;
    QString _ageRating;
    bool _discoverable = false;
    QString _category;
};

} // namespace plimor
