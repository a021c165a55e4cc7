#pragma once

#include "core/json/json.h"

#include <QPropertyNotifier>
#include <QString>
#include <QWidget>

namespace plimor {

class LazyRows;
class PlimorContext;
class ShownForm;

// The members of a group conversation in the order the column lists them:
// by the lower-cased name, compared as plain text. The state's list stays
// as it is.
QList<JsonMap> groupMemberOrder(const JsonList &members);

// The member column beside a conversation: the open server's directory, or
// the members of the group conversation.
class MemberList : public QWidget {
    Q_OBJECT

public:
    static constexpr int columnWidth = 248;

    explicit MemberList(PlimorContext &context, QWidget *parent = nullptr);

    // The open server's id, or empty for the group's list.
    const QString &guildId() const { return _guildId; }
    LazyRows *groupRows() const { return _rows; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void rebuild();
    void refreshGroupRows();

    PlimorContext &_context;
    QString _guildId;
    QWidget *_body = nullptr;
    LazyRows *_rows = nullptr;
    bool _shownWide = false;
    ShownForm *_form = nullptr;
    QPropertyNotifier _presenceWatch;
};

} // namespace plimor
