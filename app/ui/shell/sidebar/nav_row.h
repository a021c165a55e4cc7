#pragma once

#include "core/models/channel.h"
#include "ui/kit/controls/glyph.h"
#include "ui/kit/controls/p_control.h"

#include <QMetaType>
#include <QPointer>

namespace plimor {

struct ReadState;

// What a channel row shows at its end.
struct SidebarMark {
    enum class Kind { none, countBadge, occupancy, mentions, unreadDot };
    Kind kind = Kind::none;
    // The occupancy or the mention count as the service sent it.
    QString text;
    // The count of the phone badge, which caps it itself.
    int count = 0;

    friend bool operator==(const SidebarMark &, const SidebarMark &) = default;
};

// The first rule that applies: the phone's capped badge for mentions in the
// narrow layout, the occupancy of a voice or stage channel, the uncapped
// mention pill, the unread dot in the wide layout, else nothing. `members`
// is the channel's voice-state count.
SidebarMark sidebarMark(const Channel &channel, const ReadState &readState, bool narrow, int members);

// One row of the sidebar: icon, one-line (or wrapping) label and an end
// mark, which is painted or, for badges, a child view. Wide windows use the
// accent surface and a medium label; narrow ones a tinted selection and a
// bold label for selected or unread rows.
class NavRow : public PControl {
    Q_OBJECT

public:
    struct Options {
        PGlyph icon;
        QString label;
        bool selected = false;
        bool unread = false;
        bool wrap = false;
        bool narrow = false;
        SidebarMark mark;
        // A view at the end instead of a painted mark.
        QWidget *trailing = nullptr;
    };

    NavRow(PlimorContext &context, Options options, Action onTap, QWidget *parent = nullptr);

    const Options &options() const { return _options; }
    const QString &label() const { return _options.label; }
    bool selected() const { return _options.selected; }
    bool unread() const { return _options.unread; }
    const SidebarMark &mark() const { return _options.mark; }
    QWidget *trailing() const { return _options.trailing; }
    // The label's colour and font as painted now, for checks of the look.
    QColor labelColour() const;
    QFont labelFont() const;

    // Changes only the unread look and the end mark.
    void setMarks(bool unread, SidebarMark mark, QWidget *trailing = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

Q_SIGNALS:
    // The pointer came over the row or it took the focus.
    void approached();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void appearanceChanged() override;

private:
    qreal scale() const;
    int markWidth() const;
    QRectF labelRect(int width) const;
    void placeTrailing();

    Options _options;
    bool _hovered = false;
};

} // namespace plimor

Q_DECLARE_METATYPE(plimor::SidebarMark::Kind)
