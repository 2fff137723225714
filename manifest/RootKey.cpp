/*
 * Supplies the root key that the build settings fix at compile time.
 */
#include "manifest/Release.h"

std::string_view Release::rootKey() {
    return ZIRN_BUILD_ROOT_KEY;
}
