#pragma once

#include "ui/kit/theme/plimor_theme.h"

#include <QWidget>

class QPainter;

namespace plimor {

class PlimorContext;

namespace detail {

// The official seal: an aqua-to-lime rosette with a dark outline and a check
// mark, drawn on a 24 by 24 grid stretched over the box. The same in both
// themes; the painter's state is left as it was found.
struct SealPainter {
    static void paint(QPainter &painter, const QSizeF &box);
};

} // namespace detail

// The seal of an official community, `size` square, read by assistive
// technology as an image named `label` (the tooltip says the same).
class OfficialBadge : public QWidget {
    Q_OBJECT

public:
    OfficialBadge(PlimorContext &context, QString label, int size, QWidget *parent = nullptr);

    QSize sizeHint() const override { return {_size, _size}; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    int _size;
};

// A server icon with the seal over its bottom-right corner. The seal reaches
// 2 pixels past the icon, so the box is that much larger to the right and
// bottom: a widget cannot draw outside itself.
class OfficialAvatarBadge : public QWidget {
    Q_OBJECT

public:
    static constexpr int sealSize = 18;
    static constexpr int overhang = 2;

    OfficialAvatarBadge(PlimorContext &context, bool official, QString label, QWidget *child,
                        QWidget *parent = nullptr);

    OfficialBadge *badge() const { return _badge; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    QWidget *_child;
    OfficialBadge *_badge = nullptr;
};

// A server name cut with an ellipsis after `maxLines` lines, then, for an
// official server, the seal. The name gives up room before the seal does.
class OfficialGuildName : public QWidget {
    Q_OBJECT

public:
    static constexpr int sealSize = 18;
    static constexpr int gap = 6;

    OfficialGuildName(PlimorContext &context, QString name, QString label, bool official, PTextStyle style,
                      int maxLines = 1, QWidget *parent = nullptr);

    OfficialBadge *badge() const { return _badge; }
    // The name's lines as drawn at the current width, ellipsis included.
    QStringList shownLines() const;

private:
    QWidget *_name;
    OfficialBadge *_badge = nullptr;
};

// A server banner with the seal in a dark pill near its bottom-right corner.
class OfficialBannerBadge : public QWidget {
    Q_OBJECT

public:
    static constexpr int sealSize = 22;
    static constexpr int inset = 10;
    static constexpr int pillPadding = 5;

    OfficialBannerBadge(PlimorContext &context, QString label, QWidget *child, bool official,
                        QWidget *parent = nullptr);

    OfficialBadge *badge() const { return _badge; }
    QWidget *pill() const { return _pill; }
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    QWidget *_child;
    QWidget *_pill = nullptr;
    OfficialBadge *_badge = nullptr;
};

} // namespace plimor
