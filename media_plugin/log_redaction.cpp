#include "media_plugin/log_redaction.h"

#include <QRegularExpression>
#include <QUrl>

namespace plimor {

QString redactLogLine(const QString &line)
{
    static const QRegularExpression sdpBody(QStringLiteral(R"(v=0(\r\n|\n|\\r\\n|\\n|\s).*)"),
                                            QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression sdpAttribute(
        QStringLiteral(R"((a=|\b)(ice-ufrag|ice-pwd|fingerprint|crypto|ice-options)[:=\s]\S*(\s+\S+)?)"),
        QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression credentialField(
        QStringLiteral(
            R"(\b(ufrag|pwd|password|passwd|credential|username|user)(\s*[=:]\s*|\s+)("[^"]*"|'[^']*'|[^\s,;)]+))"),
        QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression urlUserInfo(
        QStringLiteral(R"(\b((?:turns?|stuns?|https?)(?::|%3A)(?://)?)[^\s@/]+@)"),
        QRegularExpression::CaseInsensitiveOption);
    // Argument maps of the encryption methods as QDebug prints them: keys,
    // salts, trailers and the bytes a packet carries.
    static const QRegularExpression quotedSecretBytes(
        QStringLiteral(R"((["']?)\b(key|ratchetSalt|sifTrailer|uncryptedMagicBytes|result|data)\1,\s*)"
                       R"(QVariant\(QByteArray,\s*"(?:[^"\\]|\\.)*"\))"));
    // Printed without quotes the bytes may hold anything, so the rest of
    // the line goes.
    static const QRegularExpression bareSecretBytes(
        QStringLiteral(
            R"(\b(key|ratchetSalt|sifTrailer|uncryptedMagicBytes|result|data),\s*QVariant\(QByteArray,\s*(?!\[redacted\]).*)"),
        QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression sdpStructure(QStringLiteral(R"(\b(sdp|SDP)\s*[:=]\s*\S.*)"),
                                                 QRegularExpression::DotMatchesEverythingOption);

    QString result = line;
    result.replace(sdpBody, QStringLiteral("[sdp redacted]"));
    result.replace(sdpStructure, QStringLiteral("\\1: [redacted]"));
    result.replace(sdpAttribute, QStringLiteral("\\1\\2 [redacted]"));
    result.replace(urlUserInfo, QStringLiteral("\\1[redacted]@"));
    result.replace(credentialField, QStringLiteral("\\1\\2[redacted]"));
    result.replace(quotedSecretBytes, QStringLiteral("\\1\\2\\1, QVariant(QByteArray, [redacted])"));
    result.replace(bareSecretBytes, QStringLiteral("\\1, QVariant(QByteArray, [redacted])"));
    return result;
}

QString turnServerAddress(const QString &url, const QString &username, const QString &credential)
{
    // "turn:host:port?transport=udp" as ICE servers are written; GStreamer
    // wants "turn://user:pass@host:port?transport=udp".
    static const QRegularExpression shape(QStringLiteral(R"(^(turns?):(?://)?(?:[^@/]*@)?(.+)$)"),
                                          QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = shape.match(url.trimmed());
    if (!match.hasMatch())
        return {};
    const QString scheme = match.captured(1).toLower();
    const QString rest = match.captured(2);
    const QString user = QString::fromLatin1(QUrl::toPercentEncoding(username));
    const QString password = QString::fromLatin1(QUrl::toPercentEncoding(credential));
    return scheme + QStringLiteral("://") + user + QLatin1Char(':') + password + QLatin1Char('@') + rest;
}

} // namespace plimor
