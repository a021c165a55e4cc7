#pragma once

#include "core/json/json.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QRgb>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <optional>

namespace plimor {

class PField;
class PlimorContext;

// A role's colour text ("#" and six hexadecimal digits) as an ARGB value:
// its first "#" reads as "FF"; anything that is no hexadecimal number
// gives the palette's grey.
QRgb roleColour(const QString &text);

// The open server's roles, "@everyone" included, each opening the role
// dialog; `dialogClosed` runs whenever one closes.
class RoleList : public QWidget {
    Q_OBJECT

public:
    RoleList(PlimorContext &context, std::function<void()> dialogClosed, QWidget *parent = nullptr);
};

// The role form: name, colour and permission bits. Bits without a row of
// their own are kept as they came; a role whose stored bits do not read
// shows its rows as unreadable and is saved without them.
class RoleDialog : public QWidget {
    Q_OBJECT

public:
    static const QStringList &palette();

    RoleDialog(PlimorContext &context, std::optional<JsonMap> role, QWidget *parent = nullptr);

    // None while the stored bits do not read.
    std::optional<std::int64_t> permissions() const { return _permissions; }
    const QString &colour() const { return _colour; }
    void setColour(const QString &colour);
    void setBit(std::int64_t bit, bool held);
    // What save sends, and where: a new role has no id.
    JsonMap body() const;
    const std::optional<QString> &roleId() const { return _roleId; }

private:
    void paintSwatches();

    PlimorContext &_context;
    std::optional<QString> _roleId;
    QPointer<PField> _name;
    std::optional<std::int64_t> _permissions;
    QString _colour;
    bool _hoist = false;
    QList<QWidget *> _swatches;
};

// Opens the role dialog for `role`, or for a new role without one; saving
// writes the reply into the open server's roles, the role last. Completes
// when the dialog closes, saved or not.
QCoro::Task<> roleDialog(QPointer<QWidget> from, PlimorContext *plimor, std::optional<JsonMap> role);

} // namespace plimor
