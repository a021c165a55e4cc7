#pragma once

class QPoint;
class QString;
class QWidget;

namespace plimor {

// Gives `widget` the tip `text` shown as written. Qt draws a tip that looks
// like HTML as rich text, so a name or a link could draw a heading or bold
// letters; the tip goes as rich text with every mark escaped. Empty clears it.
void plainToolTip(QWidget *widget, const QString &text);

// The text last given through plainToolTip: toolTip() holds its escaped form.
QString plainToolTipText(const QWidget *widget);

// Shows `text` as written in the platform tip at `globalPos` over `widget`
// at once, for a widget that answers its help event itself and keeps its
// tooltip property empty; empty hides the tip.
void showPlainToolTip(QWidget *widget, const QPoint &globalPos, const QString &text);

} // namespace plimor
