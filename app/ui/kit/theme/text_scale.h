#pragma once

#include <QHashFunctions>
#include <QString>

namespace plimor {

class PlimorContext;

// The user's text-size choice; the stored text is the value's name.
class PTextSize {
public:
    enum Value { small, normal, large, system };

    constexpr PTextSize(Value value = normal) : _value(value) {}
    constexpr operator Value() const { return _value; }

    // Exact names only; anything else, or nothing, is `normal`.
    static PTextSize parse(const QString &name);
    QString name() const;
    // `system` reads as `normal` (14/15), not 1.0, by design of the choice.
    qreal factor() const;
    class PTextScaler scaler(qreal platformFactor = 1.0) const;

private:
    Value _value;
};

// The application-wide text scaler: the platform's own factor (here a plain
// linear one; Qt applies the display's device-pixel ratio by itself) times the
// user's text-size factor.
class PTextScaler {
public:
    constexpr PTextScaler() = default;
    constexpr PTextScaler(qreal base, qreal factor) : _base(base), _factor(factor) {}

    qreal base() const { return _base; }
    qreal factor() const { return _factor; }
    qreal scale(qreal fontSize) const { return _base * fontSize * _factor; }
    qreal textScaleFactor() const { return scale(14) / 14; }

    friend bool operator==(const PTextScaler &, const PTextScaler &) = default;
    friend size_t qHash(const PTextScaler &scaler, size_t seed = 0) noexcept
    {
        return qHashMulti(seed, scaler._base, scaler._factor);
    }

private:
    qreal _base = 1.0;
    qreal _factor = 14.0 / 15.0;
};

// Density factor for the shell's fixed desktop sizes: 1.0 at the default text
// size, so the layout grows with the text.
struct PDesktopMetrics {
    static qreal scale(const PlimorContext &context);
};

} // namespace plimor
