#include "ui/age/age_memory_preview.h"

#include "core/async/async.h"
#include "services/age_images.h"

#include <QAccessible>
#include <QBuffer>
#include <QImageReader>
#include <QPainter>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

using namespace Qt::StringLiterals;

namespace plimor {

namespace {

// The first frame at the preview's width, read straight from the bytes; a
// null picture when they do not decode.
QImage decodePreview(QByteArray bytes)
{
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    const QSize full = reader.size();
    if (!full.isValid() || qint64(full.width()) * full.height() > largestAgeImagePixels)
        return {};
    if (full.width() > AgeMemoryPreview::decodeWidth) {
        const int height =
            qMax(1, int(qRound64(qint64(full.height()) * AgeMemoryPreview::decodeWidth / double(full.width()))));
        reader.setScaledSize(QSize(AgeMemoryPreview::decodeWidth, height));
    }
    return reader.read();
}

} // namespace

AgeMemoryPreview::AgeMemoryPreview(QByteArray bytes, QWidget *parent) : QWidget(parent)
{
    setObjectName(u"age-memory-preview"_s);
    // A photograph of a document or a face: nothing for a screen reader to
    // read out.
    setAccessibleName(QString());
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    _bytes = std::move(bytes);
    decode();
}

AgeMemoryPreview::~AgeMemoryPreview()
{
    ++_generation;
    eraseAgeImage(_picture);
}

void AgeMemoryPreview::setBytes(QByteArray bytes)
{
    // The same buffer (shared, not merely equal) is already shown or on
    // its way.
    if (bytes.isSharedWith(_bytes))
        return;
    _bytes = std::move(bytes);
    decode();
}

void AgeMemoryPreview::decode()
{
    const int generation = ++_generation;
    const std::weak_ptr<int> life = _life;
    const QPointer<AgeMemoryPreview> self(this);
    // The worker reads a shared copy of the bytes; the page owns and wipes
    // the buffer itself.
    auto task = [](QPointer<AgeMemoryPreview> view, std::weak_ptr<int> alive, int asked,
                   QByteArray bytes) -> QCoro::Task<> {
        QImage decoded = co_await QtConcurrent::run(decodePreview, std::move(bytes));
        if (!view || alive.expired() || view->_generation != asked) {
            eraseAgeImage(decoded);
            co_return;
        }
        // A failed decode leaves the view as it was.
        if (decoded.isNull())
            co_return;
        QImage previous = std::exchange(view->_picture, std::move(decoded));
        eraseAgeImage(previous);
        view->update();
        Q_EMIT view->pictureShown();
    };
    runInBackground(task(self, life, generation, _bytes), u"age photo preview"_s);
}

void AgeMemoryPreview::paintEvent(QPaintEvent *)
{
    if (_picture.isNull())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QSizeF size = _picture.size();
    size.scale(this->size(), Qt::KeepAspectRatio);
    const QRectF target(QPointF((width() - size.width()) / 2, (height() - size.height()) / 2), size);
    painter.drawImage(target, _picture);
}

} // namespace plimor

#include "moc_age_memory_preview.cpp"
