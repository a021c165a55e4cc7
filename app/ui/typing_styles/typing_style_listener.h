#pragma once

#include <functional>
#include <memory>

namespace plimor {

class ControleDigitando;

// A view's listener on a typing-style controller. The state may dispose and
// drop its controller while a view still shows it; the controller owns the
// listener, so a token kept inside it tells the view whether the controller
// is still there before the view touches it again.
class TypingStyleListener {
public:
    TypingStyleListener() = default;
    TypingStyleListener(const TypingStyleListener &) = delete;
    TypingStyleListener &operator=(const TypingStyleListener &) = delete;
    ~TypingStyleListener() { stop(); }

    void listen(ControleDigitando *controller, std::function<void()> onChange);
    void stop();
    // The controller while it lives and has not been disposed; null after.
    ControleDigitando *controller() const { return _token.expired() ? nullptr : _controller; }

private:
    ControleDigitando *_controller = nullptr;
    std::weak_ptr<int> _token;
    int _id = 0;
};

} // namespace plimor
