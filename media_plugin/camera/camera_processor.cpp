/*
 * Applies blur, a replacement background and face framing to camera frames, one output per input.
 * onFrame copies the latest detection results under _state, scales the upright picture down, may
 * queue a small copy for detect, then composes and crops with the results it already has. detect
 * runs on the inference queue and publishes face, mask and time together under the same lock.
 * _busy keeps at most one detection under way, and the age of the results decides whether they may
 * still be used. The configuration is fixed once initWithConfiguration has returned, so it is read
 * without the lock.
 */
#include "media_plugin/camera/camera_processor.h"

#include <QBuffer>
#include <QImageReader>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <deque>
#include <thread>

namespace plimor {

namespace {

constexpr int maxFrames = 24;
constexpr qint64 maxEncodedBytes = 16 * 1024 * 1024;
constexpr qint64 maxPixelBytes = 16 * 1024 * 1024;
constexpr int maxSide = 640;
constexpr int inferenceSide = 384;
// The comparison in onFrame is strict. With frames every 33 ms, a detection at 0 is followed by
// the next at 132, since 99 is still too early.
constexpr auto inferenceInterval = std::chrono::milliseconds(100);
// Several detection intervals long, so a late or failed detection does not drop the mask at once.
// The face may be older still, as a slightly stale crop shows less than a stale mask.
constexpr auto maskLife = std::chrono::milliseconds(500);
constexpr auto faceLife = std::chrono::seconds(1);
// The picture is blurred at a quarter of the working size with a quarter of
// the radius and scaled back: a radius of 16 leaves nothing finer than the
// quarter size could hold, and it costs a sixteenth.
constexpr int blurScale = 4;
constexpr double blurRadius = 16.0;

class SteadyClock final : public CameraClock {
public:
    std::chrono::steady_clock::time_point now() const override { return std::chrono::steady_clock::now(); }
};

// One thread that runs the jobs in order. The thread keeps its queue alive,
// so a processor that goes while a detection runs does not wait for it: the
// thread ends after that job.
class ThreadQueue final : public InferenceQueue {
public:
    // The worker holds its own reference to Shared and no pointer to the ThreadQueue, so it may
    // outlive the queue object.
    ThreadQueue() : _shared(std::make_shared<Shared>())
    {
        std::thread([shared = _shared] {
            std::unique_lock lock(shared->mutex);
            for (;;) {
                shared->wake.wait(lock, [&] { return shared->stopped || !shared->jobs.empty(); });
                // Checked before the jobs, so stopping discards whatever is still queued.
                if (shared->stopped)
                    return;
                std::function<void()> job = std::move(shared->jobs.front());
                shared->jobs.pop_front();
                // The job runs unlocked, so submit does not wait for it. It also lets the job drop
                // the last reference to the processor: that runs ~ThreadQueue on this very thread,
                // which takes the same mutex.
                lock.unlock();
                job();
                // Destroys the job's captures, such as its picture, before the lock is taken again
                // and before the thread sleeps.
                job = nullptr;
                lock.lock();
            }
        }).detach();
    }

    // Does not wait for the worker. Setting the flag under the mutex keeps the wakeup from being
    // lost between the worker's check and its wait.
    ~ThreadQueue() override
    {
        {
            std::lock_guard guard(_shared->mutex);
            _shared->stopped = true;
            _shared->jobs.clear();
        }
        _shared->wake.notify_all();
    }

    void submit(std::function<void()> job) override
    {
        {
            std::lock_guard guard(_shared->mutex);
            _shared->jobs.push_back(std::move(job));
        }
        _shared->wake.notify_one();
    }

private:
    struct Shared {
        std::mutex mutex;
        std::condition_variable wake;
        std::deque<std::function<void()>> jobs;
        bool stopped = false;
    };
    std::shared_ptr<Shared> _shared;
};

// Wraps the pixels without copying: the image must outlive the Mat, and the result must only be
// read, since the const is cast away. The format must have four bytes per pixel.
cv::Mat matOver(const QImage &image)
{
    return cv::Mat(image.height(), image.width(), CV_8UC4, const_cast<uchar *>(image.constBits()),
                   std::size_t(image.bytesPerLine()));
}

// One background picture, its size read from the header before any pixel
// is decoded (a small file may claim a huge picture), EXIF orientation
// applied.
std::optional<QImage> decodeBackground(const QByteArray &bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    // A format whose header gives no size is refused as well, since the claimed size is then
    // invalid.
    const QSize claimed = reader.size();
    if (!claimed.isValid() || claimed.width() < 1 || claimed.height() < 1 || claimed.width() > maxSide ||
        claimed.height() > maxSide)
        return std::nullopt;
    QImage image = reader.read();
    // Checked again on the decoded picture, because the header's claim need not match what was
    // decoded.
    if (image.isNull() || image.width() > maxSide || image.height() > maxSide)
        return std::nullopt;
    // Gives the backgrounds the same four-byte layout as the camera frames, so both can be blended
    // byte by byte.
    return image.convertToFormat(QImage::Format_ARGB32);
}

// Accepts real numeric types only: a bool or a numeric string is refused, and so are infinity and
// NaN, which could not be clamped to a duration.
bool isNumber(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
        return std::isfinite(value.toDouble());
    default:
        return false;
    }
}

} // namespace

// Blocks while the models load on first use. The queue stays null, which makes
// initWithConfiguration create a thread for the processor.
CameraProcessorServices CameraProcessorServices::production(std::shared_ptr<CameraModels> models)
{
    CameraProcessorServices services;
    services.clock = std::make_shared<SteadyClock>();
    if (!models)
        models = CameraModels::shared();
    services.segmenter = models->segmenter();
    services.faces = models->faceFinder();
    return services;
}

PlimorCameraProcessor::~PlimorCameraProcessor() = default;

// Checks the whole configuration before starting anything, so a refused one leaves no thread
// behind. Background pictures are checked for every effect, so a bad picture also refuses a blur
// configuration.
std::shared_ptr<PlimorCameraProcessor> PlimorCameraProcessor::initWithConfiguration(const QVariantMap &configuration,
                                                                                    CameraProcessorServices services,
                                                                                    CameraProcessorError *error)
{
    const auto reject = [error]() -> std::shared_ptr<PlimorCameraProcessor> {
        if (error)
            *error = CameraProcessorError{};
        return nullptr;
    };
    std::shared_ptr<PlimorCameraProcessor> processor(new PlimorCameraProcessor);
    // A missing key means no effect, while a key holding something other than a string is an
    // error.
    const QVariant effect = configuration.value(QStringLiteral("effect"), QStringLiteral("none"));
    if (effect.typeId() != QMetaType::QString)
        return reject();
    processor->_effect = effect.toString();
    if (processor->_effect != u"none" && processor->_effect != u"blur" && processor->_effect != u"background")
        return reject();
    // Unlike the other keys, a value of the wrong type is not an error here; it just means no
    // framing.
    const QVariant autoFrame = configuration.value(QStringLiteral("autoFrame"));
    processor->_autoFrame = autoFrame.typeId() == QMetaType::Bool && autoFrame.toBool();

    const QVariant frames = configuration.value(QStringLiteral("backgroundFrames"), QVariantList());
    const QVariant durations = configuration.value(QStringLiteral("durationsMs"), QVariantList());
    if (frames.typeId() != QMetaType::QVariantList || durations.typeId() != QMetaType::QVariantList)
        return reject();
    const QVariantList frameList = frames.toList();
    const QVariantList durationList = durations.toList();
    if (frameList.size() > maxFrames || frameList.size() != durationList.size())
        return reject();
    qint64 encoded = 0;
    qint64 pixels = 0;
    for (qsizetype i = 0; i < frameList.size(); ++i) {
        if (frameList[i].typeId() != QMetaType::QByteArray || !isNumber(durationList[i]))
            return reject();
        const QByteArray bytes = frameList[i].toByteArray();
        // Added up before decoding, so the limit holds for all pictures together and stops the
        // loop before the excess picture is decoded.
        encoded += bytes.size();
        if (bytes.isEmpty() || encoded > maxEncodedBytes)
            return reject();
        std::optional<QImage> image = decodeBackground(bytes);
        if (!image)
            return reject();
        // Counts decoded pixels at four bytes each. A 640 × 640 picture takes 1,638,400 bytes, so
        // ten of them fit into the 16 MiB and an eleventh is refused.
        pixels += qint64(image->width()) * image->height() * 4;
        if (pixels > maxPixelBytes)
            return reject();
        processor->_backgrounds.push_back(std::move(*image));
        // A duration of 20 becomes 80 and one of 9000 becomes 5000. The lower bound also keeps the
        // total that backgroundLayer divides by above zero.
        processor->_durations.push_back(int(std::clamp(durationList[i].toDouble(), 80.0, 5000.0)));
    }
    if (processor->_effect == u"background" && processor->_backgrounds.empty())
        return reject();

    if (!services.clock)
        services.clock = std::make_shared<SteadyClock>();
    processor->_inference = services.queue ? services.queue : std::make_shared<ThreadQueue>();
    processor->_started = services.clock->now();
    // Without an effect nobody uses the mask, so detect is spared the segmentation and only looks
    // for faces.
    if (processor->_effect == u"none")
        services.segmenter.reset();
    processor->_services = std::move(services);
    return processor;
}

std::optional<cv::Mat> PlimorCameraProcessor::imageForFrame(const VideoFrame &frame)
{
    const QImage &image = frame.image;
    if (image.isNull())
        return std::nullopt;
    switch (image.format()) {
    case QImage::Format_ARGB32:
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32_Premultiplied:
        return matOver(image);
    default:
        return std::nullopt;
    }
}

VideoFrame PlimorCameraProcessor::protectedFrame(const VideoFrame &frame) const
{
    if (_effect == u"none")
        return frame;
    QImage black(2, 2, QImage::Format_ARGB32);
    if (black.isNull())
        return VideoFrame{QImage(), 0, frame.timestampUs};
    black.fill(Qt::transparent);
    return VideoFrame{black, 0, frame.timestampUs};
}

// A detection already running is not interrupted; it sees _closed when it comes to store its
// results and drops them.
void PlimorCameraProcessor::close()
{
    std::lock_guard guard(_state);
    _closed = true;
    _mask.release();
}

// Makes the picture that goes behind the person, in the size of base: the blurred frame itself, or
// the background picture due at this time. The background branch relies on at least one picture
// with its duration, which initWithConfiguration ensures for that effect.
cv::Mat PlimorCameraProcessor::backgroundLayer(const cv::Mat &base, std::chrono::steady_clock::time_point now) const
{
    const int width = base.cols;
    const int height = base.rows;
    if (_effect == u"blur") {
        cv::Mat small;
        cv::resize(base, small, cv::Size(std::max(1, width / blurScale), std::max(1, height / blurScale)), 0, 0,
                   cv::INTER_AREA);
        // The zero size lets OpenCV derive the kernel from the sigma, here 16 / 4 = 4 at the
        // reduced size. For a 640 × 360 frame the blur runs on 160 × 90.
        cv::GaussianBlur(small, small, cv::Size(0, 0), blurRadius / blurScale, 0, cv::BORDER_REPLICATE);
        cv::Mat layer;
        cv::resize(small, layer, base.size(), 0, 0, cv::INTER_LINEAR);
        return layer;
    }
    // The frame shown now: the durations laid end to end, repeating.
    long long total = 0;
    for (const int duration : _durations)
        total += duration;
    // With durations of 100, 200 and 300 the total is 600. At 750 ms t is 150; taking off 100
    // leaves 50, taking off 200 goes below zero, so the second picture shows.
    long long t = std::chrono::duration_cast<std::chrono::milliseconds>(now - _started).count() % total;
    std::size_t index = 0;
    while (index + 1 < _backgrounds.size()) {
        t -= _durations[index];
        if (t < 0)
            break;
        ++index;
    }
    const QImage &picture = _backgrounds[index];
    // Scaled to cover the working area and centred on it.
    const double scale = std::max(double(width) / picture.width(), double(height) / picture.height());
    // The offset is zero or negative, so the overhang is cut equally on both sides. A 640 × 480
    // picture behind a 640 × 360 frame has scale 1 and dy -60, losing 60 rows at the top and at
    // the bottom.
    const double dx = (width - picture.width() * scale) / 2.0;
    const double dy = (height - picture.height() * scale) / 2.0;
    const cv::Matx23d transform(scale, 0, dx, 0, scale, dy);
    cv::Mat layer;
    cv::warpAffine(matOver(picture), layer, transform, base.size(), cv::INTER_LINEAR, cv::BORDER_REPLICATE);
    return layer;
}

VideoFrame PlimorCameraProcessor::onFrame(const VideoFrame &frame)
{
    const auto now = _services.clock->now();
    bool closed;
    cv::Mat mask;
    cv::Point2d face;
    bool faceFound;
    std::optional<std::chrono::steady_clock::duration> age;
    bool schedule = false;
    {
        // The lock covers only this snapshot, not the pixel work. Copying the Mat shares its
        // pixels, which stay valid when detect replaces _mask or close releases it.
        std::lock_guard guard(_state);
        closed = _closed;
        mask = _mask;
        face = _face;
        faceFound = _faceFound;
        if (_resultTime)
            age = now - *_resultTime;
        if (!_closed && !_busy && (!_lastInference || now - *_lastInference > inferenceInterval)) {
            // Claimed in the same locked section as the check, so two frames cannot both schedule
            // a detection.
            _busy = true;
            _lastInference = now;
            schedule = true;
        }
    }
    if (closed)
        return frame;

    const std::optional<cv::Mat> wrapped = imageForFrame(frame);
    if (!wrapped) {
        // No job will be submitted for this frame, so the claim must be given back here. Otherwise
        // _busy would stay set and no detection would ever run again; the early return for tiny
        // frames does the same.
        if (schedule) {
            std::lock_guard guard(_state);
            _busy = false;
        }
        return protectedFrame(frame);
    }
    cv::Mat upright = *wrapped;
    switch (frame.rotation) {
    case 90:
        cv::rotate(*wrapped, upright, cv::ROTATE_90_CLOCKWISE);
        break;
    case 180:
        cv::rotate(*wrapped, upright, cv::ROTATE_180);
        break;
    case 270:
        cv::rotate(*wrapped, upright, cv::ROTATE_90_COUNTERCLOCKWISE);
        break;
    default:
        break;
    }

    // Never enlarged; a longer side above 640 comes down to 640, and the
    // working size is made even.
    const double scale = std::min(1.0, double(maxSide) / std::max(upright.cols, upright.rows));
    const int scaledWidth = int(upright.cols * scale);
    const int scaledHeight = int(upright.rows * scale);
    // Clears the lowest bit to make the size even. A 1280 × 718 picture scales to 640 × 359, and
    // the last row is then cut off for 358.
    const int width = scaledWidth & ~1;
    const int height = scaledHeight & ~1;
    if (width < 2 || height < 2) {
        if (schedule) {
            std::lock_guard guard(_state);
            _busy = false;
        }
        return protectedFrame(frame);
    }
    cv::Mat scaled = upright;
    if (scale < 1.0)
        cv::resize(upright, scaled, cv::Size(scaledWidth, scaledHeight), 0, 0, cv::INTER_AREA);
    const cv::Mat base = scaled(cv::Rect(0, 0, width, height));

    if (schedule) {
        // Brings the longer side to 384 in either direction: 640 × 360 becomes 384 × 216, and a
        // smaller picture is enlarged.
        const double inferenceScale = double(inferenceSide) / std::max(width, height);
        cv::Mat picture;
        cv::resize(base, picture,
                   cv::Size(std::max(1, int(std::lround(width * inferenceScale))),
                            std::max(1, int(std::lround(height * inferenceScale)))),
                   0, 0, cv::INTER_AREA);
        cv::cvtColor(picture, picture, cv::COLOR_BGRA2BGR);
        // A weak reference, so a queued job does not keep a dropped processor alive. The picture
        // has pixels of its own and does not depend on the frame's buffer.
        std::weak_ptr<PlimorCameraProcessor> weak = weak_from_this();
        _inference->submit([weak, picture = std::move(picture)] {
            if (const auto processor = weak.lock())
                processor->detect(picture);
        });
    }

    cv::Mat composite = base;
    if (_effect != u"none") {
        const cv::Mat layer = backgroundLayer(base, now);
        // The mask is empty when there is no segmenter or no detection has succeeded yet; the
        // layer then covers the whole picture, person included.
        if (!mask.empty() && age && *age < maskLife) {
            cv::Mat weights;
            // Stretches the mask to the working size. The interpolation gives in-between weights
            // at the outline, which blend the person softly into the layer.
            cv::resize(mask, weights, base.size(), 0, 0, cv::INTER_LINEAR);
            composite = cv::Mat(base.size(), CV_8UC4);
            for (int y = 0; y < height; ++y) {
                const uchar *person = base.ptr<uchar>(y);
                const uchar *behind = layer.ptr<uchar>(y);
                const uchar *weight = weights.ptr<uchar>(y);
                uchar *out = composite.ptr<uchar>(y);
                for (int x = 0; x < width; ++x) {
                    const int a = weight[x];
                    for (int c = 4 * x; c < 4 * x + 4; ++c) {
                        // v / 255 rounded, exact for every v up to 255 × 255.
                        const int v = person[c] * a + behind[c] * (255 - a) + 128;
                        // Person 200, background 50 and weight 128 give v = 25600 + 6350 + 128 =
                        // 32078. Adding v >> 8 = 125 makes 32203, and the last shift gives 125, as
                        // 31950 / 255 is 125.3.
                        out[c] = uchar((v + (v >> 8)) >> 8);
                    }
                }
            }
        } else {
            // Without a fresh mask the plain picture never shows.
            composite = layer;
        }
    }

    cv::Rect crop(0, 0, width, height);
    // Without a fresh face the crop stays the whole picture, so the output changes from a square
    // back to the full working size.
    if (_autoFrame && faceFound && age && *age < faceLife) {
        const int side = std::min(width, height);
        const double x = face.x * width - 0.5 * side;
        // Puts the face centre 42 percent down the square. In a 360 × 640 picture with face.y 0.5
        // this is 320 - 151.2 = 168.8, so the crop starts at row 168. Clamping keeps the square
        // inside the picture.
        const double y = face.y * height - 0.42 * side;
        crop = cv::Rect(int(std::floor(std::clamp(x, 0.0, double(width - side)))),
                        int(std::floor(std::clamp(y, 0.0, double(height - side)))), side, side);
    }

    QImage output(crop.width, crop.height, QImage::Format_ARGB32);
    if (output.isNull())
        return protectedFrame(frame);
    // Wraps the output's own pixels. Its size and type match the crop, so copyTo writes into them
    // instead of allocating a new buffer.
    cv::Mat target(output.height(), output.width(), CV_8UC4, output.bits(), std::size_t(output.bytesPerLine()));
    composite(crop).copyTo(target);
    // The rotation is 0 because the pixels have already been turned upright.
    return VideoFrame{output, 0, frame.timestampUs};
}

// Looks for the face first, then the mask, and stores both or neither. After a failure the earlier
// results stay with their old time, so they expire by age in onFrame.
void PlimorCameraProcessor::detect(const cv::Mat &image)
{
    bool succeeded = true;
    bool found = false;
    cv::Point2d centre(0.5, 0.5);
    cv::Mat mask;
    if (_autoFrame && _services.faces) {
        cv::Mat grey;
        cv::cvtColor(image, grey, cv::COLOR_BGR2GRAY);
        const std::optional<std::vector<cv::Rect>> faces = _services.faces->find(grey);
        if (!faces) {
            succeeded = false;
        } else {
            double largest = 0;
            for (const cv::Rect &box : *faces) {
                const double area = double(box.width) * box.height;
                // The largest box wins, and the first of equal ones. Its centre is stored as a
                // share of the picture, so it fits any working size: x 96 and width 96 in 384
                // columns give 0.375.
                if (area > largest) {
                    largest = area;
                    centre =
                        cv::Point2d((box.x + box.width / 2.0) / image.cols, (box.y + box.height / 2.0) / image.rows);
                    found = true;
                }
            }
        }
    }
    if (succeeded && _services.segmenter) {
        std::optional<cv::Mat> segmented = _services.segmenter->segment(image);
        if (segmented)
            mask = std::move(*segmented);
        else
            succeeded = false;
    }
    // Taken after the detection, so the age counts from when the results were ready, not from when
    // the frame was captured.
    const auto now = _services.clock->now();
    std::lock_guard guard(_state);
    // Cleared before the early return, so a failed detection does not block the next one.
    _busy = false;
    if (_closed || !succeeded)
        return;
    // Smooths the movement when the previous result had a face too: from 0.5, a new centre at 0.7
    // gives 0.21 + 0.35 = 0.56. The first face after a gap is taken as it is.
    _face = found && _faceFound ? centre * 0.3 + _face * 0.7 : centre;
    _faceFound = found;
    _mask = mask;
    _resultTime = now;
}

} // namespace plimor
