#pragma once

#include <QApplication>
#include <QHelpEvent>
#include <QLabel>
#include <QTextDocument>
#include <QToolTip>
#include <QWidget>

namespace plimor::test {

// What the platform tip shows for `widget` after a real help event over its
// middle, as a reader sees it: the label's text when Qt takes it as plain,
// the rendered document's text when it takes it as rich. Empty when no tip
// came up.
inline QString shownToolTip(QWidget *widget, bool *rich = nullptr)
{
    QToolTip::hideText();
    const QPoint middle = widget->rect().center();
    QHelpEvent help(QEvent::ToolTip, middle, widget->mapToGlobal(middle));
    QApplication::sendEvent(widget, &help);
    for (QWidget *top : QApplication::topLevelWidgets()) {
        auto *label = qobject_cast<QLabel *>(top);
        if (!label || top->objectName() != u"qtooltip_label" || !label->isVisible())
            continue;
        const bool richText = label->textFormat() == Qt::RichText ||
                              (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(label->text()));
        if (rich)
            *rich = richText;
        if (!richText)
            return label->text();
        QTextDocument document;
        document.setHtml(label->text());
        return document.toPlainText();
    }
    return QString();
}

} // namespace plimor::test
