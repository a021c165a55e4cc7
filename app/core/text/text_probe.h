#pragma once

namespace plimor {

// Marks, for as long as it lives, a lookup that tries a key which may well
// have no text and falls back on its own when it has none (a code from the
// service turned into a key). Test builds record every key a language lacks
// and fail on it; keys asked for under a probe are expected to be missing
// and are not recorded. One thread's probes say nothing of another's.
class TextProbe {
public:
    TextProbe() { ++depth(); }
    ~TextProbe() { --depth(); }
    TextProbe(const TextProbe &) = delete;
    TextProbe &operator=(const TextProbe &) = delete;

    static bool active() { return depth() > 0; }

private:
    static int &depth()
    {
        static thread_local int probes = 0;
        return probes;
    }
};

} // namespace plimor
