#pragma once

#include "ui/profile/profile_media.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QProgressBar;
class QSlider;

namespace plimor {

class PButton;
class PlimorContext;

// The crop dialog's body: the preview, the three sliders, the limits and
// the last refusal. Saving prepares the picture with the chosen crop; the
// dialog stays open with its values when that fails.
class ProfileCrop : public QWidget {
    Q_OBJECT

public:
    ProfileCrop(PlimorContext &context, QByteArray bytes, bool banner, bool orvane,
                std::function<void(ProfileMedia)> done, QWidget *parent = nullptr);

    const ProfileMediaCrop &crop() const { return _crop; }
    bool busy() const { return _busy; }
    const std::optional<QString> &error() const { return _error; }
    void setCrop(ProfileMediaCrop crop);
    QWidget *saveButton() const;
    QWidget *cancelButton() const;
    void setButtons(PButton *cancel, PButton *save);
    QCoro::Task<> save();

Q_SIGNALS:
    // The preparation started or ended; the controls already follow it.
    void busyChanged(bool busy);

private:
    void refresh();

    PlimorContext &_context;
    QByteArray _bytes;
    bool _banner;
    bool _orvane;
    std::function<void(ProfileMedia)> _done;
    ProfileMediaCrop _crop;
    bool _busy = false;
    std::optional<QString> _error;
    QWidget *_preview = nullptr;
    QList<QSlider *> _sliders;
    QLabel *_errorLine = nullptr;
    QProgressBar *_progress = nullptr;
    QPointer<PButton> _cancel;
    QPointer<PButton> _save;
};

// Lets the user choose the crop of a picked picture and prepares it; nothing
// when the dialog is cancelled or dismissed.
QCoro::Task<std::optional<ProfileMedia>> cropProfileMedia(QPointer<QWidget> context, PlimorContext *plimor,
                                                          QByteArray bytes, bool banner, bool orvane);

} // namespace plimor
