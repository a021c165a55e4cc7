#pragma once

class QWidget;

namespace plimor {

class PlimorContext;

// The section pages the settings page shows, each built by its own file.
QWidget *accountSettingsView(PlimorContext &context);
QWidget *sessionSettingsView(PlimorContext &context);
QWidget *voiceSettingsView(PlimorContext &context);
QWidget *keybindSettingsView(PlimorContext &context);
QWidget *appearanceSettingsView(PlimorContext &context);
QWidget *fontSizeControl(PlimorContext &context);
QWidget *privacySettingsView(PlimorContext &context);
QWidget *appBehaviorSettingsView(PlimorContext &context);
QWidget *notificationSettingsView(PlimorContext &context);

} // namespace plimor
