#pragma once

// The look of the camera preview: the picture of the preview track with the
// effect picker under it, as a dialog's content on the desktop or a sheet's
// on the phone. Its owner (the voice and call screens' camera button) gives
// it the preparation, the picture, the picker and what the buttons do.

#include "core/async/async.h"

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>

class QVBoxLayout;

namespace plimor {

class PlimorContext;

// True while the picker applies a change or the camera turns: confirming
// and flipping wait for it.
class CameraPreviewBusy : public QObject {
    Q_OBJECT

public:
    bool value() const { return _value; }
    void set(bool value);

Q_SIGNALS:
    void changed(bool value);

private:
    bool _value = false;
};

class CameraPreviewPanel : public QWidget {
    Q_OBJECT

public:
    struct Fields {
        // The phone's sheet (16:9, a flip button, the skip box) rather than
        // the desktop dialog (4:3).
        bool phone = false;
        std::function<void()> flip;
        std::function<void(bool)> onSkipChanged;
        // The preparation (capabilities, then the track), started when the
        // panel is first built.
        std::function<Completion<void>()> prepare;
        // The picture, built once the preparation succeeded.
        std::function<QWidget *()> video;
        // The picker; null when it has nothing to offer.
        std::function<QWidget *()> controls;
        QPointer<CameraPreviewBusy> busy;
        // Closes the dialog or sheet: true when the user confirmed.
        std::function<void(bool)> close;
        QString title;
        QString hint;
        QString cancel;
        QString confirm;
        QString failure;
    };

    enum class Stage { preparing, ready, failed };

    CameraPreviewPanel(PlimorContext &context, Fields fields, QWidget *parent = nullptr);

    Stage stage() const { return _stage; }
    bool skipNextTime() const { return _skip; }
    qreal aspectRatio() const { return _fields.phone ? 16.0 / 9.0 : 4.0 / 3.0; }
    // Confirming needs a finished preparation and nothing busy.
    bool canConfirm() const;

private:
    QCoro::Task<> awaitPreparation();
    void rebuild();
    QWidget *desktopPanel();
    QWidget *mobileSheet();
    QWidget *mobilePreview();
    // The picture's box: progress, the failure text or the picture.
    QWidget *previewBox(bool caption);
    void syncButtons();

    PlimorContext &_context;
    Fields _fields;
    Stage _stage = Stage::preparing;
    bool _skip = false;
    QVBoxLayout *_column = nullptr;
    QWidget *_body = nullptr;
    QList<QPointer<QWidget>> _confirmers;
    QPointer<QWidget> _flipButton;
};

} // namespace plimor
