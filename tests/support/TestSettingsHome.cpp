#include <cstdlib>

// Compiled into every test program: the updaters and launchers a test runs keep their settings in
// the build tree, never in the settings of whoever runs the tests. (A test that wants a folder of
// its own sets XDG_CONFIG_HOME again.)
namespace {
const bool settingsInTheBuildTree = [] {
    return ::setenv("XDG_CONFIG_HOME", ZIRN_TEST_CONFIG_HOME, 1) == 0;
}();
} // namespace
