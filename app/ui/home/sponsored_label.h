#pragma once

// The tag that marks a paid card, and the fixed colours of the home's
// cards it shares with them.

#include <QColor>
#include <QLabel>

namespace plimor {

class PlimorContext;

// The fixed colours of the card: it is always dark.
namespace hero {
inline constexpr QRgb background = 0xFF10152B;
inline constexpr QRgb paper = 0xFFF9F8F0;
inline constexpr QRgb panel = 0xFF1A2241;
inline constexpr QRgb gold = 0xFFF3C969;
inline constexpr QRgb teal = 0xFF8CE9E0;
inline constexpr QRgb lime = 0xFFEFFF91;
inline constexpr QRgb tagInk = 0xFF1C2845;
} // namespace hero

class SponsoredLabel : public QLabel {
    Q_OBJECT

public:
    explicit SponsoredLabel(PlimorContext &context, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
};

} // namespace plimor
