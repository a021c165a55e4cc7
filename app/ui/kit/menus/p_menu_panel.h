#pragma once

#include <QMargins>
#include <QWidget>

#include <functional>
#include <optional>

class QScrollArea;
class QVBoxLayout;

class QLabel;

namespace plimor {

class PlimorContext;

// The card of a menu level: exactly `width` wide, as high as its rows up to
// the room the host leaves it, scrolling beyond that.
class PMenuPanel : public QWidget {
    Q_OBJECT

public:
    static constexpr int standardWidth = 220;

    PMenuPanel(PlimorContext &context, QList<QWidget *> children, int width = standardWidth,
               QMargins padding = QMargins(8, 8, 8, 8), QWidget *parent = nullptr);

    QSize sizeHint() const override;
    QScrollArea *scrollArea() const { return _scroll; }
    QWidget *column() const { return _column; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    PlimorContext &_context;
    int _width;
    QScrollArea *_scroll;
    QWidget *_column;
};

// A 1 pixel line between groups of rows.
class PMenuDivider : public QWidget {
    Q_OBJECT

public:
    explicit PMenuDivider(PlimorContext &context, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    PlimorContext &_context;
};

namespace detail {
class MenuSliderTrack;
}

// A labelled slider row (volumes and the like). Left and Right move it by a
// twentieth of its range, Home and End to its ends; the other keys stay the
// menu's.
class PMenuSlider : public QWidget {
    Q_OBJECT

public:
    struct Options {
        std::function<void(double)> onChanged;
        std::function<void(double)> onChangeEnd;
        std::function<QString(double)> semanticFormatter;
        // The value as shown at the end of the title's line ("80%"); none
        // when unset.
        std::function<QString(double)> valueText;
    };

    PMenuSlider(PlimorContext &context, QString label, double value, double min, double max, Options options,
                QWidget *parent = nullptr);

    // The value shown, clamped into [min, max].
    double value() const;
    // Shows a value from outside without calling the handlers; ignored
    // while a person drags, whose value wins.
    void setValue(double value);
    bool dragging() const;
    void setLabel(const QString &label);
    QWidget *track() const;
    // The value beside the title, or null without `valueText`.
    QLabel *valueLabel() const { return _value; }

private:
    QLabel *_title;
    QLabel *_value = nullptr;
    std::function<QString(double)> _valueText;
    detail::MenuSliderTrack *_track;
};

} // namespace plimor
