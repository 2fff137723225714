#pragma once

#include <string_view>

// Manifest texts are JSON strings, so names and notes must be well-formed UTF-8.
bool isValidUtf8(std::string_view text);
