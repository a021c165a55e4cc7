#pragma once

#include "core/json/json.h"

#include <QColor>
#include <QWidget>

namespace plimor {

class PlimorContext;

// The square mark of a linked-account provider. The repository holds no
// other company's brand images, so every provider gets the same kind of
// mark: the first letter of its display name on a tint drawn from its key.
class ConnectionMark : public QWidget {
    Q_OBJECT

public:
    ConnectionMark(PlimorContext &context, QString provider, qreal size, QWidget *parent = nullptr);

    const QString &provider() const { return _provider; }
    // The first user-perceived character of the provider's display name.
    QString letter() const { return _letter; }
    QColor tint() const { return _tint; }

    // The same tint for the same key on every run and machine.
    static QColor tintOf(const QString &provider);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    PlimorContext &_context;
    QString _provider;
    QString _letter;
    QColor _tint;
};

// The activity line of a linked account: live with its title, else the game
// being played, else empty.
QString connectionActivity(PlimorContext &context, const JsonMap &account);

} // namespace plimor
