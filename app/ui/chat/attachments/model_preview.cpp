/*
 * Projects a triangle mesh to a line drawing that the mouse can turn. A drag and an appearance
 * change both edit a copy of the current Wireframe and pass it to showWireframe, which stores it
 * and asks for a repaint when something visible differs. Painting projects the mesh afresh at the
 * widget's present size, so no outline is stored that a resize could make stale.
 */
#include "ui/chat/attachments/model_preview.h"

#include "ui/kit/theme/plimor_context.h"
#include "ui/kit/theme/plimor_theme.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace plimor {

namespace {

// In radians: a drag of 100 pixels turns the model by 1.3, about 74 degrees.
constexpr double modelPreviewTurnPerPixel = 0.013;
constexpr double modelPreviewInitialYaw = 0.6;
constexpr double modelPreviewInitialPitch = 0.4;
constexpr double modelPreviewStrokeWidth = 0.8;

} // namespace

QPainterPath Wireframe::path(QSizeF size) const
{
    QPainterPath outline;
    if (!model)
        return outline;
    // The shorter side sets the scale, so proportions hold in any shape of area. At 400 by 200 it
    // is 150 pixels per model unit.
    const double scale = 0.75 * std::min(size.width(), size.height());
    const double cosYaw = std::cos(yaw), sinYaw = std::sin(yaw);
    const double cosPitch = std::cos(pitch), sinPitch = std::sin(pitch);
    const double centreX = size.width() / 2, centreY = size.height() / 2;
    // Yaw turns the vertex about the vertical axis first, then pitch tilts that result. The depth
    // left over is dropped, which makes the view orthographic. The vertical term is subtracted
    // because y grows downwards on a widget.
    const auto project = [&](quint32 index) {
        const ChatModelVertex &v = model->vertices.at(index);
        const double depth = v.x * sinYaw + v.z * cosYaw;
        return QPointF(centreX + (v.x * cosYaw - v.z * sinYaw) * scale,
                       centreY - (v.y * cosPitch - depth * sinPitch) * scale);
    };
    const QList<quint32> &indices = model->indices;
    // Three indices make one triangle, and a trailing incomplete group is skipped: seven indices
    // draw two triangles.
    for (qsizetype i = 0; i + 2 < indices.size(); i += 3) {
        outline.moveTo(project(indices.at(i)));
        outline.lineTo(project(indices.at(i + 1)));
        outline.lineTo(project(indices.at(i + 2)));
        outline.closeSubpath();
    }
    return outline;
}

void Wireframe::paint(QPainter &painter, QSizeF size) const
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(colour, modelPreviewStrokeWidth));
    painter.drawPath(path(size));
    painter.restore();
}

bool Wireframe::shouldRepaint(const Wireframe &old) const
{
    // Models are compared by pointer, so another object with equal contents still counts as a
    // change.
    return model != old.model || yaw != old.yaw || pitch != old.pitch || colour != old.colour;
}

ChatModelPreview::ChatModelPreview(PlimorContext &context, std::shared_ptr<const ChatModel> model, QWidget *parent)
    : QWidget(parent),
      _context(context)
{
    _wireframe.model = std::move(model);
    _wireframe.yaw = modelPreviewInitialYaw;
    _wireframe.pitch = modelPreviewInitialPitch;
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    applyAppearance();
    connect(&_context, &PlimorContext::appearanceChanged, this, &ChatModelPreview::applyAppearance);
}

ChatModelPreview::~ChatModelPreview() = default;

double ChatModelPreview::yaw() const
{
    return _wireframe.yaw;
}

double ChatModelPreview::pitch() const
{
    return _wireframe.pitch;
}

void ChatModelPreview::applyAppearance()
{
    setAccessibleName(_context.t(QStringLiteral("chatModelPreview")));
    Wireframe next = _wireframe;
    next.colour = _context.colors().secondary;
    showWireframe(next);
}

void ChatModelPreview::showWireframe(const Wireframe &next)
{
    // Compared before the assignment, after which the two would be equal and no repaint would
    // follow.
    const bool changed = next.shouldRepaint(_wireframe);
    _wireframe = next;
    if (changed)
        update();
}

void ChatModelPreview::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    _wireframe.paint(painter, size());
}

void ChatModelPreview::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return QWidget::mousePressEvent(event);
    _dragging = true;
    _lastPosition = event->position();
}

void ChatModelPreview::mouseMoveEvent(QMouseEvent *event)
{
    if (!_dragging)
        return QWidget::mouseMoveEvent(event);
    // Movement is measured from the previous event, not from the press, so the turn adds up step
    // by step.
    const QPointF delta = event->position() - _lastPosition;
    _lastPosition = event->position();
    Wireframe next = _wireframe;
    next.yaw += delta.x() * modelPreviewTurnPerPixel;
    // Past a quarter turn the model would roll over the top: the pitch stops.
    next.pitch =
        std::clamp(next.pitch + delta.y() * modelPreviewTurnPerPixel, -std::numbers::pi / 2, std::numbers::pi / 2);
    showWireframe(next);
}

void ChatModelPreview::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        _dragging = false;
    QWidget::mouseReleaseEvent(event);
}

} // namespace plimor
