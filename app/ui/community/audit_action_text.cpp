/*
 * Turns an audit record's action code into a translated label and shows it in a QLabel. The free
 * function computes label and raw code once, and the constructor copies the label to the text and
 * the accessible name. The raw code comes up only in the tooltip event.
 */
#include "ui/community/audit_action_text.h"

#include "core/json/readers.h"
#include "core/rules/labels.h"
#include "ui/kit/controls/plain_label.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/kit/tips/plain_tool_tip.h"

#include <QHelpEvent>

namespace plimor {

AuditActionDisplay auditActionDisplay(const PlimorContext &context, const Json &code)
{
    AuditActionDisplay display;
    display.code = string(code);
    const Translate translate = [&context](const QString &key) { return context.t(key); };
    display.label = auditActionLabel(translate, display.code);
    return display;
}

AuditActionText::AuditActionText(PlimorContext &context, Json code, QWidget *parent)
    : QLabel(parent),
      _display(auditActionDisplay(context, code))
{
    setObjectName(QStringLiteral("audit-action-text"));
    // By default QLabel guesses from the string whether it is rich text; this keeps it literal.
    setTextFormat(Qt::PlainText);
    setText(_display.label);
    setFont(context.font(context.theme().text.bodyMedium));
    QPalette palette = this->palette();
    palette.setColor(QPalette::WindowText, context.colors().onSurface);
    setPalette(palette);
    setAccessibleName(_display.label);
}

bool AuditActionText::event(QEvent *event)
{
    if (event->type() == QEvent::ToolTip) {
        // The code comes from the service: shown as written, never as markup.
        showPlainToolTip(this, static_cast<QHelpEvent *>(event)->globalPos(), _display.code);
        // Ends the handling here, so QLabel never sees the tooltip event.
        return true;
    }
    return QLabel::event(event);
}

} // namespace plimor

#include "moc_audit_action_text.cpp"
