#pragma once

// The camera effect picker: no effect, blur, a built-in background or one
// from a file, and automatic framing. It builds the options and hands them
// to its owner, which applies them to a live track; while that runs the
// picker is busy, and when it fails it says so and keeps the earlier choice.

#include "services/camera_effects.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QVBoxLayout;

namespace plimor {

class PlimorContext;

class CameraEffectControls : public QWidget {
    Q_OBJECT

public:
    // Applies new options; the picker waits for it.
    using Changed = std::function<QCoro::Task<>(CameraEffectOptions)>;
    // Told true when a change starts and false when it ends.
    using Busy = std::function<void(bool)>;
    using Producer = std::function<QCoro::Task<CameraEffectOptions>()>;

    struct Fields {
        // A strip of thumbnail tiles (phones, the live studio) rather than a
        // row of chips.
        bool compact = false;
        CameraCapabilities capabilities;
        // The choice in force when the picker is made; later choices are the
        // picker's own.
        CameraEffectOptions options;
        // The user's paid plan (`User::orvane`).
        bool planAllowed = false;
        Changed onChanged;
        Busy onBusy;
    };

    CameraEffectControls(PlimorContext &context, Fields fields, QWidget *parent = nullptr);

    // The object name of the file dialog a picked background opens.
    static inline const QString pickerName = QStringLiteral("camera-background-picker");
    // A picked file is never read past this, and is refused when it holds
    // more.
    static constexpr qint64 largestPickedBytes = 8 * 1024 * 1024;

    const CameraEffectOptions &options() const { return _options; }
    bool busy() const { return _busy; }
    const std::optional<QString> &errorText() const { return _errorText; }

    // Runs one change: the producer yields the new options, which the owner
    // then applies. Ignored while another runs.
    QCoro::Task<> select(Producer producer);
    // Asks for an image file and makes it the background; a cancelled
    // dialog gives the current options back.
    QCoro::Task<CameraEffectOptions> pickCustom();

    // The strip's height: its tallest label, laid out at the tiles' label
    // width in the current text size, plus the tile's picture and margins.
    static int stripHeight(const PlimorContext &context, const QStringList &labelKeys);
    // The label keys of the strip, left to right.
    static QStringList stripLabelKeys(const Fields &fields);

private:
    void rebuild();
    QWidget *thumbnails();
    QWidget *thumbnail(const QString &labelKey, bool selected, std::function<void()> onTap,
                       std::optional<QString> assetId = std::nullopt, bool enabled = true);
    QWidget *chips();
    // Starts a change from a press.
    void choose(Producer producer);

    PlimorContext &_context;
    Fields _fields;
    CameraEffectOptions _options;
    bool _busy = false;
    std::optional<QString> _errorText;
    QVBoxLayout *_column = nullptr;
    QWidget *_body = nullptr;
};

// Reads a picked file on a worker: at most `limit` bytes and one more, and
// refused with ArgumentError "Background too large" when that one more is
// there or the file says it is longer.
QCoro::Task<QByteArray> readPickedBackground(QString path, qint64 limit = CameraEffectControls::largestPickedBytes);

} // namespace plimor
