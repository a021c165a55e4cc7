#pragma once

#include <QByteArray>
#include <QImage>
#include <QWidget>

#include <memory>

namespace plimor {

// Shows a photograph of the age check from memory: decoded at 640 pixels
// wide off the event loop, never through the image cache or the disk, and
// drawn whole inside the box. Screen readers are not told what it shows.
// The pixels are zero-filled when they are replaced or the view goes.
class AgeMemoryPreview : public QWidget {
    Q_OBJECT

public:
    static constexpr int decodeWidth = 640;

    explicit AgeMemoryPreview(QByteArray bytes, QWidget *parent = nullptr);
    ~AgeMemoryPreview() override;

    // Decodes `bytes` when they are not the buffer shown now; the picture
    // shown stays until the new one is ready.
    void setBytes(QByteArray bytes);

    const QImage &picture() const { return _picture; }
    int generation() const { return _generation; }

Q_SIGNALS:
    // A decode finished and its picture is shown.
    void pictureShown();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void decode();

    QByteArray _bytes;
    QImage _picture;
    int _generation = 0;
    std::shared_ptr<int> _life = std::make_shared<int>(0);
};

} // namespace plimor
