#pragma once

#include "ui/kit/controls/glyph.h"

#include <QAbstractButton>
#include <QList>
#include <QWidget>

#include <functional>

class QScrollArea;

namespace plimor {

class PlimorContext;

// One text tab of a section bar: the label, underlined in the primary colour
// while selected, and optionally the marker glyph after it. A tab without
// `onTap` shows but never acts or takes the focus.
class DesktopTextTab : public QAbstractButton {
    Q_OBJECT

public:
    static constexpr int tabHeight = 48;
    static constexpr int underline = 2;
    static constexpr int labelSize = 14;
    static constexpr int markerGap = 4;
    static constexpr char32_t markerCodePoint = 59662;

    DesktopTextTab(PlimorContext &context, QString labelKey, bool selected, bool marker = false,
                   std::function<void()> onTap = {}, QWidget *parent = nullptr);

    bool selected() const { return _selected; }
    bool marker() const { return _marker; }
    QColor labelColour() const;
    QFont labelFont() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void nextCheckState() override {}

private:
    PlimorContext &_context;
    QString _labelKey;
    bool _selected;
    bool _marker;
};

// The 48 high bar over a desktop section page: the section's icon (its title
// as the tip), the tabs in a row that scrolls sideways when they do not fit,
// then the actions.
class DesktopSectionBar : public QWidget {
    Q_OBJECT

public:
    static constexpr int barHeight = 48;
    static constexpr int iconSize = 21;
    static constexpr int tabGap = 8;
    static constexpr int sidePadding = 16;
    static constexpr int partGap = 12;

    DesktopSectionBar(PlimorContext &context, PGlyph icon, QString titleKey, QList<QWidget *> tabs,
                      QList<QWidget *> actions = {}, QWidget *parent = nullptr);

    QWidget *icon() const { return _icon; }
    QScrollArea *tabArea() const { return _tabs; }
    // The scheme's on-surface-variant, or on-surface where it has none.
    static QColor iconColour(const PlimorContext &context);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    PlimorContext &_context;
    QWidget *_icon;
    QScrollArea *_tabs;
};

} // namespace plimor
