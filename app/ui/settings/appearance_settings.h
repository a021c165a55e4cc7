#pragma once

#include <QWidget>

#include <memory>

namespace plimor {

class DesktopStartup;
class PlimorContext;

// The width of one theme chip in a row `available` wide: a third of what the
// gaps leave, between 88 and 156.
qreal themeChipWidth(qreal available);

// A theme's miniature: "light", "dark", or both side by side for "system".
class ThemePreview : public QWidget {
    Q_OBJECT

public:
    ThemePreview(PlimorContext &context, QString theme, QWidget *parent = nullptr);
    QSize sizeHint() const override { return {120, 56}; }
    // One miniature window in the colours of the dark or the light theme.
    static void scene(QPainter &painter, const QRectF &box, bool dark);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString _theme;
};

// The theme chips, the compact switch, the text size and link previews.
class AppearanceSettings : public QWidget {
    Q_OBJECT

public:
    explicit AppearanceSettings(PlimorContext &context, QWidget *parent = nullptr);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void layoutChips();

    PlimorContext &_context;
    QWidget *_chips;
    QList<QWidget *> _chipList;
};

// The start-at-login switch over the desktop's login item; it asks again
// whenever the application comes back to the front.
class DesktopStartupSetting : public QWidget {
    Q_OBJECT

public:
    explicit DesktopStartupSetting(PlimorContext &context, QWidget *parent = nullptr);
    ~DesktopStartupSetting() override;

    DesktopStartup &startup() const { return *_startup; }

private:
    void rebuild();

    PlimorContext &_context;
    std::unique_ptr<DesktopStartup> _startup;
    int _listener = 0;
    QWidget *_body = nullptr;
};

} // namespace plimor
