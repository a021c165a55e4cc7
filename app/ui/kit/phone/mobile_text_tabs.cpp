/*
 * Builds a row of text tabs that scrolls sideways when it is wider than its view. The constructor
 * makes one button per key and label, marks the one whose key equals the selected key, and passes
 * a clicked tab's key to onSelect. A click does not move the mark by itself; that is left to the
 * receiver of the key.
 */
#include "ui/kit/phone/mobile_text_tabs.h"

#include "ui/kit/controls/control_paint.h"
#include "ui/kit/controls/scroll_bars.h"
#include "ui/kit/theme/plimor_context.h"

#include <QAbstractButton>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QPainter>
#include <QtMath>

namespace plimor {

namespace {

class TextTab : public QAbstractButton {
public:
    TextTab(PlimorContext &context, QString key, QString label, bool selected)
        : _context(context),
          _label(std::move(label))
    {
        setObjectName(QStringLiteral("mobile-text-tab"));
        setProperty("tabKey", key);
        setFocusPolicy(Qt::StrongFocus);
        setCheckable(true);
        setChecked(selected);
        setAccessibleName(_label);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }

    // Used for both measuring and painting, so the text is drawn in the font its box was sized
    // for.
    QFont labelFont() const
    {
        PTextStyle style = _context.theme().text.titleMedium;
        style.size = 15;
        style.weight = 700;
        style.letterSpacing = 0;
        return _context.font(style);
    }

    QSize sizeHint() const override
    {
        const QFontMetricsF metrics(labelFont());
        // A label 40.3 wide and 18 high gives 65 by 43: the sums are rounded up so the text is not
        // cut, and the last 3 pixels are for the underline.
        return {qCeil(12 + metrics.horizontalAdvance(_label) + 12), qCeil(10 + metrics.height() + 12 + 3)};
    }

    // Checked here only marks the selected tab: a click reports, the owner
    // decides.
    void nextCheckState() override {}

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const bool selected = isChecked();
        painter.fillRect(QRectF(0, height() - 3, width(), 3), selected ? _context.colors().primary : Qt::transparent);
        painter.setFont(labelFont());
        painter.setPen(selected ? _context.colors().onSurface : _context.colors().onSurfaceVariant);
        // The insets repeat those of sizeHint(), so the two have to change together.
        painter.drawText(QRectF(12, 10, width() - 24, height() - 10 - 12 - 3), Qt::AlignCenter, _label);
        paintFocusRing(painter, this, QRectF(rect()).adjusted(1, 1, -1, -1), 6, _context);
    }

private:
    PlimorContext &_context;
    QString _label;
};

} // namespace

MobileTextTabs::MobileTextTabs(PlimorContext &context, Tabs tabs, QString selected,
                               std::function<void(const QString &key)> onSelect, QWidget *parent)
    : QScrollArea(parent)
{
    setObjectName(QStringLiteral("mobile-text-tabs"));
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    themeScrollBars(this, context);
    auto *strip = new QWidget;
    strip->setAutoFillBackground(false);
    auto *row = new QHBoxLayout(strip);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    for (const auto &[key, label] : tabs) {
        auto *tab = new TextTab(context, key, context.t(label), key == selected);
        // The key is copied into the lambda, which outlives the loop and the list of tabs.
        connect(tab, &QAbstractButton::clicked, this, [onSelect, tabKey = key] {
            if (onSelect)
                onSelect(tabKey);
        });
        row->addWidget(tab);
        _buttons.append(tab);
    }
    // Takes the spare width, so a few tabs stay together at the start.
    row->addStretch(1);
    setWidget(strip);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Fixed once from the tabs' height at construction.
    setFixedHeight(strip->sizeHint().height());
}

} // namespace plimor

#include "moc_mobile_text_tabs.cpp"
