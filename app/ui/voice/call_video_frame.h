#pragma once

#include <QMetaType>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>

namespace plimor {

class PIcon;
class PlimorContext;

// How a picture meets its box: filling it (cut at the edges) or whole
// inside it (bars at the sides).
enum class VideoFit { cover, contain };

// One video view in its frame: a near-black box the picture fills or sits
// in, mirrored on request, with two small toggles at the top left (fill or
// whole, and mirror for the user's own camera). Inside a video card the
// toggles are left out and the picture lets the pointer through.
class CallVideoFrame : public QWidget {
    Q_OBJECT

public:
    // Builds the view for a fit. `previous` is the view it built last time
    // (null the first time): a builder may set it to the new fit and hand it
    // back, so that its native renderer lives on.
    using Builder = std::function<QWidget *(VideoFit fit, QWidget *previous)>;

    struct Options {
        Builder builder;
        QString fitLabel;
        QString fillLabel;
        QString mirrorLabel;
        // Starts whole and is never mirrored: a screen.
        bool contain = false;
        // Offers the mirror toggle (when not `contain`): the user's own.
        bool mirrorable = false;
    };

    static constexpr unsigned background = 0xFF111318;
    static constexpr char32_t fitGlyph = 59744;
    static constexpr char32_t fillGlyph = 59747;
    static constexpr char32_t mirrorGlyph = 59749;

    CallVideoFrame(PlimorContext &context, Options options, QWidget *parent = nullptr);

    // A host's rebuild: a change of `contain` resets the fit; mirroring
    // stays only while the new options allow it. The view is built again.
    void setOptions(Options options);
    const Options &options() const { return _options; }

    bool fill() const { return _fill; }
    bool mirrored() const { return _mirrored; }
    VideoFit fit() const { return _fill ? VideoFit::cover : VideoFit::contain; }
    // Below a video card: no toggles, the pointer passes.
    bool insideCard() const { return _insideCard; }

    // What the builder gave; null when it gave nothing.
    QWidget *video() const { return _video; }
    // Null while not offered.
    PIcon *fitButton() const { return _fitButton; }
    PIcon *mirrorButton() const { return _mirrorButton; }
    // The toggles' side: 36 in a wide window, 48 in a narrow one.
    int controlSide() const;

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    friend class CallVideoCard;

    void rebuild();
    void place();
    // Looks again for a video card above.
    void reviewCard();

    PlimorContext &_context;
    Options _options;
    bool _fill = true;
    bool _mirrored = false;
    bool _insideCard = false;
    QPointer<QWidget> _video;
    PIcon *_fitButton = nullptr;
    PIcon *_mirrorButton = nullptr;
    QWidget *_controls = nullptr;
};

// Marks the video inside it as lying in a small card (the mosaic's strip,
// the compact grid): frames below it show no toggles and let the pointer
// through to the card. Only its being there counts: frames look again when
// a marker is added above them or removed, never when one is replaced.
class CallVideoCard : public QWidget {
    Q_OBJECT

public:
    explicit CallVideoCard(QWidget *child, QWidget *parent = nullptr);

    QWidget *child() const { return _child.data(); }
    // `widget` lies below a video card.
    static bool of(const QWidget *widget);

    ~CallVideoCard() override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    static void reviewFramesIn(QWidget *root);

    QPointer<QWidget> _child;
};

} // namespace plimor

Q_DECLARE_METATYPE(plimor::VideoFit)
