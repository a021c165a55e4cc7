#include "support/ui_test.h"
#include "ui/kit/images/painted_once.h"

#include <QPainter>

using namespace plimor;

class PaintedOnceTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // A second paint copies the kept picture unless what it shows, its size
    // or the scale it is painted at changed; the copy is what was drawn.
    void drawsAgainOnlyForAChange_data()
    {
        QTest::addColumn<size_t>("key");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<qreal>("scale");
        QTest::addColumn<int>("draws");
        QTest::newRow("nothing changed") << size_t(1) << QSize(30, 20) << 1.0 << 1;
        QTest::newRow("what it shows") << size_t(2) << QSize(30, 20) << 1.0 << 2;
        QTest::newRow("its size") << size_t(1) << QSize(31, 20) << 1.0 << 2;
        QTest::newRow("the scale") << size_t(1) << QSize(30, 20) << 2.0 << 2;
    }
    void drawsAgainOnlyForAChange()
    {
        QFETCH(size_t, key);
        QFETCH(QSize, size);
        QFETCH(qreal, scale);
        QFETCH(int, draws);
        PaintedOnce painted;
        int drawn = 0;
        const auto paint = [&](size_t shown, QSize box, qreal ratio) {
            QImage target((QSizeF(box) * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
            target.setDevicePixelRatio(ratio);
            target.fill(Qt::white);
            QPainter painter(&target);
            painted.paint(painter, box, shown, [&](QPainter &picture) {
                ++drawn;
                picture.fillRect(QRectF(0, 0, 10, 10), QColor(Qt::red));
            });
            painter.end();
            return target;
        };
        paint(1, QSize(30, 20), 1.0);
        const QImage second = paint(key, size, scale);
        QCOMPARE(drawn, draws);
        const int inside = int(5 * scale);
        const int outside = int(15 * scale);
        QCOMPARE(second.pixelColor(inside, inside), QColor(Qt::red));
        QCOMPARE(second.pixelColor(outside, outside), QColor(Qt::white));
    }
};

PLIMOR_UI_TEST_MAIN(PaintedOnceTest)
#include "tst_painted_once.moc"
