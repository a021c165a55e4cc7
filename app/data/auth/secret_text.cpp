#include "data/auth/secret_text.h"

#include <cstring>
#include <utility>

namespace plimor {

namespace {

// explicit_bzero survives the optimiser, which may drop a plain fill of a
// buffer that is about to be freed.
void zero(QString &text)
{
    if (!text.isEmpty())
        explicit_bzero(text.data(), size_t(text.size()) * sizeof(QChar));
}

} // namespace

SecretText::SecretText(QStringView text) : _text(text.data(), text.size()) {}

SecretText::SecretText(SecretText &&other) noexcept : _text(std::exchange(other._text, QString())) {}

SecretText &SecretText::operator=(SecretText &&other) noexcept
{
    if (this != &other) {
        clear();
        _text = std::exchange(other._text, QString());
    }
    return *this;
}

void SecretText::wipe()
{
    // Never shared (see the constructor and `reveal`), so `data()` writes
    // into the very buffer instead of detaching a copy.
    zero(_text);
    _text.resize(0);
}

void SecretText::clear()
{
    wipe();
    _text = QString();
}

void wipeText(QString &text)
{
    if (text.isDetached())
        zero(text);
    text = QString();
}

} // namespace plimor
