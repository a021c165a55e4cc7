#pragma once

// A secret typed by the user (a password) that must outlive one request: its
// characters live in one buffer that nothing else shares, and they are
// overwritten before that buffer is released, so they do not linger in freed
// memory.

#include <QString>
#include <QStringView>

namespace plimor {

class SecretText {
public:
    SecretText() = default;
    // Copies the characters into a buffer of its own: the caller's string
    // keeps its buffer, and no other string ever shares this one.
    explicit SecretText(QStringView text);
    ~SecretText() { clear(); }
    SecretText(SecretText &&other) noexcept;
    SecretText &operator=(SecretText &&other) noexcept;
    SecretText(const SecretText &) = delete;
    SecretText &operator=(const SecretText &) = delete;

    bool isEmpty() const { return _text.isEmpty(); }
    // A fresh copy for one use; the held buffer stays unshared.
    QString reveal() const { return QString(_text.constData(), _text.size()); }
    bool matches(QStringView text) const { return QStringView(_text) == text; }

    // Overwrites the characters with zeros and empties the text. The buffer
    // itself is kept until `clear` or destruction.
    void wipe();
    // Wipes, then releases the buffer.
    void clear();

    // The held characters, for checks that they were overwritten.
    const QChar *constData() const { return _text.constData(); }

private:
    QString _text;
};

// Overwrites a string's characters when it holds the only reference to them,
// then releases it. A buffer shared with another string is only released:
// its other holders still read it.
void wipeText(QString &text);

} // namespace plimor
