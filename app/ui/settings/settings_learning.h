#pragma once

#include <QString>

class QWidget;

namespace plimor {

class PlimorContext;

// Where the settings page meets the learning tour: the section contents it
// observes, the rows it points at and its own controls. Each is one call, so
// that the tour's views take the place of these bodies in one file.

// The content of `key` as the tour sees it visited.
QWidget *observedSection(PlimorContext &context, const QString &key, QWidget *content);
// A listed row of `key` as a target the tour can point at ("settings:" and the key).
QWidget *targetRow(PlimorContext &context, const QString &key, QWidget *row);
// The switch between the simple and the full list, under the search field.
QWidget *learningAdvancedToggle(PlimorContext &context);
// The tour's preferences card of the "learn" section.
QWidget *learningPreferences(PlimorContext &context);

} // namespace plimor
