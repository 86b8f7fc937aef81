#include "tests/support/test_engine.h"

namespace vorna::testing {

std::shared_ptr<api::Engine> test_engine(TempTree const& tree, TestEngineOptions const& options)
{
    api::EngineSetup setup;
    setup.home = tree.root();
    setup.data_dir = tree.path("data");
    setup.cache_dir = tree.path("cache");
    setup.pinned_now_ms = options.now_ms;
    setup.listener = options.listener;
    setup.real_data = options.real_data;
    setup.standin = options.standin;
    return api::new_engine(setup);
}

} // namespace vorna::testing
