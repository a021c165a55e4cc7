#include "services/screen_preview.h"

namespace plimor {

QByteArray ScreenPreview::encode() const
{
    return {};
}
std::optional<ScreenPreview> ScreenPreview::decode(const QByteArray &)
{
    return std::nullopt;
}
bool ScreenPreview::validPng(const QByteArray &)
{
    return false;
}
std::optional<QByteArray> ScreenPreviewCache::get(const QString &, const QString &) const
{
    return std::nullopt;
}
bool ScreenPreviewCache::accept(const QString &, const ScreenPreview &, bool)
{
    return false;
}
void ScreenPreviewCache::retain(const std::function<bool(const QString &, const QString &)> &) {}
void ScreenPreviewCache::removeOwner(const QString &) {}
bool ScreenPreviewCache::stale(const Entry &) const
{
    return true;
}
QCoro::Task<std::optional<QByteArray>> captureScreenPreview(Messenger &, QString)
{
    co_return std::nullopt;
}

} // namespace plimor
