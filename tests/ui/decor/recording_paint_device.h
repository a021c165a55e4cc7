/*
 * Records what a QPainter draws as a list of calls that a test can count and measure. The device
 * lends its one engine to the painter, which first reports changed state through updateState and
 * then calls a draw method; that method turns the primitive into a path and passes it to record
 * together with the remembered state. The list keeps drawing order and begin does not clear it, so
 * a second painter on the same device appends to it.
 */
#pragma once

#include <QPaintDevice>
#include <QPaintEngine>
#include <QPainterPath>
#include <QPen>
#include <QTransform>

#include <memory>

// A paint device that keeps each primitive drawn on it instead of pixels:
// what was drawn (as a path in device coordinates, for any shape), with which
// pen and brush, so that a recipe can be checked by its primitives.
struct PaintCall {
    enum Kind { path, ellipse, rect, line, polygon };
    Kind kind;
    QPainterPath shape;
    QPen pen;
    QBrush brush;
    QTransform transform;

    // Bounds of the outline without the pen's width: a ring of radius 44.5 measures 89 across
    // however thick its stroke is.
    QRectF bounds() const { return shape.boundingRect(); }
    bool stroked() const { return pen.style() != Qt::NoPen; }
    bool filled() const { return brush.style() != Qt::NoBrush; }
};

class RecordingPaintEngine final : public QPaintEngine {
public:
    // Claiming all features keeps QPainter from replacing primitives with emulated ones. It also
    // leaves transforms to the engine, which is why record maps the shape itself.
    RecordingPaintEngine() : QPaintEngine(QPaintEngine::AllFeatures) {}

    QList<PaintCall> calls;

    bool begin(QPaintDevice *) override { return true; }
    bool end() override { return true; }
    Type type() const override { return QPaintEngine::User; }

    void updateState(const QPaintEngineState &state) override
    {
        // Only the parts flagged as changed are valid to take over; the others keep their value
        // from an earlier update.
        if (state.state() & DirtyPen)
            _pen = state.pen();
        if (state.state() & DirtyBrush)
            _brush = state.brush();
        if (state.state() & DirtyTransform)
            _transform = state.transform();
    }

    void drawPath(const QPainterPath &shape) override { record(PaintCall::path, shape); }
    void drawEllipse(const QRectF &rect) override
    {
        QPainterPath shape;
        shape.addEllipse(rect);
        record(PaintCall::ellipse, shape);
    }
    void drawRects(const QRectF *rects, int count) override
    {
        // A batch becomes one call per rectangle, so counts do not depend on how the painter
        // groups them.
        for (int i = 0; i < count; ++i) {
            QPainterPath shape;
            shape.addRect(rects[i]);
            record(PaintCall::rect, shape);
        }
    }
    void drawLines(const QLineF *lines, int count) override
    {
        for (int i = 0; i < count; ++i) {
            QPainterPath shape(lines[i].p1());
            shape.lineTo(lines[i].p2());
            record(PaintCall::line, shape);
        }
    }
    void drawPolygon(const QPointF *points, int count, PolygonDrawMode) override
    {
        QPainterPath shape;
        shape.addPolygon(QPolygonF(QList<QPointF>(points, points + count)));
        shape.closeSubpath();
        record(PaintCall::polygon, shape);
    }
    void drawPixmap(const QRectF &, const QPixmap &, const QRectF &) override {}

private:
    void record(PaintCall::Kind kind, const QPainterPath &local)
    {
        // The shape is mapped to device coordinates but the pen is stored as set, so under a scale
        // of 2 a pen of width 3 still reads 3.
        calls.append({kind, _transform.map(local), _pen, _brush, _transform});
    }

    QPen _pen;
    QBrush _brush;
    QTransform _transform;
};

class RecordingPaintDevice final : public QPaintDevice {
public:
    explicit RecordingPaintDevice(QSize size = {400, 400}) : _size(size) {}

    QPaintEngine *paintEngine() const override { return &_engine; }
    const QList<PaintCall> &calls() const { return _engine.calls; }

protected:
    int metric(PaintDeviceMetric metric) const override
    {
        switch (metric) {
        case PdmWidth:
            return _size.width();
        case PdmHeight:
            return _size.height();
        case PdmDpiX:
        case PdmDpiY:
        case PdmPhysicalDpiX:
        case PdmPhysicalDpiY:
            return 96;
        case PdmDevicePixelRatio:
            return 1;
        case PdmDevicePixelRatioScaled:
            // Qt divides this metric by the same scale to get the fractional ratio, so the bare
            // scale stands for 1.0.
            return int(QPaintDevice::devicePixelRatioFScale());
        case PdmDepth:
            return 32;
        case PdmNumColors:
            return INT_MAX;
        default:
            return 0;
        }
    }

private:
    QSize _size;
    // Mutable because paintEngine() is const yet has to return a pointer through which the painter
    // changes the engine.
    mutable RecordingPaintEngine _engine;
};
