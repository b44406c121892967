// What main() hands the window, over a fake wire: nothing leaves the process.
#pragma once

#include "app/main_window.h"
#include "core/shell.h"
#include "netprep/preparation.h"
#include "platform/clock.h"
#include "tests/support/preparation_fakes.h"
#include "tests/unit/discovery/fake_wire.h"

namespace testsupport {

struct WindowParts {
    app::WindowLinks Links(bool maintenance = false) {
        return app::WindowLinks{
            discovery.current, discovery.collector, discovery.transport, preparation, &relay,
            maintenance};
    }

    core::ShellRelay relay; // what the workers hold
    DiscoveryParts discovery{&relay};
    InertPreparation inert{relay, platform::SystemClock()};
    netprep::Preparation& preparation = inert.preparation;
};

} // namespace testsupport
