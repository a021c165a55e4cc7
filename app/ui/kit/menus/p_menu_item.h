#pragma once

#include "ui/kit/controls/glyph.h"
#include "ui/kit/layout/anchored_menus.h"

#include <QAbstractButton>
#include <QVariantAnimation>

#include <functional>
#include <optional>

namespace plimor {

class PlimorContext;

// One menu row: label, optional caption, icons, check mark and submenu
// arrow. It lights up on hover or focus and acts on a click, Enter or Space.
// A row without `onTap` and without `submenu` is disabled and never takes
// the keyboard focus.
class PMenuItem : public QAbstractButton {
    Q_OBJECT

public:
    struct Options {
        std::optional<QString> caption;
        // Drawn in a 20 wide box before the label; `leading` wins over `icon`.
        QWidget *leading = nullptr;
        std::optional<PGlyph> icon;
        std::optional<PGlyph> trailingIcon;
        QWidget *trailing = nullptr;
        std::function<void()> onTap;
        MenuBuilder submenu;
        bool destructive = false;
        std::optional<bool> checked;
        // Close the whole menu before `onTap` runs.
        bool closeOnTap = true;
        std::optional<QColor> highlightColor;
        std::optional<QColor> textColor;
        bool muted = false;
        bool wrap = false;
    };

    PMenuItem(PlimorContext &context, QString label, Options options, QWidget *parent = nullptr);

    const QString &label() const { return _label; }
    const Options &options() const { return _options; }
    bool hasSubmenu() const { return bool(_options.submenu); }
    // Enabled, and hovered, focused or showing its open submenu.
    bool active() const;
    // The colour of the label and icons in the current state.
    QColor textColour() const;
    QColor backgroundColour() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

    // What a click, Enter or Space does.
    void activate();

    // For menus that stay open while a choice changes: the tick and the
    // caption follow the new value without building the row again.
    void setTicked(bool ticked);
    void setCaption(std::optional<QString> caption);

protected:
    void paintEvent(QPaintEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void nextCheckState() override {}

private:
    // The width left to the label and caption at a given row width.
    qreal textWidth(int rowWidth) const;
    QSizeF textSize(qreal width) const;
    void placeChildren();
    void updateActive();

    PlimorContext &_context;
    QString _label;
    Options _options;
    bool _hovered = false;
    qreal _activeness = 0;
    QVariantAnimation _fade;
};

} // namespace plimor
