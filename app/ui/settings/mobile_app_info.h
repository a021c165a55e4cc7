#pragma once

#include "data/public/app_releases.h"
#include "data/public/public_app_info.h"

#include <QWidget>

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

namespace plimor {

class PlimorContext;

// The narrow settings' page about the app: its releases for each platform
// with a download sheet and QR code, what the product is, and its public
// links and policies, read through the public repositories on each visit.
class MobileAppInfoPage : public QWidget {
    Q_OBJECT

public:
    explicit MobileAppInfoPage(PlimorContext &context, QWidget *parent = nullptr);
    ~MobileAppInfoPage() override;

    // The build's distribution channel.
    const QString channel = QStringLiteral("site");

    // Starts both loads again; the page rebuilds as each arrives.
    void load();
    QWidget *platformRow(const PublicAppRelease &release);
    // The download sheet of `url`, the product's download page when none.
    QCoro::Task<> showDownload(QString title, std::optional<QString> url = std::nullopt);
    QWidget *informationLink(const QString &id, const QString &url, const QString &title = {});

    // Both the releases and the information have arrived.
    bool loaded() const { return _releases && _information; }

    // The product's download page on its web host.
    static QString downloadPage();

private:
    QCoro::Task<> loadReleases(qint64 generation);
    QCoro::Task<> loadInformation(qint64 generation);
    void rebuild();

    PlimorContext &_context;
    std::optional<QList<PublicAppRelease>> _releases;
    std::optional<PublicAppInformation> _information;
    qint64 _generation = 0;
    QWidget *_body = nullptr;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

} // namespace plimor
