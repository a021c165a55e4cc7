#pragma once

#include "core/json/readers.h"

#include <QWidget>

namespace plimor {

class PlimorContext;
class PlimorState;

// The preference that shows the side profile of a direct conversation;
// unset counts as shown.
inline constexpr QStringView dmProfilePreference = u"desktop-dm-profile";
// Whether a direct conversation shows the other person beside it: the
// preference, on when missing.
bool dmProfileShown(PlimorState *state);

// Beside a direct conversation on the desktop: the other person's profile
// card, loaded fresh, and the way to their full profile. Nothing without
// another person.
class DesktopDmProfile : public QWidget {
    Q_OBJECT

public:
    static constexpr int panelWidth = 340;

    explicit DesktopDmProfile(PlimorContext &context, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void rebuild();

    PlimorContext &_context;
    QString _recipientId;
    QWidget *_content = nullptr;
};

} // namespace plimor
