#pragma once

#include "core/async/clock.h"
#include "ui/kit/controls/p_icon.h"

#include <functional>

namespace plimor {

// The composer's record button: a tap and a held press are told apart on the
// state's clock, so that a hold records while it lasts. A held press that
// the system takes away (the button hidden or disabled, a touch cancelled)
// is reported as cancelled, never as a release.
class VoiceNoteButton : public PIcon {
    Q_OBJECT

public:
    static constexpr qreal glyphSizeAll = 18;

    explicit VoiceNoteButton(PlimorContext &context, QWidget *parent = nullptr);

    std::function<void()> onTap;
    std::function<void()> onHoldStart;
    std::function<void()> onHoldEnd;
    std::function<void()> onHoldCancel;

    bool recording() const { return _recording; }
    // The distinct glyph in the error colour while a note is recorded.
    void setRecording(bool recording);
    bool held() const { return _held; }

protected:
    bool event(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void endHold(bool cancelled);
    Clock &clock() const;

    bool _recording = false;
    bool _held = false;
    TimerHandle _holdTimer;
};

} // namespace plimor
