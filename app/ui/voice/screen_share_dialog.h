#pragma once

#include "core/json/json.h"
#include "ui/kit/controls/p_control.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QImage>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <memory>
#include <optional>
#include <utility>

class QProgressBar;
class QVBoxLayout;

namespace plimor {

class DesktopCapturer;
class DesktopPreview;
class DesktopPreviews;
class PButton;
class PField;
class PlimorContext;
class PlimorState;

// Lets the user pick a screen or window, a quality and, when going live, a
// stream title, and starts the share through the state. Completes when the
// dialog closes, or at once when the user may not share here.
QCoro::Task<> screenShareDialog(QPointer<QWidget> context, PlimorContext *plimor, bool broadcast = false);

// The qualities the wide dialog offers under the room's "max_screen", as
// (value, label shown as it stands), the default first.
QList<std::pair<QString, QString>> desktopShareQualities(const JsonMap &voiceLimits);

// One screen or window of the picker: the thumbnail fitted in its box (the
// placeholder without one), the label and the picture's size. A new
// thumbnail is decoded off the event loop while the old one stays.
class ShareSourceTile : public PControl {
    Q_OBJECT

public:
    static constexpr int tileWidth = 180;
    static constexpr int pictureWidth = 164;
    static constexpr int pictureHeight = 94;
    static constexpr int decodeWidth = 360;

    ShareSourceTile(PlimorContext &context, Action onPressed, QWidget *parent = nullptr);

    void setLabel(const QString &label);
    const QString &label() const { return _label; }
    // The bytes as the picker has them now; the same bytes again do nothing.
    void setThumbnail(const QByteArray &bytes);
    void setResolution(std::optional<QSize> resolution);
    // The size line under the label, "W × H"; empty while the size is not
    // known.
    QString detail() const;
    void setSelected(bool selected);
    bool selected() const { return _selected; }
    // What is drawn now: null while the placeholder shows.
    const QImage &picture() const { return _picture; }
    // Decodes that have not come back yet.
    bool decoding() const { return _decoding > 0; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

Q_SIGNALS:
    void pictureChanged();

protected:
    void paintEvent(QPaintEvent *event) override;
    // The view decides what is selected.
    void nextCheckState() override {}

private:
    QFont labelFont() const;
    QFont detailFont() const;
    static QCoro::Task<> decode(QPointer<ShareSourceTile> tile, quint64 generation, QByteArray bytes);

    QString _label;
    QByteArray _bytes;
    QImage _picture;
    std::optional<QSize> _resolution;
    bool _selected = false;
    quint64 _generation = 0;
    int _decoding = 0;
};

// The screen-share picker itself: the wide dialog's content, or the phone
// layout's stream settings, following the theme on every change with the
// same choices. Owns the desktop previews from its creation to its end.
class ScreenShareDialogView : public QWidget {
    Q_OBJECT

public:
    ScreenShareDialogView(PlimorContext &context, bool broadcast, QWidget *parent = nullptr);
    ~ScreenShareDialogView() override;

    bool broadcast() const { return _broadcast; }
    const std::optional<QString> &selectedId() const { return _selectedId; }
    const std::optional<QString> &selectedKind() const { return _selectedKind; }
    bool audio() const { return _audio; }
    bool showingScreens() const { return _showingScreens; }
    const QString &quality() const { return _quality; }
    bool starting() const { return _starting; }
    bool mobileForm() const { return _mobileForm; }
    DesktopPreviews &previews() const { return *_previews; }

    // The label of the source at `index` of the listing.
    QString sourceLabel(const QList<DesktopPreview> &listed, qsizetype index) const;

    // What the controls do.
    void showKind(bool screens);
    void select(const QString &id, const QString &kind);
    void setQuality(const QString &quality);
    void setAudio(bool on);
    // The start button: starts the chosen source, once at a time.
    void start();
    // Closes the dialog or sheet that shows this view.
    void close();

    QSize sizeHint() const override;
    bool hasHeightForWidth() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    // The desktop form's height that shows its whole list at `width`.
    int neededHeight(int width) const;
    void build();
    QWidget *desktopForm();
    QWidget *mobileFormWidget();
    void sourcesChanged();
    void refreshGrid();
    void refreshStart();
    void chooseMobileQuality(const QString &value);
    void openPlanPage();
    QString maxScreen() const;
    static QCoro::Task<> runStart(QPointer<ScreenShareDialogView> view, PlimorContext *plimor);

    PlimorContext &_context;
    bool _broadcast;
    std::unique_ptr<DesktopCapturer> _capturer;
    std::unique_ptr<DesktopPreviews> _previews;
    int _listener = -1;
    QString _title;
    std::optional<QString> _selectedId;
    std::optional<QString> _selectedKind;
    bool _audio = false;
    bool _showingScreens = true;
    QString _quality = QStringLiteral("720p30");
    bool _starting = false;
    bool _mobileForm = false;
    QVBoxLayout *_column;
    QPointer<QWidget> _form;
    QPointer<PField> _titleField;
    QPointer<QWidget> _gridHolder;
    QPointer<QWidget> _gridBody;
    QPointer<PButton> _startButton;
    QPointer<QWidget> _screensChip;
    QPointer<QWidget> _windowsChip;
    QList<std::pair<QString, QPointer<ShareSourceTile>>> _tiles;
};

} // namespace plimor
