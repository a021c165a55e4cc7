#pragma once

#include "core/change_notifier.h"

namespace plimor {

// The typing-style controller: resolves and caches how other people's
// typing indicator looks.
class ControleDigitando : public ChangeNotifier {
public:
    virtual ~ControleDigitando() = default;

    // Drops the cached styles of other users and notifies.
    virtual void invalidar() = 0;
    virtual void dispose() = 0;
};

} // namespace plimor
