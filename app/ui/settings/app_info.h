#pragma once

#include "core/json/json.h"
#include "data/public/public_files.h"

#include <QImage>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <memory>

class QVBoxLayout;

namespace plimor {

class PlimorContext;

// A QR code of a store page as the app information page draws it: level H,
// round finder eyes and round modules in black on white, the product symbol
// on a white square in the middle.
class AppQrCode : public QWidget {
    Q_OBJECT

public:
    AppQrCode(PlimorContext &context, QString url, int side, QWidget *parent = nullptr);
    const QString &url() const { return _url; }
    // The code could be made (a URL too long for level H gives none).
    bool encoded() const { return !_modules.isNull(); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString _url;
    QImage _modules;
};

// The desktop page about the app: where to get it on phones, what the
// product is, its public pages and its policies, read from the product's
// public files each time it opens.
class AppInfoPage : public QWidget {
    Q_OBJECT

public:
    explicit AppInfoPage(PlimorContext &context, QWidget *parent = nullptr);
    ~AppInfoPage() override;

    // (Re)loads both files at once; a failed one counts as empty.
    QCoro::Task<> load();
    // The trimmed text of an http or https URL with a host; else empty.
    static QString webUrl(const Json &value);

    bool loading() const { return _loading; }
    bool failed() const { return _failed; }

private:
    void rebuild();
    QWidget *storeCard(const QString &platform, const QString &store, const QString &url, const QString &openKey,
                       const QString &id);
    QWidget *linkRow(const QString &id, const QString &label, const QString &url, char32_t glyph);

    PlimorContext &_context;
    detail::PublicFilesClient _client;
    JsonMap _stores;
    JsonMap _information;
    bool _failed = false;
    bool _loading = true;
    QWidget *_body = nullptr;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

} // namespace plimor
