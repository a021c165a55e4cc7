#pragma once

// Small pieces of the library views: the selectable chip of the tab, view
// and category rows, the tappable picture of an item, and the card that
// holds one item of the grid.

#include "core/json/json.h"
#include "ui/kit/controls/p_control.h"

#include <QString>
#include <QWidget>

#include <functional>

namespace plimor {

class PlimorContext;
class PlimorImage;

// A rounded chip, tinted when selected.
class LibraryChip : public PControl {
    Q_OBJECT

public:
    LibraryChip(PlimorContext &context, QString label, bool selected, Action onPressed, QWidget *parent = nullptr);

    bool selected() const { return _selected; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QFont labelFont() const;

    QString _label;
    bool _selected;
};

// A library picture that can be pressed: the image fitted inside, or the
// placeholder icon when there is no address to load or the load fails.
// `url` must already have passed composerMediaUrl.
class LibraryArt : public PControl {
    Q_OBJECT

public:
    LibraryArt(PlimorContext &context, QString url, QString name, Action onPressed = {}, QWidget *parent = nullptr);

    // Null when the placeholder shows from the start.
    PlimorImage *image() const { return _image; }
    bool placeholder() const;
    // Called once the picture failed to load, with the art itself.
    void setOnFailed(std::function<void()> onFailed) { _onFailed = std::move(onFailed); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    PlimorImage *_image = nullptr;
    std::function<void()> _onFailed;
};

// The card of one grid item, rounded, on the card surface.
class LibraryCard : public QWidget {
    Q_OBJECT

public:
    explicit LibraryCard(PlimorContext &context, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    PlimorContext &_context;
};

// The text an item is named by: its "name", else its "title".
QString libraryItemName(const JsonMap &item);

} // namespace plimor
