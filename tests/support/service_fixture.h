#pragma once

// The REST client and the service double on one virtual clock, made anew for
// every test function and torn down client first.

#include "data/http/http_api.h"
#include "support/fake_service/fake_service.h"
#include "support/recording_clock.h"

#include <memory>

namespace plimor::test {

class ServiceFixture {
public:
    // False when the double found no free port.
    bool start()
    {
        _clock = std::make_unique<RecordingClock>();
        _service = std::make_unique<FakeService>(*_clock);
        if (!_service->start())
            return false;
        _api = std::make_unique<HttpApi>(*_clock);
        _api->setBaseUrl(_service->baseUrl());
        return true;
    }

    void stop()
    {
        _api.reset();
        _service.reset();
        _clock.reset();
    }

    RecordingClock &clock() { return *_clock; }
    FakeService &service() { return *_service; }
    HttpApi &api() { return *_api; }

private:
    std::unique_ptr<RecordingClock> _clock;
    std::unique_ptr<FakeService> _service;
    std::unique_ptr<HttpApi> _api;
};

} // namespace plimor::test
