#pragma once

// What the composer shows of its attachments, above the composer row: the
// chips of the pending attachments, the row of a file being prepared, the
// banner of a photo message that did not go out and the thin upload line.
// Each part is built the first time it has something to show.

#include "core/json/json.h"

#include <QPointer>
#include <QWidget>

class QLabel;
class QTimer;
class QVBoxLayout;

namespace plimor {

class Composer;
class ComposerAttachments;
class PButton;
class PlimorContext;

// The 2 px line under the rows while an upload runs: a sliding segment while
// the transfer's length is unknown, else the share done.
class ComposerUploadLine : public QWidget {
public:
    explicit ComposerUploadLine(PlimorContext &context, QWidget *parent = nullptr);

    // None: indeterminate.
    void setProgress(std::optional<double> progress);
    const std::optional<double> &progress() const { return _progress; }
    bool sliding() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void updateTimer();

    PlimorContext &_context;
    std::optional<double> _progress;
    QTimer *_timer;
    int _phase = 0;
};

class ComposerAttachmentRows : public QWidget {
    Q_OBJECT

public:
    ComposerAttachmentRows(PlimorContext &context, Composer &composer, ComposerAttachments &attachments,
                           QWidget *parent = nullptr);

    void refresh();

    // Null until first shown.
    QWidget *chips() const { return _chips; }
    QWidget *optimizingRow() const { return _optimizing; }
    QLabel *optimizingText() const { return _optimizingText; }
    PButton *cancelUploadButton() const { return _cancelUpload; }
    QWidget *photoBanner() const { return _photoBanner; }
    PButton *photoRetryButton() const { return _photoRetry; }
    PButton *photoCancelButton() const { return _photoCancel; }
    ComposerUploadLine *uploadLine() const { return _line; }

private:
    void refreshChips();
    void refreshOptimizing();
    void refreshPhotoBanner();
    void refreshLine();

    PlimorContext &_context;
    Composer &_composer;
    ComposerAttachments &_attachments;
    QVBoxLayout *_column;
    QWidget *_chips = nullptr;
    JsonList _shownChips;
    bool _chipsRemovable = true;
    QWidget *_optimizing = nullptr;
    QLabel *_optimizingText = nullptr;
    PButton *_cancelUpload = nullptr;
    QWidget *_photoBanner = nullptr;
    PButton *_photoRetry = nullptr;
    PButton *_photoCancel = nullptr;
    ComposerUploadLine *_line = nullptr;
};

} // namespace plimor
