#pragma once

#include <string_view>

namespace Utf8 {

// Whether `text` is well-formed UTF-8: no overlong form, no surrogate, nothing beyond U+10FFFF,
// no sequence cut short. Manifest texts are JSON strings, so the manifest's reader and
// zirn-publish's checks of names and notes judge them by this. Runs of ASCII, most of a manifest,
// are passed over sixteen bytes at a time.
bool isValid(std::string_view text);

} // namespace Utf8
