#pragma once

#include "core/json/json.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>

class QPdfDocument;

namespace plimor {

class PlimorContext;

// Which preview an attachment has, from its exact content type: "pdf",
// "zip", "xlsx", "glb", or "" for none (a type with parameters has none).
QString chatPreviewKind(const JsonMap &attachment);

using ChatPreviewLoader = std::function<QCoro::Task<QByteArray>()>;

// The preview dialog's page: the file's name, its download and close
// buttons, and below them the preview once the bytes are read.
class FilePreviewPage : public QWidget {
    Q_OBJECT

public:
    static constexpr int pageWidth = 780;
    static constexpr int pageHeight = 620;
    // The page's width when there is no preview to show, only its notice.
    static constexpr int noticeWidth = 480;

    enum class Phase { pending, unavailable, shown };

    FilePreviewPage(PlimorContext &context, QString kind, QString name, std::function<void()> save,
                    std::function<void()> close, QWidget *parent = nullptr);
    ~FilePreviewPage() override;

    Phase phase() const { return _phase; }
    // The view under the header: the spinner, the unavailable text or the
    // preview itself.
    QWidget *content() const { return _content; }
    QPdfDocument *document() const { return _document; }
    // Pages of the PDF shown, or -1 when none is.
    int pdfPages() const;

    // Starts the loader and shows what it gives; the work goes on after the
    // page has gone, and then nothing is shown.
    void load(ChatPreviewLoader loader);

    // A fixed box for the preview, whatever its content asks for; without a
    // preview, as high as the header and the notice.
    QSize sizeHint() const override;
    bool hasHeightForWidth() const override { return false; }

Q_SIGNALS:
    void phaseChanged();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    static QCoro::Task<> read(QPointer<FilePreviewPage> page, QString kind, ChatPreviewLoader loader);
    void showContent(QWidget *content, Phase phase);
    void showUnavailable();
    void showPdf(const QByteArray &bytes);

    PlimorContext &_context;
    QString _kind;
    QString _name;
    QWidget *_content = nullptr;
    QPdfDocument *_document = nullptr;
    Phase _phase = Phase::pending;
};

// Opens the preview dialog of a file at once and completes when it closes.
// `loader` gives the file's bytes; `save`, when given, is behind the
// dialog's download button.
QCoro::Task<> openChatFilePreview(PlimorContext &context, QWidget *parent, QString kind, ChatPreviewLoader loader,
                                  QString name, std::function<void()> save = {});

} // namespace plimor
