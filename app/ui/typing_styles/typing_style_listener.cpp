/*
 * Registers one callback on a live controller, dropping any earlier one first, and unregisters it
 * only while that controller still exists.
 */
#include "ui/typing_styles/typing_style_listener.h"

#include "typing_styles/typing_style_controller.h"

namespace plimor {

void TypingStyleListener::listen(ControleDigitando *controller, std::function<void()> onChange)
{
    stop();
    if (!controller || !controller->vivo())
        return;
    auto token = std::make_shared<int>(0);
    _token = token;
    _controller = controller;
    // After this function returns, only the stored callback holds the token, so the token expires
    // when the controller drops the callback.
    _id = controller->addListener([token, onChange = std::move(onChange)] { onChange(); });
}

void TypingStyleListener::stop()
{
    if (ControleDigitando *live = controller())
        live->removeListener(_id);
    _controller = nullptr;
    _token.reset();
    _id = 0;
}

} // namespace plimor
