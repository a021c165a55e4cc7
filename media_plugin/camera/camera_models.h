#pragma once

// The person mask and the face finder that the camera effects run on, and
// the models behind them: OpenCV's dnn over the segmentation model (read by
// our own model reader) and its cascade classifier over the frontal face
// cascade. Loading costs some megabytes and a few hundred milliseconds, so
// it happens once, on the first inference thread that asks, never at start.

#include <QString>

#include <opencv2/core.hpp>

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace plimor {

// Gives the person mask of a picture: one 8-bit channel, 255 where the
// person is, at the model's size. Runs on an inference thread.
class PersonSegmenter {
public:
    virtual ~PersonSegmenter() = default;
    // The picture is BGR; none when the mask cannot be made.
    virtual std::optional<cv::Mat> segment(const cv::Mat &bgr) = 0;
};

// Finds faces in a grey picture, in its pixels. None when the search failed
// (as opposed to finding no face).
class FaceFinder {
public:
    virtual ~FaceFinder() = default;
    virtual std::optional<std::vector<cv::Rect>> find(const cv::Mat &grey) = 0;
};

// What the loaded models allow, as "plimorCameraCapabilities" answers it.
// Named apart from the program's record of that answer: programs and tests
// that link both sides must not meet two types of one name.
struct ModelCapabilities {
    bool face = false;
    bool segmentation = false;
    bool animation = true;
};

class CameraModels : public std::enable_shared_from_this<CameraModels> {
public:
    static constexpr int maskWidth = 256;
    static constexpr int maskHeight = 144;

    CameraModels(QString segmentationModel, QString faceCascade);
    ~CameraModels();

    // The models of the installed program, the same object for the process.
    static std::shared_ptr<CameraModels> shared();

    // Loads both models on first use (blocking the calling thread, which
    // must not be the event loop) and says which of them work.
    ModelCapabilities capabilities();
    // None when that model did not load.
    std::shared_ptr<PersonSegmenter> segmenter();
    std::shared_ptr<FaceFinder> faceFinder();

private:
    void load();

    struct Loaded;
    const QString _segmentationModel;
    const QString _faceCascade;
    std::once_flag _once;
    std::unique_ptr<Loaded> _loaded;
};

} // namespace plimor
