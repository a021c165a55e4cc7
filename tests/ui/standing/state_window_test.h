#pragma once

#include "state/plimor_state.h"
#include "support/state_context.h"
#include "support/state_fixture.h"

#include <QObject>
#include <QWidget>

#include <memory>

namespace plimor::test {

// A state over the double, the context views draw with and a window to put
// them in, made afresh for each test function.
class StateWindowTest : public QObject {
protected:
    StateFixture _fixture;
    std::unique_ptr<PlimorContext> _context;
    QWidget *_window = nullptr;

    FakeService &service() { return *_fixture.service; }
    PlimorState &state() { return *_fixture.state; }

    bool openWindow()
    {
        if (!_fixture.start())
            return false;
        _context = stateContext(_fixture.state.get());
        _window = new QWidget;
        _window->resize(1000, 800);
        return true;
    }

    void closeWindow()
    {
        delete _window;
        _window = nullptr;
        _context.reset();
        _fixture.stop();
    }
};

} // namespace plimor::test
