#pragma once

#include "core/models/guild.h"

#include <QWidget>

#include <functional>

namespace plimor {

class PlimorContext;

// The content of the server's directory sheet: the name, in the guide form
// the description and the onboarding row, every channel under its category
// labels, and in the channels form the roles as pills.
class MobileServerDirectory : public QWidget {
    Q_OBJECT

public:
    struct Actions {
        std::function<void(const Channel &channel)> openChannel;
        std::function<void()> openOnboarding;
    };

    static constexpr int pillGap = 6;

    MobileServerDirectory(PlimorContext &context, Guild guild, bool channels, Actions actions,
                          QWidget *parent = nullptr);

    // Whether the guide offers the server's onboarding: the state holds its
    // record and it is enabled.
    static bool offersOnboarding(const PlimorContext &context, const Guild &guild);
    // The PlimorLine glyph of a channel row.
    static char32_t channelGlyph(const QString &type);

private:
    PlimorContext &_context;
};

} // namespace plimor
