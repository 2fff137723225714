#include "manifest/Release.h"

// The launcher of the trust tests: built with the test root key in place of the configured one.
std::string_view Release::rootKey() {
    return ZIRN_TEST_ROOT_KEY;
}
