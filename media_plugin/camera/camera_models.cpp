/*
 * Loads a person segmentation net and a face cascade once per CameraModels object and hands them
 * out behind the PersonSegmenter and FaceFinder interfaces. Each getter first runs load(), which
 * blocks its caller until both models have been tried, then reads the shared result. The two
 * models fail independently: one that cannot be used stays null and is logged, while the other
 * still works. Each wrapper holds a lock for its model and turns OpenCV exceptions into an empty
 * result, so callers see no exception from OpenCV.
 */
#include "media_plugin/camera/camera_models.h"

#include "media_plugin/camera/segmentation_net.h"

#include <QFile>
#include <QLoggingCategory>

#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>

namespace plimor {

namespace {

Q_LOGGING_CATEGORY(cameraModelLog, "plimor.media.camera")

// Capture, encoding and the audio thread keep their cores: inference gets
// two of OpenCV's workers, which still keeps it within its 100 ms.
constexpr int inferenceThreads = 1;

// The model's largest file is a quarter megabyte; anything far larger is
// not the model.
constexpr qint64 modelFileLimit = 8 * 1024 * 1024;

// Stretches the picture to the model's size without keeping its proportions, so a caller has to
// stretch the mask back to the picture's own size to line the two up.
class NetSegmenter final : public PersonSegmenter {
public:
    explicit NetSegmenter(SegmentationNet net) : _net(std::move(net)) {}

    std::optional<cv::Mat> segment(const cv::Mat &bgr) override
    {
        try {
            // The model takes RGB in 0..1 at its own size.
            const cv::Mat blob =
                cv::dnn::blobFromImage(bgr, 1.0 / 255.0, cv::Size(CameraModels::maskWidth, CameraModels::maskHeight),
                                       cv::Scalar(), true, false, CV_32F);
            // Held until the return, because the output read below still lies in the net's own
            // blobs and another pass could overwrite it.
            std::lock_guard guard(_lock);
            _net.net.setInput(blob);
            const cv::Mat out = _net.net.forward(_net.outputName.toStdString());
            if (out.dims != 4 || out.size[2] != CameraModels::maskHeight || out.size[3] != CameraModels::maskWidth)
                return std::nullopt;
            // A header over the net's output, without a copy. The conversion below writes into a
            // Mat of its own, so the returned mask outlives the next pass; 0.2 becomes 51 and 1.0
            // becomes 255.
            const cv::Mat plane(CameraModels::maskHeight, CameraModels::maskWidth, CV_32F,
                                const_cast<float *>(out.ptr<float>()));
            cv::Mat mask;
            plane.convertTo(mask, CV_8U, 255.0);
            return mask;
        } catch (const cv::Exception &error) {
            // The reason only: never anything of the picture.
            qCWarning(cameraModelLog).noquote() << "Person segmentation failed:" << error.what();
            return std::nullopt;
        }
    }

private:
    // One net serves every processor of the process; a forward pass keeps
    // its blobs in the net, so passes take turns.
    std::mutex _lock;
    SegmentationNet _net;
};

class CascadeFaceFinder final : public FaceFinder {
public:
    explicit CascadeFaceFinder(cv::CascadeClassifier cascade) : _cascade(std::move(cascade)) {}

    std::optional<std::vector<cv::Rect>> find(const cv::Mat &grey) override
    {
        try {
            std::vector<cv::Rect> faces;
            std::lock_guard guard(_lock);
            // The smallest face searched for is an eighth of the shorter side, but at least 24
            // pixels: a 384 × 216 picture gives 27, a 320 × 180 one gives 24 instead of 22.
            const int smallest = std::max(24, std::min(grey.cols, grey.rows) / 8);
            _cascade.detectMultiScale(grey, faces, 1.1, 3, 0, cv::Size(smallest, smallest));
            return faces;
        } catch (const cv::Exception &) {
            // An empty optional means the search failed; a search that found no face returns an
            // empty vector instead.
            return std::nullopt;
        }
    }

private:
    // Callers of faceFinder() share this one cascade, so their searches take turns.
    std::mutex _lock;
    cv::CascadeClassifier _cascade;
};

QString defaultModelPath()
{
    return QStringLiteral(PLIMOR_SEGMENTATION_MODEL);
}

QString defaultCascadePath()
{
    return QStringLiteral(PLIMOR_FACE_CASCADE);
}

} // namespace

// A null member means that this model is unavailable.
struct CameraModels::Loaded {
    std::shared_ptr<PersonSegmenter> segmenter;
    std::shared_ptr<FaceFinder> faces;
};

CameraModels::CameraModels(QString segmentationModel, QString faceCascade)
    : _segmentationModel(std::move(segmentationModel)),
      _faceCascade(std::move(faceCascade))
{}

CameraModels::~CameraModels() = default;

std::shared_ptr<CameraModels> CameraModels::shared()
{
    static const std::shared_ptr<CameraModels> models =
        std::make_shared<CameraModels>(defaultModelPath(), defaultCascadePath());
    return models;
}

void CameraModels::load()
{
    // Concurrent first callers wait here until the one load is done. Afterwards _loaded is only
    // read, which is why the getters need no lock.
    std::call_once(_once, [this] {
        // Created before either model is tried, so the getters can dereference it even when both
        // fail.
        _loaded = std::make_unique<Loaded>();
        if (cv::getNumThreads() > inferenceThreads)
            cv::setNumThreads(inferenceThreads);

        QFile file(_segmentationModel);
        // The size is checked before reading, so an oversized file is refused rather than cut off
        // at the limit.
        if (!file.open(QIODevice::ReadOnly) || file.size() > modelFileLimit) {
            qCWarning(cameraModelLog).noquote()
                << "Person segmentation is unavailable: cannot read" << _segmentationModel;
        } else {
            const TfliteReadResult read = readTfliteModel(file.read(modelFileLimit));
            // A reader failure is carried into an empty net's error, so reading and building share
            // one warning below.
            SegmentationNet net = read.model ? buildSegmentationNet(*read.model) : SegmentationNet{};
            if (!read.model)
                net.error = read.error;
            if (!net.ok()) {
                qCWarning(cameraModelLog).noquote() << "Person segmentation is unavailable:" << net.error;
            } else {
                auto segmenter = std::make_shared<NetSegmenter>(std::move(net));
                // The capability is what the net gives, not that it loaded:
                // a first pass must give a mask of the model's size.
                if (segmenter->segment(cv::Mat(maskHeight, maskWidth, CV_8UC3, cv::Scalar::all(128))))
                    _loaded->segmenter = std::move(segmenter);
                else
                    qCWarning(cameraModelLog) << "Person segmentation is unavailable: the model gave no mask";
            }
        }

        cv::CascadeClassifier cascade;
        // Loading the cascade may throw; that counts as the model being unavailable and leaves the
        // segmenter as it is.
        try {
            if (QFile::exists(_faceCascade) && cascade.load(_faceCascade.toStdString()) && !cascade.empty())
                _loaded->faces = std::make_shared<CascadeFaceFinder>(std::move(cascade));
        } catch (const cv::Exception &) {}
        if (!_loaded->faces)
            qCWarning(cameraModelLog).noquote() << "Face framing is unavailable: cannot load" << _faceCascade;
    });
}

ModelCapabilities CameraModels::capabilities()
{
    load();
    ModelCapabilities result;
    result.face = _loaded->faces != nullptr;
    result.segmentation = _loaded->segmenter != nullptr;
    return result;
}

std::shared_ptr<PersonSegmenter> CameraModels::segmenter()
{
    load();
    return _loaded->segmenter;
}

std::shared_ptr<FaceFinder> CameraModels::faceFinder()
{
    load();
    return _loaded->faces;
}

} // namespace plimor
