#pragma once

#include "ui/kit/controls/glyph.h"

#include <QAbstractButton>
#include <QList>
#include <QWidget>

#include <functional>
#include <optional>

namespace plimor {

class PlimorContext;

// A grouped list of the phone layout: an optional title over a card holding
// the rows, with indented dividers between them.
class MobileGroup : public QWidget {
    Q_OBJECT

public:
    static constexpr int dividerIndent = 72;

    MobileGroup(PlimorContext &context, QList<QWidget *> children, QString title = {}, qreal radius = 16,
                QWidget *parent = nullptr);

    // The divider before row `index` (1 or later), or null.
    QWidget *divider(int index) const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    PlimorContext &_context;
    QWidget *_card;
    qreal _radius;
};

// One row of a group: a leading icon or view, one or two lines of text, and
// a trailing view, or the chevron of a row that opens something.
class MobileGroupRow : public QAbstractButton {
    Q_OBJECT

public:
    static constexpr char32_t chevronGlyph = 59662;

    struct Options {
        qreal titleSize = 16;
        QString subtitle;
        std::optional<PGlyph> icon;
        QWidget *leading = nullptr;
        QWidget *trailing = nullptr;
        std::function<void()> onTap;
    };

    MobileGroupRow(PlimorContext &context, QString title, Options options, QWidget *parent = nullptr);

    bool tappable() const { return bool(_onTap); }
    // The view at the row's right end: the caller's, the chevron, or null.
    QWidget *trailing() const { return _trailing; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    bool hitButton(const QPoint &pos) const override { return rect().contains(pos); }

private:
    PlimorContext &_context;
    std::function<void()> _onTap;
    int _minHeight;
    QWidget *_trailing = nullptr;
};

} // namespace plimor
