/*
 * Answers the method calls that arrive over the bridge, about the tray, the stored session token,
 * start at login, the badge and sharing, and sends tray actions and deep links back over it.
 * handle picks the branch by method name and passes the work to _platform or _secrets; vault calls
 * are answered in callbacks. Two flags make the order of calls matter: links wait in _pendingLinks
 * until initialLinks is called, and after beginShutdown no tray can be configured again.
 */
#include "runner/desktop/app_delegate.h"

#include "runner/desktop/app_icon.h"
#include "runner/desktop/deep_links.h"

#include <QCoreApplication>
#include <QPainter>
#include <QPointer>
#include <QStringDecoder>

#include <cmath>

namespace plimor {

namespace {

const QString storageUnavailable = QStringLiteral("Secure session storage unavailable");

struct TrayItem {
    const char *label;
    const char *actionId;
    enum { Always, Never, InCall } enabled;
};

// The order is part of the contract: configureTray matches the labels it receives to these entries
// by position. With one label sent, Open takes it and the other five keep their English text.
constexpr TrayItem trayItems[] = {
    {"Open", "open", TrayItem::Always},
    {"Status", "status", TrayItem::Never},
    {"Mute", "callMute", TrayItem::InCall},
    {"Deafen", "callDeaf", TrayItem::InCall},
    {"Leave call", "callLeave", TrayItem::InCall},
    {"Exit", "exit", TrayItem::Always},
};

// Looks at the stored type because QVariant converts freely: the number 5 would otherwise pass as
// the text "5".
bool isText(const QVariant &value)
{
    return value.typeId() == QMetaType::QString;
}
bool isBool(const QVariant &value)
{
    return value.typeId() == QMetaType::Bool;
}

// A double does not count, even 3.0, so setBadge takes such a count as 0.
bool isInteger(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
        return true;
    default:
        return false;
    }
}

bool isNumber(const QVariant &value)
{
    return isInteger(value) || value.typeId() == QMetaType::Double || value.typeId() == QMetaType::Float;
}

// Missing and non-boolean values read as false.
bool flag(const QVariantMap &arguments, const QString &key)
{
    const QVariant value = arguments.value(key);
    return isBool(value) && value.toBool();
}

// A list that holds anything but texts counts as absent.
std::optional<QStringList> texts(const QVariant &value)
{
    if (value.typeId() == QMetaType::QStringList)
        return value.toStringList();
    if (value.typeId() != QMetaType::QVariantList)
        return std::nullopt;
    QStringList result;
    for (const QVariant &item : value.toList()) {
        // One wrong item drops the whole list: skipping it would shift the labels after it to the
        // wrong tray entries.
        if (!isText(item))
            return std::nullopt;
        result.append(item.toString());
    }
    return result;
}

// The limit counts UTF-8 bytes, not characters: 2100 times "é" is 4200 bytes and too long for
// 4096. A null character is refused at any length.
bool withinShareLimit(const QString &text, qsizetype maximumBytes)
{
    return text.toUtf8().size() <= maximumBytes && !text.contains(QChar(u'\0'));
}

// Negative values pass, as does the limit itself. A missing key gives an invalid QVariant, which
// is no number and fails.
bool validCoordinate(const QVariant &value)
{
    if (!isNumber(value))
        return false;
    const double number = value.toDouble();
    return std::isfinite(number) && std::abs(number) <= 1'000'000;
}

} // namespace

AppDelegate::AppDelegate(Options options, QObject *parent)
    : QObject(parent),
      _platform(std::move(options.platform)),
      _secrets(std::move(options.secretService)),
      _webHost(std::move(options.webHost)),
      _qaProfile(options.qaProfile),
      _activateWindow(std::move(options.activateWindow)),
      _launchedAtLogin(options.launchedAtLogin)
{}

AppDelegate::~AppDelegate() = default;

void AppDelegate::configureBridge(Messenger &messenger)
{
    _bridge.emplace(messenger, channelName);
    QPointer<AppDelegate> self(this);
    _bridge->setMethodCallHandler(
        [self](const MethodCall &call, MethodResult result) {
            // Should the delegate be gone when a call comes, the caller still gets an answer.
            if (!self) {
                result.notImplemented();
                return;
            }
            self->handle(call, result);
        },
        this);
}

void AppDelegate::handle(const MethodCall &call, const MethodResult &result)
{
    // Anything but a map becomes an empty one, so the branches below see missing arguments.
    const QVariantMap arguments =
        call.arguments.typeId() == QMetaType::QVariantMap ? call.arguments.toMap() : QVariantMap{};
    const QString &method = call.method;
    if (method == u"configureTray") {
        result.success(configureTray(arguments));
    } else if (method == u"trayStatus") {
        result.success(_trayPresent);
    } else if (method == u"removeTray") {
        removeTray();
        result.success();
    } else if (method == u"beginShutdown") {
        // Set before the tray goes, so that a late configureTray call cannot bring it back.
        _terminating = true;
        removeTray();
        result.success();
    } else if (method == u"initialLinks") {
        // From here on receiveLink sends links at once. The waiting ones are handed over and
        // cleared together, so a second call returns an empty list and no link is delivered twice.
        _linksReady = true;
        result.success(std::exchange(_pendingLinks, {}));
    } else if (method == u"vaultRead") {
        readRefresh(flag(arguments, QStringLiteral("qa")) || _qaProfile, result);
    } else if (method == u"vaultWrite") {
        // A refresh that is missing or not text becomes no token, and writeRefresh then removes
        // the stored one.
        const QVariant refresh = arguments.value(QStringLiteral("refresh"));
        writeRefresh(isText(refresh) ? std::optional(refresh.toString()) : std::nullopt,
                     flag(arguments, QStringLiteral("qa")) || _qaProfile, result);
    } else if (method == u"startupLaunch") {
        result.success(_launchedAtLogin || isLoginLaunch(QCoreApplication::arguments()));
    } else if (method == u"startupStatus") {
        result.success(startupStatus());
    } else if (method == u"setStartup") {
        setStartup(arguments, result);
    } else if (method == u"openStartupSettings") {
        // No desktop offers a settings page for autostart entries that a
        // program could open; the settings page keeps its own switch.
        result.error(QStringLiteral("startup_unavailable"),
                     QStringLiteral("Login startup settings are not available on this desktop"));
    } else if (method == u"setBadge") {
        const QVariant count = arguments.value(QStringLiteral("count"));
        _platform->setBadge(isInteger(count) ? count.toLongLong() : 0);
        result.success();
    } else if (method == u"share") {
        shareText(arguments, result);
    } else {
        result.notImplemented();
    }
}

// False tells the caller that this call showed no tray. A repeated call, for instance when a call
// begins, builds the entries, the tooltip and the icon anew from its arguments.
bool AppDelegate::configureTray(const QVariantMap &arguments)
{
    if (_terminating)
        return false;
    // Without a status-notifier host a tray would be invisible, and closing
    // the window would hide the program into nothing.
    if (!_platform->trayAvailable())
        return false;
    const bool inCall = flag(arguments, QStringLiteral("inCall"));
    const QStringList labels = texts(arguments.value(QStringLiteral("labels"))).value_or(QStringList{});
    QList<TrayEntry> entries;
    for (qsizetype index = 0; index < qsizetype(std::size(trayItems)); ++index) {
        const TrayItem &item = trayItems[index];
        TrayEntry entry;
        entry.label = index < labels.size() ? labels[index] : QString::fromLatin1(item.label);
        entry.actionId = QString::fromLatin1(item.actionId);
        entry.enabled = item.enabled == TrayItem::Always || (item.enabled == TrayItem::InCall && inCall);
        entries.append(entry);
    }
    const QVariant description = arguments.value(QStringLiteral("description"));
    const QString tooltip = isText(description) ? description.toString() : QStringLiteral("Plimor");
    QPointer<AppDelegate> self(this);
    _platform->showTray(entries, tooltip, trayIcon(inCall), [self](const QString &actionId) {
        if (self)
            self->trayAction(actionId);
    });
    _trayPresent = true;
    return true;
}

void AppDelegate::removeTray()
{
    if (_trayPresent)
        _platform->removeTray();
    _trayPresent = false;
}

void AppDelegate::trayAction(const QString &actionId)
{
    if (_bridge)
        _bridge->invokeMethod(QStringLiteral("trayAction"), actionId);
}

// A refused link has no effect at all, not even on the window. An accepted one raises the window
// first, even if the link itself still has to wait for initialLinks.
void AppDelegate::receiveLink(const QString &text)
{
    if (!isAcceptedDeepLink(text, _webHost))
        return;
    if (_activateWindow)
        _activateWindow();
    if (!_linksReady) {
        _pendingLinks.append(text);
        return;
    }
    if (_bridge)
        _bridge->invokeMethod(QStringLiteral("deepLink"), text);
}

bool AppDelegate::isLoginLaunch(const QStringList &arguments)
{
    // The first argument is by convention the program itself.
    return arguments.mid(1).contains(loginLaunchFlag);
}

QImage AppDelegate::trayIcon(bool inCall)
{
    QImage image(22, 22, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRect inner = image.rect().adjusted(2, 2, -2, -2);
    painter.drawImage(inner, appIconImage(inner.width()));
    if (inCall) {
        // The dot sits at the lower right; the picture's origin is the top left.
        painter.setPen(Qt::NoPen);
        // A dark disc of 8 pixels from (14, 14) and a light one of 4 from (16, 16) share the
        // centre (18, 18), so a dark ring 2 pixels wide sets the dot off from the picture.
        painter.setBrush(QColor(16, 21, 43));
        painter.drawEllipse(QRectF(14, 22 - 8, 8, 8));
        painter.setBrush(QColor(239, 255, 145));
        painter.drawEllipse(QRectF(16, 22 - 2 - 4, 4, 4));
    }
    return image;
}

void AppDelegate::shareText(const QVariantMap &arguments, const MethodResult &result)
{
    const QString code = QStringLiteral("share_arguments");
    const QVariant text = arguments.value(QStringLiteral("text"));
    if (!isText(text) || text.toString().isEmpty() || !withinShareLimit(text.toString(), 4096)) {
        result.error(code, QStringLiteral("Invalid sharing text"));
        return;
    }
    const QVariant title = arguments.value(QStringLiteral("title"));
    // A title may be left out, but a key with null or another type is refused.
    if (arguments.contains(QStringLiteral("title")) && !isText(title)) {
        result.error(code, QStringLiteral("Invalid sharing text"));
        return;
    }
    if (isText(title) && !withinShareLimit(title.toString(), 256)) {
        result.error(code, QStringLiteral("Invalid sharing title"));
        return;
    }
    const QVariant origin = arguments.value(QStringLiteral("origin"));
    // An origin that is not a map is ignored; a map must hold four valid numbers with a positive
    // width and height, so a width of 0 is refused.
    if (origin.typeId() == QMetaType::QVariantMap) {
        const QVariantMap anchor = origin.toMap();
        bool valid = true;
        for (const char *key : {"x", "y", "width", "height"})
            valid = valid && validCoordinate(anchor.value(QString::fromLatin1(key)));
        valid = valid && anchor.value(QStringLiteral("width")).toDouble() > 0 &&
                anchor.value(QStringLiteral("height")).toDouble() > 0;
        if (!valid) {
            result.error(code, QStringLiteral("Invalid sharing anchor"));
            return;
        }
    }
    // Linux desktops have no sharing picker that a program can anchor; false
    // tells the library to copy the text to the clipboard instead.
    result.success(false);
}

void AppDelegate::readRefresh(bool qa, const MethodResult &result)
{
    _secrets.read(qa, this, [result](SecretStore::ReadResult read) {
        // No stored token is a success with null, so the caller can tell it from a store that
        // fails.
        if (read.outcome == SecretStore::Outcome::Missing) {
            result.success(QVariant());
            return;
        }
        if (read.outcome == SecretStore::Outcome::Found) {
            // Stateless makes bytes cut off in the middle of a character an error instead of
            // keeping them for a next call.
            QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
            // decode does its work when its result is turned into a QString; with auto here,
            // hasError would be asked before anything was decoded.
            const QString token = decoder.decode(read.data);
            if (!decoder.hasError()) {
                result.success(token);
                return;
            }
        }
        result.error(QStringLiteral("vault_read"), storageUnavailable);
    });
}

void AppDelegate::writeRefresh(std::optional<QString> token, bool qa, const MethodResult &result)
{
    auto done = [result](bool stored) {
        if (stored)
            result.success();
        else
            result.error(QStringLiteral("vault_write"), storageUnavailable);
    };
    if (token)
        _secrets.write(qa, token->toUtf8(), this, done);
    else
        _secrets.remove(qa, this, done);
}

QVariantMap AppDelegate::startupStatus() const
{
    const LoginItemStatus status = _platform->loginItemStatus();
    return {{QStringLiteral("supported"), status.supported},
            {QStringLiteral("enabled"), status.enabled},
            {QStringLiteral("requiresApproval"), status.requiresApproval}};
}

void AppDelegate::setStartup(const QVariantMap &arguments, const MethodResult &result)
{
    const QVariant enabled = arguments.value(QStringLiteral("enabled"));
    if (!isBool(enabled)) {
        result.error(QStringLiteral("startup_arguments"), QStringLiteral("A boolean enabled value is required"));
        return;
    }
    // Tested before the platform is asked, so a QA profile does not touch the login entry.
    if (_qaProfile) {
        result.error(QStringLiteral("startup_qa"), QStringLiteral("Login items are disabled in QA"));
        return;
    }
    const LoginItemStatus status = _platform->loginItemStatus();
    // Nothing to change: a desktop without support is no error either, and the status tells the
    // caller that supported is false.
    if (!status.supported || status.enabled == enabled.toBool()) {
        result.success(startupStatus());
        return;
    }
    if (!_platform->setLoginItem(enabled.toBool())) {
        result.error(QStringLiteral("startup_unavailable"), QStringLiteral("Login startup could not be changed"));
        return;
    }
    // Read again, so the caller gets the state the platform now reports and not the one it asked
    // for.
    result.success(startupStatus());
}

} // namespace plimor

#include "moc_app_delegate.cpp"
