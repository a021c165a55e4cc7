#pragma once

#include "core/json/json.h"

#include <QLabel>

namespace plimor {

class PlimorContext;

// What an audit record's action code reads as: the label and the text of the
// raw code (empty for null), which staff see as the tooltip.
struct AuditActionDisplay {
    QString label;
    QString code;
};
AuditActionDisplay auditActionDisplay(const PlimorContext &context, const Json &code);

// One audit action as people read it. The raw code is at hand on hover for
// staff, but kept out of what screen readers announce: a QLabel's tooltip
// doubles as its accessible description, so the tip is shown by hand.
class AuditActionText : public QLabel {
    Q_OBJECT

public:
    AuditActionText(PlimorContext &context, Json code, QWidget *parent = nullptr);

    const QString &code() const { return _display.code; }

protected:
    bool event(QEvent *event) override;

private:
    AuditActionDisplay _display;
};

} // namespace plimor
